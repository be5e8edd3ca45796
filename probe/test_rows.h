// The tests of the test bar in run order, with the ids of their controls.
#pragma once

#include <array>

namespace probe {

// The test bar's rows in run order: check box, "Errors" label and count.
struct TestRow {
    int box;
    int label;
    int count;
};
constexpr int kTestStates = 10;
inline constexpr std::array<TestRow, kTestStates> kTestRows = {{
    {131, 132, 133},  // Open
    {134, 135, 136},  // Self test
    {106, 123, 113},  // Char send
    {101, 124, 114},  // Char read
    {102, 125, 115},  // Good data
    {108, 126, 116},  // Bad data
    {109, 127, 117},  // DMA test
    {112, 169, 118},  // Refresh
    {111, 129, 119},  // Monitor
    {137, 139, 140},  // Close
}};
constexpr int kOpenState = 0;
constexpr int kSelfTestState = 1;
constexpr int kCharSendState = 2;
constexpr int kCharReadState = 3;
constexpr int kGoodDataState = 4;
constexpr int kBadDataState = 5;
constexpr int kDmaState = 6;
constexpr int kRefreshState = 7;
constexpr int kMonitorState = 8;
constexpr int kCloseState = kTestStates - 1;

}  // namespace probe
