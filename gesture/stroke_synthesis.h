// Synthetic pen strokes drawn from the prototype table: each prototype becomes a polyline
// (one straight part per run of equal angles) that is distorted the way people distort it
// and sampled into integer points, ready for NormalizeStroke like a stroke from the pen.
#pragma once

#include <cstdint>
#include <vector>

#include "gesture/gestures.h"
#include "net/vectors.h"

// The random integers (0 ... 32767) the synthesis draws on this thread: from RandomSource(),
// unless a CSynthesisStream lives on this thread.
int SynthesisDraw();

// While it lives, the synthesis on this thread draws from a stream of its own, fixed by
// `key` alone (a 64-bit generator started at a mix of the key), so that worker threads can
// synthesise examples that do not depend on which thread makes them, nor when. Streams of
// different keys start far apart in a sequence of 2^64 numbers: a run's examples never share
// draws in practice.
class CSynthesisStream {
public:
    explicit CSynthesisStream(uint64_t key);
    ~CSynthesisStream();
    CSynthesisStream(const CSynthesisStream&) = delete;
    CSynthesisStream& operator=(const CSynthesisStream&) = delete;

    int Next();  // 0 ... 32767

private:
    uint64_t m_state;
    CSynthesisStream* m_previous;
};

// One straight part of a prototype: a run of equal consecutive angles.
struct CStrokePart {
    float angle = 0.0f;  // degrees, 0 = down, 90 = right
    int segments = 0;    // how many of the 16 segments the run covers
};

// The runs of equal consecutive angles of gesture `id`'s prototype row, in order; their
// segment counts add up to 16.
std::vector<CStrokePart> PrototypeParts(GestureId id);

// Every random choice behind one synthetic stroke. The ranges each value is drawn from are
// the constants of stroke_synthesis.cpp; an identity style draws the clean prototype.
struct CStrokeStyle {
    std::vector<double> partScale;   // length factor of each part
    std::vector<double> partTurn;    // degrees added to each part's direction
    std::vector<double> partBend;    // bow of each part: sideways offset of its middle / length
    std::vector<double> rounding;    // per corner: share of the shorter half-part rounded off
    std::vector<double> overshoot;   // per corner: run past it, share of the shorter part (0: none)
    std::vector<double> loopSide;    // per corner: sideways offset of the return / overshoot
    double span = 1.0;               // curves: factor on the turning from the first piece on
    double steepness = 1.0;          // long diagonal parts: tan of a 45-degree arm's new angle
    double aspect = 1.0;             // width / height stretch of the whole figure
    double slant = 0.0;              // degrees of shear: x += tan(slant) * y
    double rotation = 0.0;           // degrees, clockwise on screen
    double size = 200.0;             // longest side of the bounding box, pixels
    int points = 40;                 // pen samples along the path (before hooks)
    double cornerSlowdown = 1.0;     // sample spacing near corners, relative (1 = none)
    double endSlowdown = 1.0;        // sample spacing near the start and the end, relative
    double spacingJitter = 0.0;      // relative random variation of each sample step
    double jitter = 0.0;             // pen jitter, share of size, uniform in +-
    double startHook = 0.0;          // length of a hook before the start, share of size
    double startHookAngle = 0.0;     // its direction, degrees
    int startHookPoints = 1;         // pen samples along it
    double endHook = 0.0;            // length of a hook after the end, share of size
    double endHookAngle = 0.0;       // its direction, degrees
    int endHookPoints = 1;           // pen samples along it
    int startRestMoves = 0;          // resting pen before the start: moves out and back
    int startRestDirection = 0;      // to the neighbouring pixel 0 ... 7 (0 = right, 2 = down)
    int endRestMoves = 0;            // the same after the end
    int endRestDirection = 0;
    bool wanderingPen = false;       // the pen may wander at each end (drawn with the points)
    double originX = 0.0;            // top-left corner of the bounding box in the window
    double originY = 0.0;
};

// The undistorted style of gesture `id`: its clean prototype, evenly sampled.
CStrokeStyle IdentityStyle(GestureId id, double size = 200.0, int points = 64);

// A random style for gesture `id`, drawn from SynthesisDraw() in a fixed order.
CStrokeStyle DrawStrokeStyle(GestureId id);

// A random style for a polyline of `parts` (any runs of angles, such as a gesture's mirrored).
CStrokeStyle DrawPartsStyle(const std::vector<CStrokePart>& parts);

// The polyline of `parts` drawn in `style` (a style drawn for these parts), as DrawStroke.
PointVector DrawParts(const std::vector<CStrokePart>& parts, const CStrokeStyle& style);

// The stroke of gesture `id` drawn in `style`: integer window points without consecutive
// duplicates, at least two of them. The pen jitter is drawn from SynthesisDraw().
PointVector DrawStroke(GestureId id, const CStrokeStyle& style);

// A point of a path in any units, before it is placed on screen.
struct CPathPoint {
    double x = 0.0;
    double y = 0.0;
};

// A path followed finely (any figure, such as a scribble) drawn in `style` as DrawStroke draws
// a prototype's polyline from step 7 on: placed on screen, sampled by the pen (no corners to
// slow down at), hooked, jittered and rounded.
PointVector DrawPath(const std::vector<CPathPoint>& path, const CStrokeStyle& style);

// A zigzag as a handwritten cursive z: the top bar, the diagonal, then instead of the bottom
// bar a loop below the line, drawn clockwise from the diagonal's end, and a stroke out to the
// right across it. Its shape is drawn from SynthesisDraw(), then it is drawn as DrawPath draws
// (`style`: one drawn for the zigzag; steps 1 to 6 of it take no part).
PointVector DrawCursiveZ(const CStrokeStyle& style);

// A synthetic stroke of gesture `id`: DrawStroke(id, DrawStrokeStyle(id)), except that a
// zigzag of 40 px or more is, by chance (1 in 5), drawn as a cursive z (DrawCursiveZ).
PointVector SynthesizeStroke(GestureId id);

// The mean angle, in degrees, between the 16 segment directions of normalized `features`
// (cosines then sines) and the nearest clean prototype's.
double PrototypeDistance(const FloatVector& features);
