// Measuring adaptation per writer: for each writer of a labelled stroke set, adapt the
// network to the first k strokes of each gesture that writer drew and test it on that
// writer's remaining strokes, before and after; check that nothing was forgotten (the
// clean prototypes, and the other writers' strokes named by the adapted network).
//
// Synthetic strokes of all 29 gestures (kProtocolSynthetic of each, drawn from the random
// source's start state) stand in for the gestures no writer drew.
//
// A writer is a (dataset, subject) pair; strokes whose subject is empty, "None" or
// "unknown" belong to nobody and take no part. A writer's strokes keep their reading order,
// so "the first k" are the first k read. A stroke with fewer than two distinct points is
// taught to nobody and counts as wrong when tested. A writer left with nothing to test
// (every gesture drawn k times or fewer) is not counted for that k.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/stroke_data.h"
#include "gesture/adaptation.h"
#include "net/neural_network.h"

// One writer adapted with one k.
struct CWriterRun {
    std::string dataset;
    std::string subject;
    size_t taught = 0;         // strokes adapted to
    size_t tested = 0;         // the writer's remaining strokes
    size_t rightBefore = 0;    // of those, named right by the starting network
    size_t rightAfter = 0;     // ... and by the adapted one
    int cleanAfter = 0;        // clean prototypes the adapted network names as themselves
    size_t othersSameSet = 0;  // strokes of the other writers of the same dataset
    size_t othersSameBefore = 0;
    size_t othersSameAfter = 0;
    size_t othersAll = 0;  // strokes of every other writer read
    size_t othersAllBefore = 0;
    size_t othersAllAfter = 0;
    size_t synthetic = 0;        // synthetic strokes of all 29 gestures
    size_t syntheticBefore = 0;
    size_t syntheticAfter = 0;

    double Before() const { return tested ? double(rightBefore) / double(tested) : 0.0; }
    double After() const { return tested ? double(rightAfter) / double(tested) : 0.0; }
};

constexpr int kProtocolSynthetic = 20;

// Called after each writer: (writers done, writers in all).
using WriterProgress = std::function<void(size_t done, size_t total)>;

// Adapts a network to strokes: AdaptNetwork, or a stand-in for tests.
using WriterAdapter = std::function<void(CNeuralNetwork&, const std::vector<CTeachingStroke>&)>;

// The protocol for one k over every writer of `strokes`, in order of first appearance.
std::vector<CWriterRun> RunWriterProtocol(const CNeuralNetwork& start,
                                          const std::vector<CLabelledStroke>& strokes, int k,
                                          const WriterProgress& progress = {},
                                          const WriterAdapter& adapt = {});

// Summary of per-writer accuracies (shares 0 ... 1).
struct CWriterSummary {
    size_t writers = 0;
    double mean = 0.0;
    double p10 = 0.0;  // 10th percentile, nearest rank: the ceil(n/10)-th lowest
    double worst = 0.0;
};
CWriterSummary Summarize(std::vector<double> accuracies);

// One line per writer and k: taught, tested, accuracy before and after, clean prototypes.
std::string FormatWriterLines(const std::vector<int>& ks,
                              const std::vector<std::vector<CWriterRun>>& runs);

// The report: for every k, one table row per dataset and one for all writers (accuracy
// before and after, mean, 10th percentile, worst), then the "nothing forgotten" table.
// `runs[i]` holds the runs of `ks[i]`.
std::string FormatWriterReport(const std::vector<int>& ks,
                               const std::vector<std::vector<CWriterRun>>& runs);
