/* plimo.h: the pLimo pen-gesture recogniser as a C library (libplimo.so.1).
 *
 * A stroke is the list of integer points the pen went through, in window coordinates
 * (x right, y down). It is resampled to 17 points, its 16 segment directions become 32
 * features, and a 32-32-29 neural network names one of 29 gestures ("up", "circle", ...).
 * The weights come from a weight file (2013 little-endian 32-bit floats, 8052 bytes) such
 * as `plimo-cli train` or plimo_train() writes; the same file and the same points give the
 * same result as `plimo-cli recognize` and the window.
 *
 * Errors: every function that can fail returns NULL or a status other than PLIMO_OK and
 * leaves a message for plimo_last_error(). Nothing aborts or exits the process, and a failed
 * call changes nothing it was given.
 *
 * Threads: a recogniser is not changed by plimo_recognize, so one recogniser may be used by
 * several threads at once. plimo_train runs one training at a time per process (concurrent
 * calls wait for each other).
 */
#ifndef PLIMO_H
#define PLIMO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLIMO_VERSION_MAJOR 1
#define PLIMO_VERSION_MINOR 0

/* The number of gestures and of network outputs. */
#define PLIMO_GESTURE_COUNT 29

/* Status codes. */
enum {
    PLIMO_OK = 0,
    PLIMO_ERROR_ARGUMENT = 1, /* a null pointer, an unknown recipe, a count out of range */
    PLIMO_ERROR_FILE = 2,     /* a weight file that cannot be read or written */
    PLIMO_ERROR_MEMORY = 3,   /* out of memory */
    PLIMO_ERROR_TRAINING = 4  /* trained and saved, but not every clean prototype is named as
                                 itself (real-strokes recipe with too few steps) */
};

/* Flags of plimo_recognize. PLIMO_REJECT: name nothing when the stroke is too small to
 * carry a direction or the network is not confident (result->rejected). */
#define PLIMO_REJECT 1u

/* A recogniser: a network loaded from a weight file. Opaque. */
typedef struct plimo_recognizer plimo_recognizer;

/* What the network said about one stroke. */
typedef struct plimo_result {
    int id;             /* the largest output's gesture, 0 ... 28 (the first on ties);
                           -1 when the stroke has fewer than two distinct points */
    const char* name;   /* that gesture's name (static storage); NULL when id is -1 */
    int rejected;       /* 1 when the stroke is named nothing: no direction (id -1), or
                           PLIMO_REJECT was given and the stroke was rejected; else 0 */
    float best;         /* outputs[id] (0 when id is -1) */
    float second;       /* the second largest output (0 when id is -1) */
    float outputs[PLIMO_GESTURE_COUNT]; /* every output, by gesture id (zeros when id is -1) */
} plimo_result;

/* The library's version, "1.0". */
const char* plimo_version(void);

/* The name of gesture `id` (0 ... 28), in static storage; NULL for any other id. */
const char* plimo_gesture_name(int id);

/* The message of the calling thread's last failed call ("" when none failed yet). */
const char* plimo_last_error(void);

/* Loads the weight file `path` into a new recogniser. Returns NULL on failure (missing,
 * short, not a regular file, a weight that is not finite, out of memory). */
plimo_recognizer* plimo_recognizer_new(const char* path);

/* Frees a recogniser; NULL is ignored. */
void plimo_recognizer_free(plimo_recognizer* recognizer);

/* Names the stroke of `count` points (xs[i], ys[i]). Consecutive duplicate points are
 * dropped, as the window drops a move to the same position. A stroke of fewer than two
 * distinct points is not an error: it gets id -1. `flags` is 0 or PLIMO_REJECT. Fills
 * `result` and returns PLIMO_OK, or returns an error and leaves `result` as it was. */
int plimo_recognize(const plimo_recognizer* recognizer, const int32_t* xs, const int32_t* ys,
                    size_t count, unsigned flags, plimo_result* result);

/* Trains a fresh network and saves it to `path`, replacing a previous file only once the
 * new one is completely written (a failed save leaves it intact). `recipe` is "menu" (the
 * window's training command; NULL means "menu") or "real-strokes" (synthetic pen strokes,
 * better on real strokes). `iterations` < 0 takes the recipe's default (7000 for menu,
 * 200000 for real-strokes); otherwise 0 ... 65535 for menu, 1 ... 100000000 for
 * real-strokes. Every call starts from the random generator's start state, so it writes the
 * same weights, bit for bit, as `plimo-cli train` with the same recipe and iterations. */
int plimo_train(const char* recipe, long iterations, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* PLIMO_H */
