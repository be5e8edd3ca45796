/*
 * Keeps one generator for the whole program, made on the first call, so all callers advance the
 * same sequence.
 */
#include "probe/random.h"

ProbeRandom& TheRandom() {
    static ProbeRandom random;
    return random;
}
