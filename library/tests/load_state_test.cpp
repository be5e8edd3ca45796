// The library as a process finds it before any open.
#include "library/include/zkapi.h"

#include <gtest/gtest.h>

namespace {

// Checks a library in which nothing has been opened yet: the version query reports no driver even
// for number 9, all eight handles are closed, and a command-file text begins with an empty name.
TEST(LoadStateTest, EverySlotIsClosedAndNoDriverIsKnown) {
    EXPECT_EQ(ZkDriverVersion(0), ZK_ERR_NO_DRIVER);
    EXPECT_EQ(ZkDriverType(0), -1);
    EXPECT_EQ(ZkDriverVersion(9), ZK_ERR_NO_DRIVER);
    wchar_t text[40];
    for (int16_t hand = 0; hand < 8; ++hand) {
        EXPECT_EQ(ZkTypeOfZelk(hand), ZK_TYPE_NONE);
        EXPECT_EQ(ZkNameOfZelk(hand, text, 40), ZK_ERR_BAD_HANDLE);
        EXPECT_EQ(ZkCloseZelk(hand), ZK_ERR_BAD_HANDLE);
    }
    ZkGetErrorString(ZK_ERR_CMD_READ, text, 40);
    EXPECT_STREQ(text, L" could not be read");
}

}  // namespace
