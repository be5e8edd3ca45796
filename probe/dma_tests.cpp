/*
 * Writes blocks to device memory, reads them back and compares them byte by byte. RunDmaLoop makes
 * one pass: PrepareDmaLoop allocates the buffers on loop 0 and has PlanBlock choose the block,
 * TransferBlock sends it, and VerifyDmaLoop fetches it and checks it and the bytes beside it. The
 * buffers and m_block outlive the call, so a verify-only pass can read back what an earlier pass
 * wrote. TransferBlock keeps the driver's description of each transfer in m_sent or m_got, from
 * which the failure dumps are printed.
 */
#include "probe/dma_tests.h"

#include "probe/circular_test.h"
#include "probe/format_text.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kBufferSize = DmaBuffers::kSize;
// Bytes checked on either side of a block read back into the zeroed receive buffer.
constexpr uint32_t kGuardBytes = 16;
constexpr size_t kMaxShownMismatches = 10;
constexpr uint32_t kPage = 4096;
// Room left above a drawn block at the top of device memory.
constexpr uint32_t kDeviceHeadroom = 1024;
// A descriptor whose query failed.
constexpr uint16_t kNoDescriptor = 0xFFFF;

// A host address as the log shows it: all its hex digits.
unsigned long long AddressOf(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }

// R % x with a modulus that is never 0.
uint32_t Below(ProbeRandom& random, int64_t x) {
    // A range of zero or less, as small memories give, becomes 1, so the draw is 0.
    return DrawLarge(random) % static_cast<uint32_t>(std::max<int64_t>(x, 1));
}

// Patterns come in threes by element width: 1 to 3 use 1 byte, 4 to 6 use 2 and 7 to 9 use 4.
// Pattern 5 gives 1 << (4 / 3), which is 2.
int WidthOf(int pattern) { return 1 << ((pattern - 1) / 3); }

// In each group of three the first counts up, the second counts down and the third repeats a fixed
// value; pattern 0 is random data.
bool IsRamp(int pattern) { return pattern > 0 && (pattern - 1) % 3 != 2; }

// Shifting makes the byte order independent of the host; a count of 0 writes nothing, which
// WriteRamp relies on for its leftover bytes.
void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool HasEntries(const ZkTransferDesc64& d) { return d.entries != kNoDescriptor && d.entries > 0; }

// The count comes from the driver, so it is capped at ZK_TRANSFER_ENTRIES before it bounds a loop
// over the entries.
uint16_t EntryCount(const ZkTransferDesc64& d) {
    return HasEntries(d) ? std::min<uint16_t>(d.entries, static_cast<uint16_t>(ZK_TRANSFER_ENTRIES)) : 0;
}

}  // namespace

// Joins two draws into one wider number: draws of 2 and 5 give 2 * 32767 + 5 = 65539. The first
// draw has its own statement because the order of two calls within one expression is not fixed,
// and swapping them would change the result.
uint32_t DrawLarge(ProbeRandom& random) {
    uint32_t first = static_cast<uint32_t>(random.Next());
    return first * 32767u + static_cast<uint32_t>(random.Next());
}

// ---- Buffers ----------------------------------------------------------------------------------

bool DmaBuffers::Allocate(ProbeRandom& random, const ProbeSettings& settings) {
    Free();
    // A block of random size is held while the two buffers are allocated, which can shift where
    // they land. It is released once both exist, and any failed allocation gives everything back.
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[DrawLarge(random) % kBufferSize + 1]);
    m_send.reset(new (std::nothrow) uint8_t[kBufferSize]);
    m_receive.reset(new (std::nothrow) uint8_t[kBufferSize]);
    if (!scratch || !m_send || !m_receive) {
        Free();
        return false;
    }
    scratch.reset();
    const int pattern = settings.nDataValues;
    // Random and fixed data fill the whole send buffer once, here. Ramps are left out, because
    // WriteRamp lays them into each block after it is planned.
    if (pattern == 0) {
        for (uint32_t i = 0; i < kBufferSize; ++i) m_send[i] = static_cast<uint8_t>(DrawLarge(random));
    } else if (!IsRamp(pattern)) {
        const int width = WidthOf(pattern);
        for (uint32_t i = 0; i + width <= kBufferSize; i += width)
            PutLittleEndian(&m_send[i], static_cast<uint32_t>(settings.nDataValue), width);
    }
    return true;
}

void DmaBuffers::Free() {
    m_send.reset();
    m_receive.reset();
}

// ---- The planner ------------------------------------------------------------------------------

uint32_t LargestBlock(int32_t type, uint32_t userMemory, int32_t monitorRev) {
    uint32_t largest = type != 0 ? kBufferSize : 50000;
    // Keeps the block and its guard bytes below the end of memory: for type 0, 40000 bytes of
    // memory give 39983. The test against 17 stops the unsigned subtraction from wrapping.
    if (userMemory <= largest + kGuardBytes) largest = userMemory > 17 ? userMemory - 17 : 0;
    if ((type == 1 && monitorRev < 21) || (type == 2 && monitorRev < 12)) largest = std::min<uint32_t>(largest, 64000);
    return largest;
}

// Chooses l, the offset in the host buffers, m, the length, and h, the device address. A random
// block is drawn first, then bent to the size and alignment settings, and at last clamped to the
// buffers and device memory. The arithmetic is signed 64-bit, so a step may go below zero before
// it is clamped.
DmaBlock PlanBlock(ProbeRandom& random, const ProbeSettings& s, const DmaPlanFrame& frame, int loop, int loops) {
    const int64_t g = frame.largest;
    const int64_t memory = frame.userMemory;
    const int64_t alignOffset = s.nZelkAlign > 0 ? s.nAlignOffset : 0;
    int64_t l = 0, m = g, h = 0;
    // The last loop keeps the starting values: the largest block, at offset 0 and device address
    // 0, unless the settings change it.
    if (loop != loops - 1) {
        // Each draw is bounded by the one before it. With g 50000 and l 20000, m stays below
        // 30000; with m 10000, no align offset and 1000000 bytes of memory, h stays below 988976.
        l = Below(random, g - 4);
        m = std::max<int64_t>(Below(random, g - l), 2);
        h = Below(random, memory - m - alignOffset - kDeviceHeadroom);
    }
    if (s.nSizeMode > 0 || s.nZelkAlign > 0 || s.nHostAlign > 0) {
        // A size the largest block cannot honour is taken as the largest it can.
        const int64_t size = std::clamp<int64_t>(s.nSize, 0, std::max<int64_t>(g - 8, 0));
        switch (s.nSizeMode) {
        case 1:  // exactly
            m = std::min<int64_t>(s.nSize, g);
            // With g 50000 and a size of 1000, l is drawn below 48996, so the block ends at 49995
            // at the latest. A size within 8 bytes of g leaves no room to move and starts at 0.
            l = m < g - 8 ? Below(random, g - m - 4) : 0;
            break;
        case 2:  // at least
            // A drawn length that is too short is replaced, after moving the offset down if too
            // little room follows it. With g 50000, size 40000 and l 20000, l is redrawn below
            // 9996; if that gives 5000, m becomes 40000 to 44999.
            if (m < size) {
                if (g - l <= size) l = Below(random, g - size - 4);
                m = Below(random, g - l - size) + size;
            }
            break;
        case 3:  // less than; below a size of 0 or 1 there is only the shortest block
            if (m >= s.nSize) m = Below(random, s.nSize);
            m = std::max<int64_t>(m, 2);
            break;
        default: break;
        }
        // The size rules may have lengthened the block after h was drawn, so its end is checked
        // again before h is aligned.
        if (h + m > memory) h = std::max<int64_t>(memory - m - kDeviceHeadroom, 0);
        // Rounds down to a multiple of 2 to the power nZelkAlign, then adds the offset: with
        // nZelkAlign 2 and offset 1, address 1003 becomes 1000 and then 1001.
        if (s.nZelkAlign > 0) h = (h & ~((int64_t{1} << s.nZelkAlign) - 1)) + alignOffset;
        if (s.nHostAlign > 0) {
            // Choices 1 and 2 align within the send buffer, higher ones within the receive buffer.
            // As the two lie at different addresses, one offset l cannot be expected to align
            // both.
            const int64_t base = static_cast<int64_t>(s.nHostAlign <= 2 ? frame.sendAddress : frame.receiveAddress);
            const int64_t pageMask = ~int64_t{kPage - 1};
            // Choices 1 and 4 place the start of the block, the others its end. For the start, a
            // base of 0x10010 with offset 0 gives 0x12000 - 0x10010, so l is 8176. Going up to two
            // pages past the base leaves at least 4097 bytes in front, so a small negative offset
            // still falls inside the buffer.
            if (s.nHostAlign == 1 || s.nHostAlign == 4) {
                // The block starts at a page boundary plus the offset.
                l = ((base + 8192) & pageMask) - base + s.nBoundaryOffset;
                if (m + l >= g) m = g - l;
            } else {
                // The block ends at a page boundary plus the offset.
                l = ((base + g - kPage) & pageMask) - m - base + s.nBoundaryOffset;
                // A block too long to fit before its boundary loses its front: with m 30000 and l
                // -300, m becomes 29700 and l 0, and the end stays on the boundary.
                if (l < 0 || l > g) {
                    m += l;
                    l = 0;
                }
            }
        }
    }
    // Whatever the settings made of it, the block stays in both buffers and in device memory.
    l = std::clamp<int64_t>(l, 0, kBufferSize - 2);
    // With l at most kBufferSize - 2, the upper bound is at least min(2, g), so the bounds do not
    // cross, as std::clamp requires. A g of 0 gives a length of 0.
    m = std::clamp<int64_t>(m, std::min<int64_t>(2, g), std::min<int64_t>(g, kBufferSize - l));
    m = std::min<int64_t>(m, memory);
    // Adding the align offset can push the block past the end of memory. The new address leaves
    // room for that offset before rounding down, so adding it again stays within memory if the
    // block and the offset fit there together.
    if (h + m > memory) {
        h = std::max<int64_t>(memory - m - alignOffset, 0);
        if (s.nZelkAlign > 0) h = (h & ~((int64_t{1} << s.nZelkAlign) - 1)) + alignOffset;
    }
    return {static_cast<uint32_t>(l), static_cast<uint32_t>(m), static_cast<uint32_t>(h)};
}

// Fills the block with consecutive values of the pattern's width. Ramps of 1 and 2 bytes start at
// 0, those of 4 bytes at a random value. A 2-byte upward ramp over 5 bytes gives 00 00 01 00 02.
void WriteRamp(ProbeRandom& random, int pattern, uint8_t* at, uint32_t length) {
    const int width = WidthOf(pattern);
    const bool up = (pattern - 1) % 3 == 0;
    // Makes narrow values wrap at their width, so a 1-byte downward ramp goes from 0 to FF. Width
    // 4 is set apart because shifting a 32-bit number by 32 is undefined.
    const uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    uint32_t value = width == 4 ? DrawLarge(random) : 0;
    uint32_t i = 0;
    for (; i + width <= length; i += width) {
        PutLittleEndian(at + i, value, width);
        value = (up ? value + 1 : value - 1) & mask;
    }
    // The bytes left over take the first bytes of the next value.
    PutLittleEndian(at + i, value, static_cast<int>(length - i));
}

// ---- The tests --------------------------------------------------------------------------------

DmaTests::DmaTests(CZelkTester& tester, const ProbeSettings& settings)
    : m_tester(tester),
      m_settings(settings),
      m_sent(std::make_unique<ZkTransferDesc64>()),
      m_got(std::make_unique<ZkTransferDesc64>()) {}

DmaTests::~DmaTests() = default;

// Drops the line when the tester has no log attached.
void DmaTests::Log(const std::wstring& line) {
    if (m_tester.m_pLog != nullptr) m_tester.m_pLog->AddLine(line);
}

bool DmaTests::AllSettingsZero() const {
    return m_settings.nSizeMode == 0 && m_settings.nZelkAlign == 0 && m_settings.nHostAlign == 0 &&
           m_settings.nDataValues == 0;
}

// Returns 1 when the data came back intact, else 0. The counter advances after a failed transfer
// or compare too, but stays put when the preparation fails or no buffers are held.
int DmaTests::RunDmaLoop(int32_t& counter, bool refresh, bool verifyOnly, int loops) {
    const int loop = counter;
    if (!verifyOnly) {
        if (!PrepareDmaLoop(loop, refresh, loops)) return 0;
        m_writeFailed = false;
        if (!TransferBlock(Direction::ToZelk, m_buffers.Send(), m_block.offset, m_block.length, m_block.address)) {
            Log(FormatText(L"DMA to Zelk didn't complete, loop %d", loop));
            DumpAreaTables(m_buffers.Send(), Direction::ToZelk);
            // The pass goes on to read back even after a failed write; the flag tells
            // VerifyDmaLoop that the send side was already dumped.
            m_writeFailed = true;
        }
    } else if (!m_buffers.Held()) {
        // The write before it never got its buffers: there is nothing to read back.
        return 0;
    }
    // Clears what the previous pass received, so that old data cannot pass for new and a nonzero
    // byte beside the block shows a stray write.
    std::fill_n(m_buffers.Receive(), kBufferSize, uint8_t{0});
    const bool intact = VerifyDmaLoop(refresh, loop);
    ++counter;
    if (counter >= loops) m_buffers.Free();
    // The counter has already advanced, so this is the end of the last pass but one: with 10
    // loops, the pass with loop 8. The circular test runs there if all these settings are 0 and
    // the driver reports the circular flag; a flags result of 0 or less skips it.
    if (intact && !refresh && counter == loops - 1 && AllSettingsZero()) {
        int32_t flags = ZkTransferFlags(m_tester.m_hDevice);
        if (flags > 0 && (static_cast<uint32_t>(flags) & ZK_TF_CIRCULAR) != 0) RunCircularTest(m_tester, m_settings);
    }
    return intact ? 1 : 0;
}

bool DmaTests::PrepareDmaLoop(int loop, bool refresh, int loops) {
    if (!m_tester.CheckBeforeReset(loop == 0, L"DMA start")) return false;
    if (loop == 0) {
        // The remembered block holds addresses inside the buffers that Allocate is about to free.
        m_previous = {};
        if (!m_buffers.Allocate(TheRandom(), m_settings)) {
            m_tester.ReportError(refresh ? L"Not enough memory for refresh test" : L"Not enough memory for DMA test",
                                 0);
            return false;
        }
    }
    // A test that lost its buffers (Stop, or an earlier failure) starts again from its first loop.
    if (!m_buffers.Held()) return false;
    // Built after the allocation, because host alignment is worked out from the actual buffer
    // addresses.
    const DmaPlanFrame frame{LargestBlock(m_tester.m_nType, m_tester.m_nUserMemory, m_tester.m_nMonitorRev),
                             m_tester.m_nUserMemory, reinterpret_cast<uintptr_t>(m_buffers.Send()),
                             reinterpret_cast<uintptr_t>(m_buffers.Receive())};
    m_block = PlanBlock(TheRandom(), m_settings, frame, loop, loops);
    if (IsRamp(m_settings.nDataValues))
        WriteRamp(TheRandom(), m_settings.nDataValues, m_buffers.Send() + m_block.offset, m_block.length);
    return true;
}

// Registers the whole buffer as area 0, has the device move the block and reads its ERR reply,
// then fetches the transfer's description and releases the area. It counts as done when the reply
// has two values and the first is 0.
bool DmaTests::TransferBlock(Direction direction, uint8_t* buffer, uint32_t offset, uint32_t length, uint32_t address) {
    const int16_t hand = m_tester.m_hDevice;
    const bool toZelk = direction == Direction::ToZelk;
    const auto start = std::chrono::steady_clock::now();
    ZkStatus area = ZkSetTransArea(hand, 0, buffer, kBufferSize, 0);
    bool done = false;
    if (area == ZK_OK) {
        char command[80];
        // The numbers go in hex with a $ prefix, in the order device address, length, offset in
        // the area: ";TOZELK,$1000,$200,$10;ERR;" sends 0x200 bytes from offset 0x10 to address
        // 0x1000.
        std::snprintf(command, sizeof command, ";TO%s,$%" PRIX32 ",$%" PRIX32 ",$%" PRIX32 ";ERR;",
                      toZelk ? "ZELK" : "HOST", address, length, offset);
        ZkStatus count = ZkSendString(hand, command);
        if (count == ZK_OK) count = ZkLongsFromZelk(hand, m_tester.m_errValues.data(), 5);
        m_tester.m_nErrCount = static_cast<int16_t>(count);
        done = count == 2 && m_tester.m_errValues[0] == 0;
        ZkTransferDesc64& desc = toZelk ? *m_sent : *m_got;
        // Asked for while the area is still set. If the query fails, the entry count is marked so
        // that the dumps print plain addresses instead.
        if (ZkGetTransfer(hand, &desc) != ZK_OK) desc.entries = kNoDescriptor;
        ZkUnSetTransfer(hand, 0);
    }
    if (!done) {
        // An area that was refused has no ERR reply of its own: its status tells why.
        const wchar_t* message = toZelk ? L"Failure in transfer to Zelk" : L"Failure in transfer from Zelk";
        m_tester.ReportError(message, area == ZK_OK ? -1 : area);
        m_tester.CheckBeforeReset(true, L"DMA (linear)");
        return false;
    }
    if (m_settings.bShowSpeeds) {
        // The time runs from before the area is set until after it is released, so that overhead
        // lowers the rate shown for short blocks. Bytes per millisecond equal thousands of bytes
        // per second: 50000 bytes in 2.5 ms show as 20000.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const int rate = ms > 0 ? static_cast<int>(length / ms) : 0;
        Log(FormatText(toZelk ? L"Transfer to Zelk%8lu bytes in%6.2f ms, estimated rate%7d kbps"
                              : L"Transfer to host%8lu bytes in%6.2f ms, estimated rate%7d kbps",
                       static_cast<unsigned long>(length), ms, rate));
    }
    return true;
}

// Reads the block back to the same offset it was sent from, so that one index serves both buffers.
// The guard bytes are looked at when the transfer and the compare both succeeded; other failures
// go on to the full dump.
bool DmaTests::VerifyDmaLoop(bool refresh, int loop) {
    const uint32_t l = m_block.offset, m = m_block.length;
    const uint8_t* sent = m_buffers.Send();
    const uint8_t* got = m_buffers.Receive();
    bool failed = false;
    if (!TransferBlock(Direction::ToHost, m_buffers.Receive(), l, m, m_block.address)) {
        Log(FormatText(L"DMA from Zelk didn't complete, loop %d", loop));
        failed = true;
    }
    uint32_t mismatched = 0;
    for (uint32_t i = l; i < l + m; ++i) mismatched += sent[i] != got[i] ? 1 : 0;
    if (mismatched > 0) {
        m_tester.ReportError(
            refresh ? L"Refresh test data compare failed" : FormatText(L"DMA test data compare failed, loop %d", loop),
            0);
        Log(FormatText(L"Total number of mismatched bytes was %06X", mismatched));
        failed = true;
    } else if (!failed) {
        uint32_t before = 0, after = 0;
        // Both guard ranges are cut at the ends of the buffer: a block at offset 5 has 5 bytes
        // checked before it, one at offset 0 none.
        for (uint32_t i = l > kGuardBytes ? l - kGuardBytes : 0; i < l; ++i) before += got[i] != 0 ? 1 : 0;
        for (uint32_t i = l + m; i < std::min(l + m + kGuardBytes, kBufferSize); ++i) after += got[i] != 0 ? 1 : 0;
        if (before > 0) m_tester.ReportError(FormatText(L"%d bytes before block were corrupted", before), 0);
        if (after > 0) m_tester.ReportError(FormatText(L"%d bytes after block were corrupted", after), 0);
        if (before > 0 || after > 0) {
            failed = true;
            DumpAreaTables(got, Direction::ToHost);
        }
        m_previous = {l, m, got + l, got + l + m - 1};
        return !failed;
    }
    m_tester.CheckBeforeReset(true, L"DMA cleanup");
    // After a failed write RunDmaLoop has already dumped the send side.
    if (!m_writeFailed) DumpAreaTables(sent, Direction::ToZelk);
    DumpAreaTables(got, Direction::ToHost);
    std::vector<uint32_t> offsets;
    for (uint32_t i = l; i < l + m && offsets.size() < kMaxShownMismatches; ++i)
        if (sent[i] != got[i]) offsets.push_back(i);
    // The list is empty when the transfer reported a failure although every byte matches.
    if (!offsets.empty()) DumpMismatches(offsets);
    // Set after the dumps, so that their Prev line still shows the block before this one.
    m_previous = {l, m, got + l, got + l + m - 1};
    return false;
}

void DmaTests::DumpAreaTables(const uint8_t* buffer, Direction direction) {
    const bool send = direction == Direction::ToZelk;
    const ZkTransferDesc64& d = send ? *m_sent : *m_got;
    const uint32_t l = m_block.offset, m = m_block.length;
    const uint8_t* first = buffer + l;
    const uint8_t* last = buffer + l + m - 1;
    // A usable description gives the driver's view of the area, with its single entries if
    // bDumpAreas is set; without one, the host addresses of the block's first and last byte are
    // logged.
    if (HasEntries(d)) {
        Log(FormatText(send ? L"Send  buffer address = 0x%016llX" : L"Get buffer address = 0x%016llX",
                       AddressOf(first)));
        Log(FormatText(L"Transfer length : 0x%05lX (Start array index : 0x%05lX), Zelk start 0x%05lX",
                       static_cast<unsigned long>(m), static_cast<unsigned long>(l),
                       static_cast<unsigned long>(m_block.address)));
        Log(FormatText(L"Total size 0x%08X, linear 0x%08llX, segment 0x%04X, %d entries", d.size,
                       static_cast<unsigned long long>(d.address), static_cast<unsigned>(d.reserved1),
                       static_cast<int>(d.entries)));
        if (m_settings.bDumpAreas)
            for (uint16_t i = 0; i < EntryCount(d); ++i)
                Log(FormatText(L"Entry %2d : physical 0x%08llX, size 0x%08X", static_cast<int>(i),
                               static_cast<unsigned long long>(d.entry[i].address), d.entry[i].count));
    } else {
        Log(FormatText(send ? L"Send start & length 0x%05lX 0x%05lX, addresses 0x%016llX 0x%016llX"
                            : L"Get start & length 0x%05lX 0x%05lX,  addresses 0x%016llX 0x%016llX",
                       static_cast<unsigned long>(l), static_cast<unsigned long>(m), AddressOf(first),
                       AddressOf(last)));
    }
    if (send)
        Log(FormatText(L"Prev start & length 0x%05lX 0x%05lX, addresses 0x%016llX 0x%016llX",
                       static_cast<unsigned long>(m_previous.offset), static_cast<unsigned long>(m_previous.length),
                       AddressOf(m_previous.first), AddressOf(m_previous.last)));
}

// Prints a table with one column for each mismatched offset. Row heads, cells and separator pieces
// are all 7 characters wide, which keeps the columns in line.
void DmaTests::DumpMismatches(const std::vector<uint32_t>& offsets) {
    const size_t n = offsets.size();
    const uint8_t* sent = m_buffers.Send();
    const uint8_t* got = m_buffers.Receive();
    const uint32_t l = m_block.offset;
    auto separator = [n](const wchar_t* label) {
        // One piece for the row head and one for each offset; a label takes the place of the
        // middle piece, number 5 of 0 to 10 when ten offsets are shown.
        std::wstring line;
        for (size_t i = 0; i <= n; ++i) line += label != nullptr && i == n / 2 ? label : L"-------";
        return line;
    };
    auto row = [&](const wchar_t* head, auto cell) {
        std::wstring line = head;
        for (uint32_t offset : offsets) line += cell(offset);
        Log(line);
    };
    Log(separator(nullptr));
    row(L"Index |", [](uint32_t o) { return FormatText(L"%5lX |", static_cast<unsigned long>(o)); });
    row(L"Byte# |", [l](uint32_t o) { return FormatText(L"%5lX |", static_cast<unsigned long>(o - l)); });
    row(L"Sent  |", [sent](uint32_t o) { return FormatText(L"   %02X |", sent[o]); });
    // What the device holds there now: the row ends at the first byte it cannot give.
    std::wstring zelk = L"Zelk  |";
    for (uint32_t offset : offsets) {
        // Turns a buffer offset into a device address: with the block at offset 0x100 and device
        // address 0x4000, offset 0x105 is read from 0x4005.
        const uint64_t address = uint64_t{offset} + m_block.address - l;
        if (address >= m_tester.m_nUserMemory) break;
        char command[32];
        std::snprintf(command, sizeof command, "RDADR,1,%" PRIu64 ";", address);
        int32_t value = 0;
        if (!m_tester.SendAndRead(command, &value, 1)) break;
        // Masked to one byte, so that a negative reply of -1 prints as FF.
        zelk += FormatText(L"   %02X |", static_cast<unsigned>(value) & 0xFF);
    }
    Log(zelk);
    row(L"Got   |", [got](uint32_t o) { return FormatText(L"   %02X |", got[o]); });
    row(L"Xor   |", [&](uint32_t o) { return FormatText(L"   %02X |", sent[o] ^ got[o]); });
    Log(separator(L"TX Info"));
    AppendEntryRows(*m_sent, offsets);
    Log(separator(L"RX Info"));
    AppendEntryRows(*m_got, offsets);
    Log(separator(nullptr));
}

// Which entry of the description holds each offset, and where in it.
void DmaTests::AppendEntryRows(const ZkTransferDesc64& d, const std::vector<uint32_t>& offsets) {
    // Entries are taken as lying end to end from the start of the buffer: with two entries of 4096
    // bytes, offset 5000 is in entry 1 at 904, shown as 388. Without a usable description both
    // rows hold just their heads.
    std::wstring entries = L"Entry |", places = L"Offset|";
    for (uint32_t offset : offsets) {
        uint64_t start = 0;
        for (uint16_t i = 0; i < EntryCount(d); ++i) {
            const uint64_t size = d.entry[i].count;
            if (offset >= start && offset < start + size) {
                entries += FormatText(L" %4d |", static_cast<int>(i));
                places += FormatText(L"%5lX |", static_cast<unsigned long>(offset - start));
                break;
            }
            start += size;
        }
    }
    Log(entries);
    Log(places);
}
