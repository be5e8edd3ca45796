// The reference scan built without vectorisation: its time beside the vectorised one's shows
// that the compiler did vectorise the reference.
#include "parlix/displays/bench/scalar_scan.h"

#include "parlix/displays/bench/minmax_scan.h"

template <class T>
void ScalarMinMaxScan(const T* data, int64_t count, T& smallest, T& largest) {
    MinMaxScan(data, count, smallest, largest);
}

template void ScalarMinMaxScan<uint8_t>(const uint8_t*, int64_t, uint8_t&, uint8_t&);
template void ScalarMinMaxScan<int16_t>(const int16_t*, int64_t, int16_t&, int16_t&);
template void ScalarMinMaxScan<int32_t>(const int32_t*, int64_t, int32_t&, int32_t&);
template void ScalarMinMaxScan<uint32_t>(const uint32_t*, int64_t, uint32_t&, uint32_t&);
