// The peer of `plimo-cli train` for whole-process timings: the straightforward in-order
// training run (gesture/reference.h), 7000 steps, weights saved to test.dat.
#include "gesture/chart_surface.h"
#include "gesture/gesture_model.h"
#include "gesture/reference.h"

namespace {

class CNullSurface : public CChartSurface {
public:
    CClipBox ClipBox() override { return {0, 0, 240, 300}; }
    void MoveTo(int, int) override {}
    void LineTo(int, int) override {}
};

}  // namespace

int main()
{
    CNeuralNetwork net = MakeGestureNetwork();
    CNullSurface surface;
    reference::Train(net, surface, kMenuTraining.iterations, kMenuTraining.rate,
                     kMenuTraining.momentum);
    net.SaveWeights("test.dat");
    return 0;
}
