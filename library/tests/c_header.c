/* The public headers as a C99 program sees them: everything a caller uses, nothing of C++. */
#include <zkapi.h>

typedef char TransferRecordIsPacked[sizeof(ZkTransferDesc64) == 3104 ? 1 : -1];

int ZkHeaderUsableFromC(void);

int ZkHeaderUsableFromC(void) {
    wchar_t name[40];
    uint32_t size = 0;
    int32_t words[3];
    ZkStatus hand = ZkOpenZelk(1);
    if (hand < 0) return hand;
    ZkNameOfZelk(hand, name, 40);
    ZkGetUserMemorySize(hand, &size);
    ZkCheckSelfTest(hand, words);
    if ((ZkTransferFlags(hand) & (int32_t)ZK_TF_BASE) == 0) return ZK_ERR_NOT_WORKING;
    return ZkCloseZelk(hand);
}
