// The peer of `plimo-cli recognize` for whole-process timings: a plain C++ recogniser with
// nothing but the recognition core and the stroke-line parser, reading test.dat.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/stroke_parser.h"
#include "gesture/gesture_model.h"

int main()
{
    CNeuralNetwork net = MakeGestureNetwork();
    net.LoadWeights("test.dat");
    std::string line, error;
    PointVector points;
    while (std::getline(std::cin, line)) {
        if (!ParseStrokeLine(line, points, error))
            return 1;
        const std::optional<GestureId> id = RecognizePoints(net, points).Gesture();
        std::printf("%s\n", id ? GestureName(*id) : "");
    }
    return 0;
}
