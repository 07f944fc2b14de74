/*
 * Hands every caller the same generator, so all draws advance one sequence.
 */
#include "net/random_source.h"

CRandomSource& RandomSource()
{
    static CRandomSource source;
    return source;
}
