// The benchmark's reference: the smallest and largest of a block of samples in one plain pass.
// Each source that includes it gets its own copy (internal linkage), so that one can be built
// vectorised and one scalar.
#pragma once

#include <algorithm>
#include <cstdint>

namespace {

// Inlined, so that a caller built for wider vectors gets the loop built for them too.
template <class T>
__attribute__((always_inline)) inline void MinMaxScan(const T* data, int64_t count, T& smallest, T& largest) {
    T lo = data[0], hi = data[0];
    for (int64_t i = 1; i < count; ++i) {
        lo = std::min(lo, data[i]);
        hi = std::max(hi, data[i]);
    }
    smallest = lo;
    largest = hi;
}

}  // namespace
