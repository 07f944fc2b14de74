// Synthetic non-gestures: strokes that are no gesture, drawn like strokes from the pen, for
// teaching the network to answer weakly on what is no gesture (every target low).
#pragma once

#include "net/vectors.h"

// A stroke that is no gesture: a random scribble, or a gesture mirrored or drawn backwards,
// drawn like strokes from the pen and kept only when it resamples far from every prototype.
// Empty in the rare case that no candidate was far enough. Draws from SynthesisDraw()
// (gesture/stroke_synthesis.h), so that worker threads can make them from streams of their own.
PointVector SynthesizeNonGesture();
