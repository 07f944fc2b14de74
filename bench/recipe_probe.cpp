// Probes weights with synthetic strokes of kinds the real-strokes recipe does not draw as such
// (run by hand, to see where a recipe may be weak on devices we have no strokes of):
//
//     plimo_recipe_probe PER_GESTURE WEIGHTS...
//
// Each kind draws PER_GESTURE strokes of each of the 29 gestures with the recipe's own
// distortions, then changes how the pen was sampled, and prints the share named right, overall
// and per gesture, for every weight file. The strokes come from fixed streams (one per kind),
// so every file is probed with the same strokes. The kinds:
//   recipe         the recipe's own strokes (the reference: its distortions are wide)
//   finger         150 ... 600 px, 8 ... 20 positions, a thick start: 2 ... 4 positions
//                  scattered within 2 ... 8 px of the first, as a fingertip settles
//   finger-sparse  150 ... 600 px, 4 ... 9 positions (a quick swipe on a slow sampler)
//   mouse-slow     60 ... 400 px, every pixel reached by one-pixel steps along x or y
//   mouse-fast     100 ... 500 px, 4 ... 8 exact positions, no jitter, no hooks
//   mouse-small    12 ... 40 px, one-pixel steps along x or y
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gesture/gesture_model.h"
#include "gesture/stroke_synthesis.h"
#include "gesture/synthesis_draws.h"

namespace {

using namespace synthesis;

// Every position reached from the last by one-pixel steps along x or y, each step on the
// axis that lags further behind the straight line between the two.
PointVector AxisSteps(const PointVector& points)
{
    PointVector out{points.front()};
    for (size_t i = 1; i < points.size(); ++i) {
        const CPoint from = out.back();
        const int dx = points[i].x - from.x, dy = points[i].y - from.y;
        const int n = std::abs(dx) + std::abs(dy);
        int ex = 0, ey = 0;
        for (int k = 1; k <= n; ++k) {
            const double tx = static_cast<double>(dx) * k / n;
            const double ty = static_cast<double>(dy) * k / n;
            if (std::fabs(tx - ex) >= std::fabs(ty - ey))
                ex += dx > 0 ? 1 : -1;
            else
                ey += dy > 0 ? 1 : -1;
            out.push_back({from.x + ex, from.y + ey});
        }
    }
    return out;
}

// `points` without consecutive duplicates, at least two of them.
PointVector Distinct(const PointVector& points)
{
    PointVector out;
    for (const CPoint& p : points)
        if (out.empty() || !(out.back() == p))
            out.push_back(p);
    if (out.size() < 2)
        out.push_back({out.front().x + 1, out.front().y});
    return out;
}

constexpr const char* kKinds[] = {"recipe",    "finger",     "finger-sparse",
                                  "mouse-slow", "mouse-fast", "mouse-small"};
constexpr int kKindCount = 6;

PointVector ProbeStroke(int kind, GestureId id)
{
    if (kind == 0)
        return SynthesizeStroke(id);
    CStrokeStyle s = DrawStrokeStyle(id);
    s.startRestMoves = s.endRestMoves = 0;
    switch (kind) {
    case 1: {
        s.size = LogUniform(150.0, 600.0);
        s.points = 8 + SynthesisDraw() % 13;
        s.startHook = 0.0;
        const PointVector drawn = DrawStroke(id, s);
        const int settle = 2 + SynthesisDraw() % 3;
        const double reach = Uniform(2.0, 8.0);
        PointVector points;
        for (int i = 0; i < settle; ++i)
            points.push_back({drawn[0].x + static_cast<int>(std::lround(Symmetric(reach))),
                              drawn[0].y + static_cast<int>(std::lround(Symmetric(reach)))});
        points.insert(points.end(), drawn.begin(), drawn.end());
        return Distinct(points);
    }
    case 2:
        s.size = LogUniform(150.0, 600.0);
        s.points = 4 + SynthesisDraw() % 6;
        return DrawStroke(id, s);
    case 3:
        s.size = LogUniform(60.0, 400.0);
        s.points = 20 + SynthesisDraw() % 60;
        s.jitter = 0.0;
        return Distinct(AxisSteps(DrawStroke(id, s)));
    case 4:
        s.size = LogUniform(100.0, 500.0);
        s.points = 4 + SynthesisDraw() % 5;
        s.jitter = 0.0;
        s.startHook = s.endHook = 0.0;
        return DrawStroke(id, s);
    default:
        s.size = LogUniform(12.0, 40.0);
        s.points = 10 + SynthesisDraw() % 30;
        s.jitter = 0.0;
        return Distinct(AxisSteps(DrawStroke(id, s)));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int per = argc >= 3 ? std::atoi(argv[1]) : 0;
    if (per <= 0) {
        std::fputs("usage: plimo_recipe_probe PER_GESTURE WEIGHTS...\n", stderr);
        return 2;
    }
    try {
        for (int w = 2; w < argc; ++w) {
            CNeuralNetwork net = MakeGestureNetwork();
            net.LoadWeights(argv[w]);
            std::printf("%s\n", argv[w]);
            for (int kind = 0; kind < kKindCount; ++kind) {
                CSynthesisStream stream(0x70B30000ull + static_cast<uint64_t>(kind));
                int right[kGestureCount] = {};
                int all = 0;
                for (int i = 0; i < per; ++i)
                    for (GestureId id = 0; id < kGestureCount; ++id) {
                        const std::optional<GestureId> named =
                            RecognizePoints(net, ProbeStroke(kind, id)).Gesture();
                        if (named && *named == id) {
                            ++right[id];
                            ++all;
                        }
                    }
                std::printf("  %-14s %6.2f%% |", kKinds[kind],
                            100.0 * all / (per * kGestureCount));
                for (GestureId id = 0; id < kGestureCount; ++id)
                    std::printf(" %s %.0f", GestureName(id), 100.0 * right[id] / per);
                std::printf("\n");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plimo_recipe_probe: %s\n", e.what());
        return 1;
    }
    return 0;
}
