/* A C program built against an installed Zk API: opens device 1, prints what it is, loads a
 * command file from the standard places and moves a block to the device and back. */
#include <zkapi.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

static int Failed(const char* what, int32_t status) {
    wchar_t text[200];
    ZkGetErrorString((ZkStatus)status, text, 200);
    fprintf(stderr, "%s failed: %d %ls\n", what, (int)status, text);
    return 1;
}

int main(void) {
    const uint32_t version = ZkInitLib();
    wchar_t name[40];
    uint32_t memory = 0;
    int16_t out[512];
    int16_t back[512];
    int32_t loaded;
    ZkStatus status;
    ZkStatus hand;
    int i;

    printf("library %u.%u.%u\n", (unsigned)(version >> 24), (unsigned)(version >> 16 & 0xFF),
           (unsigned)(version & 0xFFFF));
    hand = ZkOpenZelk(1);
    if (hand < 0) return Failed("open", hand);
    ZkNameOfZelk(hand, name, 40);
    printf("device: %ls\n", name);
    status = ZkGetUserMemorySize(hand, &memory);
    if (status != ZK_OK) return Failed("memory size", status);
    printf("user memory: %u bytes\n", (unsigned)memory);

    loaded = ZkLd(hand, NULL, "ADCMEM");
    if (loaded != 0) return Failed("load", (ZkStatus)(loaded & 0xFFFF));
    printf("loaded: ADCMEM\n");

    for (i = 0; i < 512; ++i) out[i] = (int16_t)(i * 3 - 700);
    memset(back, 0, sizeof back);
    status = ZkToZelk(hand, out, sizeof out, 0x1000, 0);
    if (status == ZK_OK) status = ZkToHost(hand, back, sizeof back, 0x1000, 0);
    if (status != ZK_OK) return Failed("transfer", status);
    printf("round trip: %s\n", memcmp(out, back, sizeof out) == 0 ? "ok" : "wrong data");
    return ZkCloseZelk(hand) == ZK_OK ? 0 : 1;
}
