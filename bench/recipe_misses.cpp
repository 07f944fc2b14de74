// What the strokes one set of weights loses look like after the resampling (run by hand):
//
//     plimo_recipe_misses GESTURE PATH WEIGHTS...
//
// For every labelled stroke of GESTURE (a gesture name, or "all") in PATH (a stroke table,
// an index of gesture logs or a folder of them, read as plimo-cli evaluate reads them) that
// one of the WEIGHTS names as another gesture, prints a line: its dataset and sample, its
// distinct pen positions and bounding-box extent, the gesture each set of weights names it
// (in the order given), then the directions of its 16 resampled segments in degrees (0 =
// down, 90 = right, 180 = up, 270 = left), as the network sees them.
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/stroke_data.h"
#include "gesture/gesture_model.h"
#include "stroke/stroke_features.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: plimo_recipe_misses GESTURE|all PATH WEIGHTS...\n", stderr);
        return 2;
    }
    const std::string want = argv[1];
    const GestureId wanted = want == "all" ? -1 : FindGesture(want);
    if (want != "all" && wanted < 0) {
        std::fprintf(stderr, "plimo_recipe_misses: no gesture named \"%s\"\n", argv[1]);
        return 2;
    }
    std::vector<CNeuralNetwork> nets;
    for (int i = 3; i < argc; ++i) {
        nets.push_back(MakeGestureNetwork());
        try {
            nets.back().LoadWeights(argv[i]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plimo_recipe_misses: %s\n", e.what());
            return 2;
        }
    }
    CStrokeData data;
    ReadStrokeData(argv[2], data);
    for (const CDataProblem& p : data.problems)
        std::fprintf(stderr, "%s:%zu: %s\n", p.file.c_str(), p.line, p.reason.c_str());
    for (const CLabelledStroke& s : data.strokes) {
        if ((wanted >= 0 && s.expected != wanted) || s.points.size() < 2)
            continue;
        std::string names;
        bool missed = false;
        for (const CNeuralNetwork& net : nets) {
            const CRecognition r = RecognizePoints(net, s.points);
            missed |= r.id != s.expected;
            names += std::string(" [") + GestureName(r.id) + "]";
        }
        if (!missed)
            continue;
        CStrokeRecord stroke;
        stroke.m_points = s.points;
        stroke.m_nPoints = static_cast<int32_t>(s.points.size());
        stroke.NormalizeStroke();
        std::printf("%s %s (%s) positions %zu extent %d:%s |", s.dataset.c_str(), s.sample.c_str(),
                    GestureName(s.expected), s.points.size(),
                    StrokeExtent(s.points.data(), s.points.size()), names.c_str());
        for (int j = 0; j < kSegmentCount; ++j) {
            const float sine = stroke.m_features[kSegmentCount + j];
            const double a = std::atan2(sine, stroke.m_features[j]) / kDegreeToRadian;
            std::printf(" %3.0f", a < 0.0 ? a + 360.0 : a);
        }
        std::printf("\n");
    }
    return data.problems.empty() ? 0 : 1;
}
