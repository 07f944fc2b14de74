// The C interface: thin wrappers over the gesture model that turn every exception into a
// status and a message for plimo_last_error().
#include "capi/plimo.h"

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "gesture/chart_surface.h"
#include "gesture/gesture_model.h"
#include "gesture/gestures.h"
#include "gesture/real_stroke_training.h"
#include "net/random_source.h"
#include "stroke/stroke_features.h"

// plimo_result sizes its outputs array with the macro and plimo_recognize fills the whole of it,
// so both counts must stay equal.
static_assert(PLIMO_GESTURE_COUNT == kGestureCount);

struct plimo_recognizer {
    CNeuralNetwork net = MakeGestureNetwork();
};

namespace {

constexpr long kMaxMenuIterations = 65535;  // the training run's counter is 16-bit
constexpr long kMaxRealStrokeIterations = 100000000;

// Per thread, so a failure elsewhere cannot replace this thread's message. A successful call does
// not clear it, and the pointer from plimo_last_error() is good only until the thread's next
// failure changes the string.
thread_local std::string t_lastError;

// A failure with its status code.
struct CApiError : std::runtime_error {
    CApiError(int code, const std::string& what) : std::runtime_error(what), code(code) {}
    int code;
};

int Fail(int code, const std::string& message)
{
    try {
        t_lastError = message;
    } catch (...) {
        t_lastError.clear();  // no memory for the message: the code still tells
    }
    return code;
}

// Runs `body`, turning whatever it throws into a status.
template <typename Body>
int Guarded(Body&& body)
{
    // The specific types come before std::exception: CApiError and std::bad_alloc derive from it
    // and would otherwise lose their own codes. The final catch keeps foreign exceptions from
    // crossing the C boundary.
    try {
        body();
        return PLIMO_OK;
    } catch (const CApiError& e) {
        return Fail(e.code, e.what());
    } catch (const CWeightFileError& e) {
        return Fail(PLIMO_ERROR_FILE, e.what());
    } catch (const std::bad_alloc&) {
        return Fail(PLIMO_ERROR_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return Fail(PLIMO_ERROR_ARGUMENT, e.what());
    } catch (...) {
        return Fail(PLIMO_ERROR_ARGUMENT, "unknown error");
    }
}

// Training draws from the process's one random source: one run at a time.
std::mutex g_trainingMutex;

void Train(const std::string& recipe, long iterations, const std::string& path)
{
    CNeuralNetwork net = MakeGestureNetwork();
    const std::lock_guard<std::mutex> lock(g_trainingMutex);
    if (recipe == "menu") {
        // The default replaces a negative count before the range check. Zero is a real request
        // here: it passes, while 65536 is refused because the counter could not hold it.
        if (iterations < 0)
            iterations = kMenuTraining.iterations;
        if (iterations > kMaxMenuIterations)
            throw CApiError(
                PLIMO_ERROR_ARGUMENT,
                "menu training takes at most 65535 iterations, not " + std::to_string(iterations));
        CNoChart chart;
        // Reset happens under the lock, so no other training run can draw between the reset and
        // this run's own draws.
        RandomSource().Reset();
        net.Train(chart, static_cast<uint32_t>(iterations), kMenuTraining.rate,
                  kMenuTraining.momentum);
        net.SaveWeights(path);
        return;
    }
    if (recipe == "real-strokes") {
        if (iterations < 0)
            iterations = kRealStrokeExamples;
        // Negative counts are already replaced, so the lower bound catches just 0.
        if (iterations < 1 || iterations > kMaxRealStrokeIterations)
            throw CApiError(PLIMO_ERROR_ARGUMENT,
                            "real-strokes training takes 1 ... 100000000 iterations, not " +
                                std::to_string(iterations));
        RandomSource().Reset();
        const CRealStrokeResult result = TrainRealStrokes(net, static_cast<uint32_t>(iterations));
        net.SaveWeights(path);
        // The check follows the save, so this error still leaves the new weights in place. With 27
        // of 29 prototypes correct, the message reports 2.
        if (result.cleanCorrect < kGestureCount)
            throw CApiError(PLIMO_ERROR_TRAINING,
                            "saved " + path + ", but " +
                                std::to_string(kGestureCount - result.cleanCorrect) +
                                " clean prototypes are not named as themselves");
        return;
    }
    throw CApiError(PLIMO_ERROR_ARGUMENT,
                    "unknown recipe \"" + recipe + "\" (menu or real-strokes)");
}

}  // namespace

extern "C" {

const char* plimo_version(void) { return PLIMO_VERSION_TEXT; }

const char* plimo_gesture_name(int id)
{
    return id >= 0 && id < kGestureCount ? GestureName(id) : nullptr;
}

const char* plimo_last_error(void) { return t_lastError.c_str(); }

// Guarded's status is dropped: callers see only null and fetch the reason from plimo_last_error().
// If loading throws, the unique_ptr frees the half-made recogniser and `made` stays null.
plimo_recognizer* plimo_recognizer_new(const char* path)
{
    plimo_recognizer* made = nullptr;
    Guarded([&] {
        if (!path)
            throw CApiError(PLIMO_ERROR_ARGUMENT, "no weight file given");
        auto recognizer = std::make_unique<plimo_recognizer>();
        recognizer->net.LoadWeights(path);  // all or nothing
        made = recognizer.release();
    });
    return made;
}

void plimo_recognizer_free(plimo_recognizer* recognizer) { delete recognizer; }

int plimo_recognize(const plimo_recognizer* recognizer, const int32_t* xs, const int32_t* ys,
                    size_t count, unsigned flags, plimo_result* result)
{
    return Guarded([&] {
        // Null coordinate arrays are accepted for an empty stroke, which then gets id -1 like any
        // stroke without a direction.
        if (!recognizer || !result || (count > 0 && (!xs || !ys)))
            throw CApiError(PLIMO_ERROR_ARGUMENT, "null recogniser, result or points");
        // Any bit besides PLIMO_REJECT is an error: 0x80 & ~1 leaves 0x80.
        if (flags & ~PLIMO_REJECT)
            throw CApiError(PLIMO_ERROR_ARGUMENT, "unknown flags " + std::to_string(flags));
        if (count > static_cast<size_t>(INT32_MAX))
            throw CApiError(PLIMO_ERROR_ARGUMENT, "too many points");
        PointVector points;
        // Repeats are dropped while the points are collected, so (7,3) three times becomes one
        // point and the stroke has no direction.
        for (size_t i = 0; i < count; ++i)
            AddDistinctPoint(points, CPoint{xs[i], ys[i]});
        FloatVector outputs;
        const CRecognition r =
            RecognizePoints(recognizer->net, points, (flags & PLIMO_REJECT) != 0, &outputs);

        // Filled locally and copied out as the last step, so an exception on the way leaves the
        // caller's struct untouched. The zero initialisation also supplies the outputs when id is
        // -1.
        plimo_result filled{};
        filled.id = r.id;
        filled.name = r.id >= 0 ? GestureName(r.id) : nullptr;
        // Rejection does not erase the finding: id, name and outputs still describe the strongest
        // gesture, so callers must test `rejected` before acting on the name.
        filled.rejected = !r.Gesture().has_value();
        filled.best = r.best;
        filled.second = r.second;
        if (r.id >= 0)
            std::memcpy(filled.outputs, outputs.data(), sizeof filled.outputs);
        *result = filled;
    });
}

int plimo_train(const char* recipe, long iterations, const char* path)
{
    return Guarded([&] {
        if (!path)
            throw CApiError(PLIMO_ERROR_ARGUMENT, "no weight file given");
        // A null recipe means menu; the choice is made here because Train takes a std::string,
        // which cannot be built from null.
        Train(recipe ? recipe : "menu", iterations, path);
    });
}

}  // extern "C"
