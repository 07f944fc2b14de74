// How rejection trades lost gesture strokes for rejected non-gestures, for calibrating the
// confidence threshold of gesture/gesture_model.h (kMinConfidence):
//
//   plimo_rejection_curve WEIGHTS LABELLED_FOLDER... --non-gestures FOLDER
//                         [--held-out SITE,SITE...] [--show-held-out] [--dump FILE]
//
// Every stroke is named as `plimo-cli recognize --reject` names it, and its confidence
// (RecognitionConfidence) is kept. For each budget of lost labelled strokes (1%, 1.5%, 1.75%,
// 2%, 3%) the tool prints the largest threshold at which every labelled folder, on its own, has
// at most that share rejected, and the share of non-gestures rejected at it; then the same
// for the rule's own threshold. Non-gestures whose subject's site (the part of `subject`
// before ':') is listed after --held-out are kept apart: their share is printed only with
// --show-held-out, so that a threshold is never chosen while looking at them. --dump writes
// one line per stroke (its set, sample, outputs, features and points) for study elsewhere;
// held-out strokes are written only with --show-held-out.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/stroke_data.h"
#include "gesture/gesture_model.h"
#include "gesture/stroke_synthesis.h"
#include "stroke/stroke_features.h"

namespace {

constexpr double kNoDirection = -1.0;  // a stroke of fewer than two points: always rejected

// Where --dump writes (nothing when null).
FILE* g_dump = nullptr;

// One dump line: set, dataset, sample, subject, line, expected, extent, id, best, confidence,
// second, warp, even, crossings (CRejectionMeasures), the 29 outputs, the 32 features and the
// points.
void DumpStroke(const char* set, const CLabelledStroke& s, const CRejectionMeasures& m,
                const CRecognition& r, double confidence, const FloatVector& outputs,
                const FloatVector& features)
{
    std::fprintf(g_dump, "%s\t%s\t%s\t%s\t%zu\t%d\t%d\t%d\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%d\t", set,
                 s.dataset.c_str(), s.sample.c_str(), s.subject.c_str(), s.line, s.expected,
                 m.extent, r.id, r.best, confidence, m.second, m.warp, m.even, m.crossings);
    for (size_t i = 0; i < outputs.size(); ++i)
        std::fprintf(g_dump, i ? ",%.9g" : "%.9g", outputs[i]);
    std::fputc('\t', g_dump);
    for (size_t i = 0; i < features.size(); ++i)
        std::fprintf(g_dump, i ? ",%.9g" : "%.9g", features[i]);
    std::fputc('\t', g_dump);
    for (size_t i = 0; i < s.points.size(); ++i)
        std::fprintf(g_dump, i ? " %d,%d" : "%d,%d", s.points[i].x, s.points[i].y);
    std::fputc('\n', g_dump);
}

// The confidence of each stroke, as rejection sees it (below kMinConfidence: rejected), in
// ascending order; the measures of the strokes large enough to be measured go to `measures`.
std::vector<double> Confidences(const CNeuralNetwork& net,
                                const std::vector<CLabelledStroke>& strokes, const char* set,
                                std::vector<CRejectionMeasures>& measures)
{
    std::vector<double> out;
    FloatVector outputs;
    for (const CLabelledStroke& s : strokes) {
        CStrokeRecord stroke;  // as RecognizeStroke does, keeping the confidence
        stroke.m_nPoints = static_cast<int32_t>(s.points.size());
        stroke.m_points = s.points;
        if (!stroke.NormalizeStroke()) {
            out.push_back(kNoDirection);
            continue;
        }
        const FloatVector features = stroke.m_features;
        const CRecognition r = RecognizeFeatures(net, stroke.m_features, outputs);
        const CRejectionMeasures m =
            MeasureForRejection(r, s.points.data(), s.points.size(), features);
        out.push_back(m.extent < kMinRejectExtent ? kNoDirection : RecognitionConfidence(m));
        if (m.extent >= kMinRejectExtent)
            measures.push_back(m);
        if (g_dump && set)
            DumpStroke(set, s, m, r, out.back(), outputs, features);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The share of `sorted` (ascending) under `threshold`.
double ShareUnder(const std::vector<double>& sorted, double threshold)
{
    if (sorted.empty())
        return 0.0;
    const auto under = std::lower_bound(sorted.begin(), sorted.end(), threshold) - sorted.begin();
    return double(under) / double(sorted.size());
}

// The largest threshold (one of the labelled confidences, or 0) at which no folder loses more
// than `budget`.
double ThresholdFor(const std::vector<std::vector<double>>& folders, double budget)
{
    std::vector<double> candidates{0.0};
    for (const auto& f : folders)
        candidates.insert(candidates.end(), f.begin(), f.end());
    std::sort(candidates.begin(), candidates.end());
    double best = 0.0;
    for (double t : candidates) {
        bool within = true;
        for (const auto& f : folders)
            within = within && ShareUnder(f, t) <= budget;
        if (!within)
            break;  // every folder's share only grows with the threshold
        best = t;
    }
    return best;
}

// What the logistic fit weighs: ln best, ln second, warp, even, counted crossings.
constexpr int kFitInputs = 5;
std::array<double, kFitInputs> FitInputs(const CRejectionMeasures& m)
{
    return {std::log(std::max(m.best, kOutputFloor)), std::log(std::max(m.second, kOutputFloor)),
            m.warp, m.even, static_cast<double>(std::min(m.crossings, kMaxCountedCrossings))};
}

// A logistic regression of gesture (1) against non-gesture (0) on FitInputs, each group of
// `groups` weighing 1 in all whatever its size, with a small ridge (on standardised inputs),
// by Newton's method; prints the weights as gesture/gesture_model.h writes them (the weight of
// ln best taken as 1).
void FitWeights(const std::vector<std::pair<const std::vector<CRejectionMeasures>*, bool>>& groups)
{
    constexpr int n = kFitInputs + 1;  // and the intercept
    constexpr double kRidge = 1e-3;
    std::array<double, kFitInputs> mean{}, spread{};
    size_t count = 0;
    for (const auto& [group, gesture] : groups)
        for (const CRejectionMeasures& m : *group) {
            const auto x = FitInputs(m);
            for (int k = 0; k < kFitInputs; ++k) {
                mean[k] += x[k];
                spread[k] += x[k] * x[k];
            }
            ++count;
        }
    for (int k = 0; k < kFitInputs; ++k) {
        mean[k] /= count;
        spread[k] = std::sqrt(std::max(spread[k] / count - mean[k] * mean[k], 0.0)) + 1e-9;
    }
    std::array<double, n> w{};
    for (int iteration = 0; iteration < 60; ++iteration) {
        std::array<double, n> gradient{};
        std::array<std::array<double, n>, n> hessian{};
        for (const auto& [group, gesture] : groups) {
            const double weight = 1.0 / group->size();
            for (const CRejectionMeasures& m : *group) {
                const auto raw = FitInputs(m);
                std::array<double, n> z{};
                for (int k = 0; k < kFitInputs; ++k)
                    z[k] = (raw[k] - mean[k]) / spread[k];
                z[kFitInputs] = 1.0;
                double sum = 0.0;
                for (int k = 0; k < n; ++k)
                    sum += w[k] * z[k];
                const double p = 1.0 / (1.0 + std::exp(-sum));
                for (int a = 0; a < n; ++a) {
                    gradient[a] += weight * (p - (gesture ? 1.0 : 0.0)) * z[a];
                    for (int b = 0; b < n; ++b)
                        hessian[a][b] += weight * p * (1.0 - p) * z[a] * z[b];
                }
            }
        }
        for (int a = 0; a < n; ++a) {
            gradient[a] += kRidge * w[a];
            hessian[a][a] += kRidge;
        }
        // solve hessian * step = gradient (Gaussian elimination, partial pivoting)
        for (int col = 0; col < n; ++col) {
            int pivot = col;
            for (int row = col + 1; row < n; ++row)
                if (std::fabs(hessian[row][col]) > std::fabs(hessian[pivot][col]))
                    pivot = row;
            std::swap(hessian[col], hessian[pivot]);
            std::swap(gradient[col], gradient[pivot]);
            for (int row = col + 1; row < n; ++row) {
                const double f = hessian[row][col] / hessian[col][col];
                for (int k = col; k < n; ++k)
                    hessian[row][k] -= f * hessian[col][k];
                gradient[row] -= f * gradient[col];
            }
        }
        std::array<double, n> step{};
        for (int row = n - 1; row >= 0; --row) {
            double sum = gradient[row];
            for (int k = row + 1; k < n; ++k)
                sum -= hessian[row][k] * step[k];
            step[row] = sum / hessian[row][row];
        }
        for (int k = 0; k < n; ++k)
            w[k] -= step[k];
    }
    std::array<double, kFitInputs> c{};
    for (int k = 0; k < kFitInputs; ++k)
        c[k] = w[k] / spread[k];
    std::printf(
        "fitted: kSecondWeight %.4g, kWarpScale %.4g, kEvenWarpScale %.4g, "
        "kCrossingCost %.4g (the rule has %.4g, %.4g, %.4g, %.4g)\n",
        c[1] / c[0], -c[0] / c[2], -c[0] / c[3], -c[4] / c[0], kSecondWeight, kWarpScale,
        kEvenWarpScale, kCrossingCost);
}

// For each gesture, the share of `count` synthetic strokes of it (gesture/stroke_synthesis.h,
// from fixed streams) that the rule rejects: the gestures without real strokes here are drawn
// too, so a measure that would turn away one of them stands out.
void SyntheticRejection(const CNeuralNetwork& net, int count)
{
    std::printf("synthetic strokes rejected by the rule (%d a gesture):\n", count);
    for (GestureId id = 0; id < kGestureCount; ++id) {
        int rejected = 0;
        for (int i = 0; i < count; ++i) {
            const CSynthesisStream stream((static_cast<uint64_t>(id) << 32) | i);
            rejected += RecognizePoints(net, DrawStroke(id, DrawStrokeStyle(id)), true).rejected;
        }
        std::printf("  %-17s %5.1f%%\n", GestureName(id), 100.0 * rejected / count);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> labelled;
    std::string negatives;
    std::set<std::string> heldOutSites;
    bool showHeldOut = false;
    bool fit = false;
    int synthetic = 0;
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s WEIGHTS LABELLED_FOLDER... --non-gestures FOLDER "
                     "[--held-out SITE,...] [--show-held-out] [--dump FILE] [--fit] "
                     "[--synthetic N]\n",
                     argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--non-gestures") && i + 1 < argc) {
            negatives = argv[++i];
        } else if (!std::strcmp(argv[i], "--held-out") && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string site; std::getline(list, site, ',');)
                heldOutSites.insert(site);
        } else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc) {
            g_dump = std::fopen(argv[++i], "w");
            if (!g_dump) {
                std::perror(argv[i]);
                return 1;
            }
        } else if (!std::strcmp(argv[i], "--synthetic") && i + 1 < argc) {
            synthetic = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--fit")) {
            fit = true;
        } else if (!std::strcmp(argv[i], "--show-held-out")) {
            showHeldOut = true;
        } else {
            labelled.push_back(argv[i]);
        }
    }
    CNeuralNetwork net = MakeGestureNetwork();
    net.LoadWeights(argv[1]);

    std::vector<std::vector<double>> folders;
    std::vector<std::vector<CRejectionMeasures>> measures(labelled.size() + 2);
    for (size_t f = 0; f < labelled.size(); ++f) {
        const std::string& path = labelled[f];
        CStrokeData data;
        ReadStrokeData(path, data);
        folders.push_back(Confidences(net, data.strokes, path.c_str(), measures[f]));
        std::printf("%s: %zu labelled strokes\n", path.c_str(), data.strokes.size());
    }
    CStrokeData negativeData;
    if (!negatives.empty())
        ReadStrokeData(negatives, negativeData);
    std::vector<CLabelledStroke> development, heldOut;
    for (const CLabelledStroke& s : negativeData.nonGestures)
        (heldOutSites.count(s.subject.substr(0, s.subject.find(':'))) ? heldOut : development)
            .push_back(s);
    std::vector<CRejectionMeasures>& devMeasures = measures[labelled.size()];
    const std::vector<double> dev = Confidences(net, development, "development", devMeasures);
    const std::vector<double> held = Confidences(net, heldOut, showHeldOut ? "held-out" : nullptr,
                                                 measures[labelled.size() + 1]);
    std::printf("non-gestures: %zu for development, %zu held out\n", dev.size(), held.size());

    auto row = [&](const char* label, double t) {
        std::printf("%-22s threshold %.6g:", label, t);
        for (size_t f = 0; f < folders.size(); ++f)
            std::printf(" lost %.2f%%", 100.0 * ShareUnder(folders[f], t));
        std::printf(", non-gestures rejected %.1f%% (development)", 100.0 * ShareUnder(dev, t));
        if (showHeldOut)
            std::printf(", %.1f%% (held out)", 100.0 * ShareUnder(held, t));
        std::printf("\n");
    };
    for (double budget : {0.01, 0.015, 0.0175, 0.02, 0.03}) {
        char label[32];
        std::snprintf(label, sizeof label, "at most %g%% lost", 100.0 * budget);
        row(label, ThresholdFor(folders, budget));
    }
    row("the rule", kMinConfidence);
    if (fit) {
        std::vector<std::pair<const std::vector<CRejectionMeasures>*, bool>> groups;
        for (size_t f = 0; f < labelled.size(); ++f)
            groups.push_back({&measures[f], true});
        groups.push_back({&devMeasures, false});  // never the held-out strokes
        FitWeights(groups);
    }
    if (synthetic > 0)
        SyntheticRejection(net, synthetic);
    if (g_dump)
        std::fclose(g_dump);
    return 0;
}
