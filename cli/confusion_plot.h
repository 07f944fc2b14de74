// The confusion matrix of an evaluation as a picture: one row per gesture drawn, one column
// per gesture named (and one for rejected strokes), each cell shaded by its share of the row
// and showing its count; correct answers in blue, errors in red.
#pragma once

#include <QImage>

#include <string>

#include "cli/evaluation.h"

// Draws the matrix under `title`. Needs a QGuiApplication (any platform, offscreen included)
// for text.
QImage DrawConfusionMatrix(const CEvaluation& evaluation, const std::string& title);

// Draws the matrix and saves it as PNG at `path`; an existing file is replaced only once the
// new one is completely written. Throws std::runtime_error naming the file on failure.
void SaveConfusionPlot(const CEvaluation& evaluation, const std::string& title,
                       const std::string& path);
