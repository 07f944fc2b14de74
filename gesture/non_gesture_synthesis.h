// Synthetic non-gestures: strokes that are no gesture, drawn like strokes from the pen, for
// teaching the network to answer weakly on what is no gesture (every target low).
#pragma once

#include <cstddef>

#include "net/vectors.h"

// A stroke that is no gesture: a handwritten character that is none, a handwriting-like
// movement, a random scribble, or a gesture mirrored or drawn backwards, drawn like strokes
// from the pen and kept only when it resamples far from every prototype.
// Empty in the rare case that no candidate was far enough. Draws from SynthesisDraw()
// (gesture/stroke_synthesis.h), so that worker threads can make them from streams of their own.
PointVector SynthesizeNonGesture();

// The handwritten characters non-gestures are drawn from (letters, digits and symbols that are
// no gesture): how many, each one's name, and its clean shape as window points in a box of
// `size` pixels, without consecutive duplicates.
size_t NonGestureCharacterCount();
const char* NonGestureCharacterName(size_t index);
PointVector CleanNonGestureCharacter(size_t index, double size = 200.0);
