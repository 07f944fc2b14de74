// The real-strokes recipe run from another start of the random source, for judging a recipe
// change over several runs that differ only in their random draws (run by hand):
//
//     plimo_recipe_key KEY OUT [THREADS]
//
// draws KEY numbers from RandomSource() first (KEY 0 is the run `plimo-cli train --recipe
// real-strokes` makes: the pinned weights), then trains and saves the weights to OUT.
#include <cstdio>
#include <cstdlib>

#include "gesture/gesture_model.h"
#include "gesture/prototype_pool.h"
#include "gesture/real_stroke_training.h"
#include "net/random_source.h"

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fputs("usage: plimo_recipe_key KEY OUT [THREADS]\n", stderr);
        return 2;
    }
    const long key = std::strtol(argv[1], nullptr, 10);
    if (key < 0) {
        std::fputs("plimo_recipe_key: KEY is a count of draws, 0 or more\n", stderr);
        return 2;
    }
    SetTrainingThreads(argc == 4 ? static_cast<unsigned>(std::atoi(argv[3])) : 1u);
    for (long i = 0; i < key; ++i)
        RandomSource().Next();
    CNeuralNetwork net = MakeGestureNetwork();
    const CRealStrokeResult result = TrainRealStrokes(net);
    net.SaveWeights(argv[2]);  // throws on failure
    std::printf("key %ld: clean prototypes %d of 29 (%d extra passes)\n", key,
                result.cleanCorrect, result.cleanPasses);
    return result.cleanCorrect == 29 ? 0 : 1;
}
