// Networks with hand-set weights whose answers the command-line tests know in advance.
#pragma once

#include "gesture/gestures.h"
#include "net/neural_network.h"

// Looks only at the first segment: going right lights "right", going left lights "left";
// every other output stays at 0.5. (A vertical first segment leaves every output at 0.5,
// so it is named "up", the first of equals.)
inline CNeuralNetwork RightLeftNetwork()
{
    CNeuralNetwork net(3, 32, 32, kGestureCount);
    net.m_weights[0 * 33 + 1 + 16] = 10.0f;  // hidden 0 <- sine of segment 0
    const size_t outputs = 33 * 32;
    net.m_weights[outputs + 4 * 33 + 0] = -5.0f;   // "right": bias
    net.m_weights[outputs + 4 * 33 + 1] = 10.0f;   // "right" <- hidden 0
    net.m_weights[outputs + 5 * 33 + 0] = 5.0f;    // "left": bias
    net.m_weights[outputs + 5 * 33 + 1] = -10.0f;  // "left" <- hidden 0
    return net;
}

// Confident only about strokes whose first segment goes right ("right", about 0.99); a
// vertical first segment gives "right" 0.5; anything going left leaves every output near
// 0.007, so rejection names it nothing.
inline CNeuralNetwork RightOnlyNetwork()
{
    CNeuralNetwork net(3, 32, 32, kGestureCount);
    net.m_weights[0 * 33 + 1 + 16] = 10.0f;  // hidden 0 <- sine of segment 0
    const size_t outputs = 33 * 32;
    for (GestureId id = 0; id < kGestureCount; ++id)
        net.m_weights[outputs + static_cast<size_t>(id) * 33 + 0] = -5.0f;  // every bias low
    net.m_weights[outputs + 4 * 33 + 1] = 10.0f;  // "right" <- hidden 0
    return net;
}
