// The peer of `plimo-cli train` for whole-process timings: the straightforward in-order
// training run (gesture/reference.h), 7000 steps, weights saved to test.dat.
#include "gesture/chart_surface.h"
#include "gesture/gesture_model.h"
#include "gesture/reference.h"

int main()
{
    CNeuralNetwork net = MakeGestureNetwork();
    CNoChart surface;
    reference::Train(net, surface, kMenuTraining.iterations, kMenuTraining.rate,
                     kMenuTraining.momentum);
    net.SaveWeights("test.dat");
    return 0;
}
