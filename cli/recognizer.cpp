/*
 * Takes points through normalisation and the network to a gesture, and loads the weights that this
 * depends on, warning about surplus bytes in the file.
 */
#include "cli/recognizer.h"

#include <cstdio>

#include "cli/terminal_text.h"
#include "stroke/stroke_features.h"

std::optional<GestureId> RecognizePoints(const CNeuralNetwork& net, const PointVector& points)
{
    // The temporary copy selects the overload that takes an rvalue; passing points itself would
    // make this function call itself without end.
    return RecognizePoints(net, PointVector(points));
}

std::optional<GestureId> RecognizePoints(const CNeuralNetwork& net, PointVector&& points)
{
    CStrokeRecord stroke;
    // The count is taken before the move, which leaves points without its elements.
    stroke.m_nPoints = static_cast<int32_t>(points.size());
    stroke.m_points = std::move(points);
    if (!stroke.NormalizeStroke())
        return std::nullopt;
    FloatVector outputs(net.OutputSize());
    net.Classify(stroke.m_features, outputs);
    return BestOutput(outputs);
}

void LoadWeightFile(CNeuralNetwork& net, const std::string& path, const char* command)
{
    uint64_t ignored = 0;
    net.LoadWeights(path, &ignored);
    if (ignored)
        std::fprintf(stderr,
                     "plimo-cli %s: '%s': %llu bytes after the %zu bytes of the %u weights were "
                     "ignored\n",
                     command, EscapeControls(path).c_str(),
                     static_cast<unsigned long long>(ignored), net.m_weights.size() * 4,
                     unsigned{net.WeightCount()});
}
