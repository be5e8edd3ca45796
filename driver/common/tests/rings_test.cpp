// The character rings, the information codes and the dispatcher's checks, for both drivers.
#include "test_transport.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zdrvtest {
namespace {

using namespace nt;
using namespace zdrv;

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// Puts the character at offset 2 of a full-sized block, the same place where CTL_GET_CHAR returns
// its character.
std::vector<uint8_t> CharInput(uint8_t c) {
    std::vector<uint8_t> in(ZK_IO_REPLY_SIZE, 0);
    in[2] = c;
    return in;
}

bool HasPoison(const Result& r) {
    return std::find(r.out.begin(), r.out.begin() + r.bytes, kSystemBufferPoison) != r.out.begin() + r.bytes;
}

using RingTest = DriverTest;

// The card accepts up to 255 queued characters and USB 256; a string that would pass the limit
// gets ZK_ERR_OUT_FULL. CTL_KILL_IO empties the ring before each case, so a case depends on its
// own numbers alone.
TEST_P(RingTest, OutputRingCapacity) {
    struct Case {
        uint32_t queued, length;
        ZkStatus card, usb;
    };
    // The sums straddle both limits: with 1 queued, 254 more make 255 and fit both, 255 more make
    // 256 and fit USB alone, and 256 more make 257 and fit neither.
    const Case cases[] = {
        {0, 255, ZK_OK, ZK_OK}, {0, 256, ZK_ERR_OUT_FULL, ZK_OK}, {0, 257, ZK_ERR_OUT_FULL, ZK_ERR_OUT_FULL},
        {1, 254, ZK_OK, ZK_OK}, {1, 255, ZK_ERR_OUT_FULL, ZK_OK}, {1, 256, ZK_ERR_OUT_FULL, ZK_ERR_OUT_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queued << " queued, " << c.length << " sent");
        ASSERT_EQ(Control(CTL_KILL_IO).zk(), ZK_OK);
        // A send without text is refused as too small a buffer, as ShortBuffersFailWithoutEffect
        // shows, so a case with nothing queued must skip this step.
        if (c.queued) {
            ASSERT_EQ(Control(CTL_SEND_STRING, std::vector<uint8_t>(c.queued, 'q')).zk(), ZK_OK);
        }
        Result space = Control(CTL_OUTPUT_SPACE);
        EXPECT_EQ(space.i16(2), (usb() ? 256 : 255) - static_cast<int>(c.queued));
        EXPECT_EQ(Control(CTL_SEND_STRING, std::vector<uint8_t>(c.length, 'x')).zk(), usb() ? c.usb : c.card);
    }
}

// The output ring's text across its end, queued by one request and taken one character at a
// time while the interface has room (as the card's pump does), then in pieces (as the USB
// pipeline does).
TEST_P(RingTest, OutputKeepsItsOrderAcrossTheRingsEnd) {
    struct Case {
        uint32_t before, length, singles;
    };
    // With 256 places, a text that starts at 250 has six characters before the ring's end: length
    // 6 just reaches it, and length 7 puts one character at place 0. In the case starting at 128,
    // the 128 single characters run exactly to the end and the other 127 come from the start.
    const Case cases[] = {
        {0, 20, 20},
        {0, 255, 3},
        {250, 6, 6},
        {250, 7, 2},
        {250, 40, 10},
        {255, 1, 1},
        {255, 200, 199},
        {128, 255, 128},
        // More room than characters: the pump stops at the empty ring.
        {250, 12, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " before, " << c.length << " sent, " << c.singles << " singly");
        ASSERT_EQ(Control(CTL_KILL_IO).zk(), ZK_OK);
        // Moves both ends of the empty ring to `before`.
        for (uint32_t left = c.before; left > 0;) {
            // Pieces of at most 100 fit either ring, and each is drained before the next is sent.
            // A start of 250 is reached by 100, 100 and 50.
            const uint32_t n = std::min<uint32_t>(left, 100);
            ASSERT_EQ(Control(CTL_SEND_STRING, std::vector<uint8_t>(n, 'p')).zk(), ZK_OK);
            ASSERT_EQ(device().DrainOutput().size(), n);
            left -= n;
        }
        std::vector<uint8_t> text(c.length);
        // Codes run from 0x21 to 0x7A and every third one has its top bit set, so the first is
        // 0xA1 and the second 0x22. A lost or swapped character changes the sequence, and the top
        // bits show whether the driver masks them.
        for (uint32_t i = 0; i < c.length; ++i) text[i] = static_cast<uint8_t>(0x21 + i % 90 + (i % 3 == 0 ? 0x80 : 0));
        ASSERT_EQ(Control(CTL_SEND_STRING, text).zk(), ZK_OK);
        std::vector<uint8_t> taken;
        KIRQL old;
        // The pump is called directly here, not through a request, so the test has to hold the
        // device lock around it, as DrainOutput does for its own calls.
        KeAcquireSpinLock(DeviceLock(ext()), &old);
        uint32_t room = c.singles;
        PumpOutput(
            ext(), [&] { return room > 0; },
            [&](uint8_t b) {
                taken.push_back(b);
                --room;
            });
        KeReleaseSpinLock(DeviceLock(ext()), old);
        // The shorter of the two limits decides: 12 characters with room for 40 give 12, while 255
        // characters with room for 3 give 3.
        EXPECT_EQ(taken.size(), std::min(c.singles, c.length));
        const std::vector<uint8_t> rest = device().DrainOutput();
        taken.insert(taken.end(), rest.begin(), rest.end());
        // The card sends seven bits, so 0xA1 must come out as 0x21 there, while USB must hand on
        // the byte unchanged.
        for (uint8_t& b : text) b &= usb() ? 0xFF : 0x7F;
        EXPECT_EQ(taken, text);
        EXPECT_EQ(Control(CTL_OUTPUT_SPACE).i16(2), usb() ? 256 : 255);
    }
}

// The loop ends only when a send is refused, so it relies on nothing draining the ring meanwhile.
// The count is then the ring's capacity, reached through single characters instead of strings.
TEST_P(RingTest, SendCharFillsTheRingOneByOne) {
    int accepted = 0;
    while (Control(CTL_SEND_CHAR, CharInput('c')).zk() == ZK_OK) ++accepted;
    EXPECT_EQ(accepted, usb() ? 256 : 255);
    EXPECT_EQ(Control(CTL_OUTPUT_SPACE).i16(2), 0);
}

// Output loses its top bit on the card only, for strings and single characters alike: 0xE3 leaves
// as 0x63 there and as 0xE3 on USB. Input loses it on both drivers, so 0xC8 is read as 0x48.
TEST_P(RingTest, CharactersAreMaskedAsEachDriverDoes) {
    ASSERT_EQ(Control(CTL_SEND_STRING, {0xC1, 0x42}).zk(), ZK_OK);
    ASSERT_EQ(Control(CTL_SEND_CHAR, CharInput(0xE3)).zk(), ZK_OK);
    std::vector<uint8_t> expected =
        usb() ? std::vector<uint8_t>{0xC1, 0x42, 0xE3} : std::vector<uint8_t>{0x41, 0x42, 0x63};
    EXPECT_EQ(device().DrainOutput(), expected);

    device().DeliverCharacters({0xC8, 0x69});
    Result r = Control(CTL_GET_CHAR);
    EXPECT_EQ(r.zk(), ZK_OK);
    EXPECT_EQ(r.out[2], 0x48);
}

// A line ends at a carriage return, at the end of the waiting text or when the reply is full. The
// return is taken from the ring but not handed over, so "AB\rCD" yields "AB" and leaves 2
// characters.
TEST_P(RingTest, GetLineCases) {
    struct Case {
        const char* waiting;
        uint32_t out;
        ZkStatus status;
        std::string line;  // the reply text up to and with its zero byte
        int16_t left;
    };
    // Two status bytes and the closing zero take 3 bytes of Out, so Out 6 has room for 3
    // characters: "ABCDEFG" yields "ABC" and leaves 4. The explicit string lengths keep the zero
    // byte in the expected text.
    const Case cases[] = {
        {"AB\rCD", 24, ZK_OK, std::string("AB\0", 3), 2},
        {"ABCDEFG", 6, ZK_OK, std::string("ABC\0", 4), 4},
        {"ABCDEFG", 24, ZK_OK, std::string("ABCDEFG\0", 8), 0},
        {"\rX", 4, ZK_OK, std::string("\0", 1), 1},
        {"XY", 4, ZK_OK, std::string("X\0", 2), 1},
        {"", 24, ZK_ERR_IN_EMPTY, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.waiting << "\" with Out " << c.out);
        ASSERT_EQ(Control(CTL_KILL_IO).zk(), ZK_OK);
        device().DeliverCharacters(Text(c.waiting));
        Result r = Control(CTL_GET_LINE, std::vector<uint8_t>(4, 0), c.out);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        // The whole Out length is reported even for a short line or an empty ring, so the bytes
        // behind the text go back to the caller too. That is why the poison check covers them.
        EXPECT_EQ(r.bytes, c.out);
        EXPECT_EQ(r.zk(), c.status);
        EXPECT_FALSE(HasPoison(r));
        EXPECT_EQ(std::string(r.out.begin() + 2, r.out.begin() + 2 + c.line.size()), c.line);
        EXPECT_EQ(Control(CTL_INPUT_COUNT).i16(2), c.left);
    }
    // Three bytes hold the status and the zero but no character, so 4 is the smallest Out that is
    // accepted.
    EXPECT_EQ(Control(CTL_GET_LINE, {}, 3).status, STATUS_BUFFER_TOO_SMALL);
}

// Only text closed by a carriage return counts as a line, so "CD" adds nothing. Reading 'C' next
// shows that the return went with the first line.
TEST_P(RingTest, LineCountAfterTakingALine) {
    device().DeliverCharacters(Text("AB\rCD"));
    EXPECT_EQ(Control(CTL_LINE_COUNT).i16(2), 1);
    Control(CTL_GET_LINE, {}, 24);
    EXPECT_EQ(Control(CTL_LINE_COUNT).i16(2), 0);
    Result c = Control(CTL_GET_CHAR);
    EXPECT_EQ(c.out[2], 'C');
}

TEST_P(RingTest, LineCountOfAFullRingCountsEveryLine) {
    // Start the ring part-way round, so the full ring wraps.
    device().DeliverCharacters(Text("0123456789"));
    // Reading ten characters leaves the empty ring at place 10. The 256 that follow fill places 10
    // to 255 and then 0 to 9, with the last carriage return at place 9.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Control(CTL_GET_CHAR).zk(), ZK_OK);
    std::vector<uint8_t> full;
    for (int line = 0; line < 32; ++line) {
        std::vector<uint8_t> text = Text("abcdefg\r");
        full.insert(full.end(), text.begin(), text.end());
    }
    ASSERT_EQ(full.size(), kRingSize);
    if (usb())
        device().DeliverPacket(full);
    else
        device().DeliverCharacters(full);
    EXPECT_EQ(Control(CTL_INPUT_COUNT).i16(2), 256);
    EXPECT_EQ(Control(CTL_LINE_COUNT).i16(2), 32);
}

// The first 200 characters leave 56 places, so 56 of the 100 'z' are kept and the other 44 are
// dropped. Both input rings hold 256, unlike the output rings, whose capacities differ.
TEST_P(RingTest, ReceivedCharactersNeverOverwriteUnreadOnes) {
    std::vector<uint8_t> first(200), second(100, 'z');
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>('a' + i % 26);
    if (usb()) {
        device().DeliverPacket(first);
        device().DeliverPacket(second);
    } else {
        device().DeliverCharacters(first);
        device().DeliverCharacters(second);
    }
    EXPECT_EQ(Control(CTL_INPUT_COUNT).i16(2), 256);
    for (size_t i = 0; i < 256; ++i) {
        Result r = Control(CTL_GET_CHAR);
        ASSERT_EQ(r.zk(), ZK_OK);
        ASSERT_EQ(r.out[2], i < 200 ? first[i] : 'z') << "character " << i;
    }
    EXPECT_EQ(Control(CTL_GET_CHAR).zk(), ZK_ERR_IN_EMPTY);
}

// A complete line is put in, so that a line count or text surviving the request would let
// CTL_GET_LINE succeed.
TEST_P(RingTest, KillIoEmptiesBothRings) {
    Control(CTL_SEND_STRING, Text("out"));
    device().DeliverCharacters(Text("in\r"));
    EXPECT_EQ(Control(CTL_KILL_IO).zk(), ZK_OK);
    EXPECT_EQ(Control(CTL_INPUT_COUNT).i16(2), 0);
    EXPECT_EQ(Control(CTL_OUTPUT_SPACE).i16(2), usb() ? 256 : 255);
    EXPECT_EQ(Control(CTL_GET_LINE, {}, 24).zk(), ZK_ERR_IN_EMPTY);
}

TEST_P(RingTest, ShortBuffersFailWithoutEffect) {
    struct Case {
        uint32_t code;
        uint32_t in, out;
    };
    const Case cases[] = {
        {CTL_SEND_STRING, 0, 24}, {CTL_SEND_STRING, 5, 23}, {CTL_SEND_CHAR, 23, 24}, {CTL_SEND_CHAR, 24, 23},
        {CTL_GET_CHAR, 22, 23},   {CTL_INPUT_COUNT, 0, 23}, {CTL_LINE_COUNT, 0, 23}, {CTL_OUTPUT_SPACE, 0, 23},
        {CTL_KILL_IO, 22, 23},    {CTL_GET_LINE, 0, 3},
    };
    // Two waiting characters make side effects visible: a get or kill request that acted in spite
    // of its failure would change the input count checked at the end.
    device().DeliverCharacters(Text("x\r"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << std::dec << " in " << c.in << " out " << c.out);
        Result r = Control(c.code, std::vector<uint8_t>(c.in, 'k'), c.out);
        EXPECT_EQ(r.status, STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(r.bytes, 0u);
    }
    EXPECT_EQ(Control(CTL_OUTPUT_SPACE).i16(2), usb() ? 256 : 255);
    EXPECT_EQ(Control(CTL_INPUT_COUNT).i16(2), 2);
}

// The counters run from the device's creation and opening it may move them, so differences are
// compared instead of totals.
TEST_P(RingTest, TransportIsToldOfRingChanges) {
    TestTransport& d = device();
    int reads = d.inputReads, writes = d.outputWrites, updates = d.interruptUpdates;
    Control(CTL_SEND_STRING, Text("a"));
    Control(CTL_GET_CHAR);
    if (usb()) {
        // Send: write then read; get-char: both before, the read again after.
        EXPECT_EQ(d.outputWrites - writes, 2);
        EXPECT_EQ(d.inputReads - reads, 3);
        EXPECT_EQ(d.interruptUpdates, updates);
    } else {
        EXPECT_EQ(d.interruptUpdates - updates, 1);  // the get-char found nothing to take
        // On the card StartInputRead goes to the base class, so this counter must stand still.
        EXPECT_EQ(d.inputReads, reads);
    }
}

TEST_P(RingTest, InformationCodes) {
    EXPECT_EQ(Control(CTL_DRIVER_VERSION).u32(2), usb() ? 0x02020051u : 0x00020007u);
    EXPECT_EQ(Control(CTL_TRANSFER_FLAGS).u32(2), device().TransferFlags());
    EXPECT_EQ(Control(CTL_TRANSFER_ACTIVE).i16(2), 0);
    Result a = Control(CTL_GET_ADDRESSES);
    EXPECT_EQ(static_cast<int32_t>(a.u32(2)), usb() ? -1 : 0x300);
    int checks = device().stateChecks;
    Result s = Control(CTL_CHECK_STATE);
    EXPECT_EQ(device().stateChecks, checks + 1);
    // This is the deviceState that Pnp sets when the device starts.
    EXPECT_EQ(s.i16(2), 11);
    for (uint32_t code : {CTL_DRIVER_VERSION, CTL_GET_TYPE, CTL_TRANSFER_FLAGS, CTL_TRANSFER_ACTIVE, CTL_GET_ADDRESSES,
                          CTL_CHECK_STATE}) {
        // Each reply must be 24 bytes long and fully written, even where the transport supplies
        // less: on USB, Addresses fills just the first of its three entries.
        Result r = Control(code);
        EXPECT_EQ(r.bytes, 24u);
        EXPECT_FALSE(HasPoison(r));
        EXPECT_EQ(Control(code, {}, 23).status, STATUS_BUFFER_TOO_SMALL);
    }
}

// The wire type is the index plus 4, except that 1 and 2 are crossed over: 1 gives 6 and 2 gives
// 5. Indexes 0 and 25 lie within the range, -1 and 26 just outside it. In the table -2 marks an
// unknown type, which is reported as -1 on USB and 0 on the card.
TEST_P(RingTest, WireTypeFromTypeIndex) {
    struct Case {
        int16_t index, wire;
    };
    const Case cases[] = {{0, 4}, {1, 6}, {2, 5}, {3, 7}, {7, 11}, {25, 29}, {26, -2}, {-1, -2}};
    for (const Case& c : cases) {
        ext()->typeIndex = c.index;
        int16_t unknown = usb() ? -1 : 0;
        EXPECT_EQ(Control(CTL_GET_TYPE).i16(2), c.wire == -2 ? unknown : c.wire) << "index " << c.index;
    }
}

TEST_P(RingTest, UnassignedAndForeignCodesAreInvalid) {
    std::vector<uint32_t> codes;
    for (uint32_t n : {9u, 10u, 20u, 21u, 22u, 24u, 27u, 28u, 29u, 30u, 47u}) codes.push_back(ZkControlCode(n));
    // These two codes are served by the card only, so USB must treat them like unassigned numbers.
    if (usb()) {
        codes.push_back(CTL_READ_ERROR_COUNT);
        codes.push_back(CTL_LOAD_CONFIGURATION);
    }
    for (uint32_t code : codes) {
        Result r = Control(code);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER) << std::hex << code;
        EXPECT_EQ(r.bytes, 0u);
    }
    if (!usb()) {
        Result r = Control(CTL_READ_ERROR_COUNT);
        EXPECT_EQ(r.zk(), ZK_OK);
        EXPECT_EQ(r.u32(2), 0u);
    }
}

// The test transport's ServeOwnCode writes the code it received at offset 2, so reading the same
// code back proves that the request got that far.
TEST_P(RingTest, DriverOwnCodesReachTheTransport) {
    std::vector<uint32_t> codes = {CTL_SELFTEST_START,  CTL_SELFTEST_RESULT,    CTL_DEBUG_PEEK, CTL_DEBUG_POKE,
                                   CTL_DEBUG_RAMP_DATA, CTL_DEBUG_RAMP_ADDRESS, CTL_DEBUG_DATA, CTL_DEBUG_STOP_LOOP};
    if (!usb()) codes.insert(codes.end(), {CTL_DEBUG_ENTER, CTL_DEBUG_LEAVE, CTL_LOAD_CONFIGURATION});
    for (uint32_t code : codes) EXPECT_EQ(Control(code).u32(2), code) << std::hex << code;
    // USB answers these two before the transport sees them. The zero at offset 2 shows it, since
    // ServeOwnCode would have put the code there.
    if (usb()) {
        for (uint32_t code : {CTL_DEBUG_ENTER, CTL_DEBUG_LEAVE}) {
            Result r = Control(code);
            EXPECT_EQ(r.zk(), ZK_OK);
            EXPECT_EQ(r.u32(2), 0u);
            EXPECT_EQ(Control(code, {}, 23).status, STATUS_BUFFER_TOO_SMALL);
        }
    }
}

// An Out length of 0 is accepted and no status word comes back, so success shows only in the
// request status and the transport's counter.
TEST_P(RingTest, ForceResetRepliesNothing) {
    int forced = device().forcedResets;
    Result r = Control(CTL_FORCE_RESET, std::vector<uint8_t>(22, 0), 0);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(device().forcedResets, forced + 1);
}

TEST_P(RingTest, ResetAsEachDriverDoesIt) {
    Control(CTL_SEND_STRING, Text("pending"));
    device().DeliverCharacters(Text("reply\r"));
    int resets = device().resets, ifNeeded = device().resetsIfNeeded;
    EXPECT_EQ(Control(CTL_RESET).zk(), ZK_OK);
    if (usb()) {
        EXPECT_EQ(device().resetsIfNeeded, ifNeeded + 1);
        // In this state the transport's CharacterPathIdle is true, and the reset succeeds without
        // a reply even with no Out buffer. The state goes back to 11 afterwards, so that the
        // length check at the end applies again.
        ext()->deviceState = kStateNotReady;
        Result r = Control(CTL_RESET, {}, 0);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.bytes, 0u);
        ext()->deviceState = 11;
    } else {
        EXPECT_EQ(device().resets, resets + 1);
        EXPECT_EQ(Control(CTL_INPUT_COUNT).i16(2), 0);
        EXPECT_EQ(Control(CTL_OUTPUT_SPACE).i16(2), 255);
    }
    EXPECT_EQ(Control(CTL_RESET, {}, 23).status, STATUS_BUFFER_TOO_SMALL);
}

TEST_P(RingTest, OpenIsExclusiveAndUnusableUsbRefusesRequests) {
    FILE_OBJECT* second = nullptr;
    std::wstring name = L"\\DosDevices\\Kiv" + std::to_wstring(GetParam().number);
    EXPECT_EQ(IoOpenDevice(name, GENERIC_READ | GENERIC_WRITE, false, &second), STATUS_ACCESS_DENIED);
    // The card's Usable is always true, so only USB can refuse a request because of stopPending.
    if (!usb()) return;
    ext()->stopPending = 1;
    EXPECT_EQ(Control(CTL_INPUT_COUNT).status, STATUS_DELETE_PENDING);
    ext()->stopPending = 0;
    EXPECT_EQ(Control(CTL_INPUT_COUNT).status, STATUS_SUCCESS);
}

// Failures of the USB transport become the requests' completion status.
using UsbRingTest = DriverTest;

TEST_P(UsbRingTest, TransportFailuresCompleteTheRequest) {
    device().outputWriteStatus = STATUS_DEVICE_NOT_CONNECTED;
    Result r = Control(CTL_SEND_STRING, Text("go;"));
    EXPECT_EQ(r.status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(r.bytes, 0u);
    device().outputWriteStatus = STATUS_SUCCESS;

    // The log is emptied first, so the single entry expected below can only come from the failed
    // clearing.
    ClearEventLog();
    device().pipeErrorStatus = STATUS_IO_DEVICE_ERROR;
    EXPECT_EQ(Control(CTL_INPUT_COUNT).status, STATUS_IO_DEVICE_ERROR);
    std::vector<EventLogEntry> log = EventLogEntries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].errorCode, kEventClearPipeErrors);
    EXPECT_EQ(log[0].dumpData, (std::vector<uint32_t>{static_cast<uint32_t>(STATUS_IO_DEVICE_ERROR), 0}));

    // Create runs the same clearing and fails with it, leaving the device closed.
    IoCloseFile(m_file);
    // Cleared so that neither Reopen nor TearDown closes the same file again.
    m_file = nullptr;
    FILE_OBJECT* file = nullptr;
    EXPECT_EQ(IoOpenDevice(L"\\DosDevices\\Kiv1", GENERIC_READ | GENERIC_WRITE, false, &file), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(ext()->open, 0);
    device().pipeErrorStatus = STATUS_SUCCESS;
    int ifNeeded = device().resetsIfNeeded;
    Reopen(false);
    EXPECT_EQ(device().resetsIfNeeded, ifNeeded + 1);
    EXPECT_EQ(ext()->open, 1);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, RingTest, ::testing::Values(kUsb, kCard), VariantName);
// Runs for USB alone, because outputWriteStatus and pipeErrorStatus are used by the test transport
// only on that side.
INSTANTIATE_TEST_SUITE_P(UsbDriver, UsbRingTest, ::testing::Values(kUsb), VariantName);

}  // namespace
}  // namespace zdrvtest
