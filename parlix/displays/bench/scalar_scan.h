// The reference scan compiled scalar (scalar_scan.cpp is built with vectorisation off).
#pragma once

#include <cstdint>

template <class T>
void ScalarMinMaxScan(const T* data, int64_t count, T& smallest, T& largest);
