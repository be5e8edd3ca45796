// The block-transfer tests: the DMA test writes a block to device memory through transfer
// area 0 and reads it back, ten loops a pass, with random or constrained sizes, offsets and
// alignments; the Refresh test reads its block again about five seconds later. Every byte is
// checked, and so are the 16 bytes on either side of the block; a failure dumps the areas'
// descriptions and the first mismatching bytes to the log.
#pragma once

#include "probe/random.h"
#include "probe/settings.h"
#include "probe/tester.h"

#include "library/include/zkapi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The random draw of the transfer tests: two numbers of the generator, the first times 32767
// plus the second, as an unsigned 32-bit number.
uint32_t DrawLarge(ProbeRandom& random);

// The send and the receive buffer of a test, which stay where they are from allocation to
// release.
class DmaBuffers {
public:
    static constexpr uint32_t kSize = 250000;

    // A scratch block of a random size comes first, so that the pair lands at changing
    // addresses; then the send buffer is filled for the settings' pattern (ramps are written
    // per block). False, holding nothing, when memory is short.
    bool Allocate(ProbeRandom& random, const ProbeSettings& settings);
    void Free();
    bool Held() const { return m_send != nullptr; }
    uint8_t* Send() const { return m_send.get(); }
    uint8_t* Receive() const { return m_receive.get(); }

private:
    std::unique_ptr<uint8_t[]> m_send;
    std::unique_ptr<uint8_t[]> m_receive;
};

// One block: host offset into both buffers, length, device address.
struct DmaBlock {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t address = 0;
    bool operator==(const DmaBlock&) const = default;
};

// The largest block for a device: 250000 bytes (50000 on the standard model), less on a small
// memory, and 64000 on the two oldest model kinds with an old monitor.
uint32_t LargestBlock(int32_t type, uint32_t userMemory, int32_t monitorRev);

// What the planner needs to know of the device and the buffers.
struct DmaPlanFrame {
    uint32_t largest;
    uint32_t userMemory;
    uintptr_t sendAddress;
    uintptr_t receiveAddress;
};

// The block of loop `loop` of `loops`: the last moves the largest block between offset 0 and
// address 0; the others are drawn, then bent to the settings' size, device alignment and host
// page-boundary constraints. Whatever the settings, the block lies in both buffers and in
// device memory.
DmaBlock PlanBlock(ProbeRandom& random, const ProbeSettings& settings, const DmaPlanFrame& frame, int loop, int loops);

// The ramp of a pattern (1, 2, 4, 5, 7 or 8) over `length` bytes: up or down by one per
// element of 1, 2 or 4 bytes, little-endian; a long ramp starts at a random value.
void WriteRamp(ProbeRandom& random, int pattern, uint8_t* at, uint32_t length);

class DmaTests {
public:
    enum class Direction { ToZelk, ToHost };

    DmaTests(CZelkTester& tester, const ProbeSettings& settings);
    ~DmaTests();
    DmaTests(const DmaTests&) = delete;
    DmaTests& operator=(const DmaTests&) = delete;

    // One loop: prepare and write a block (unless this is the Refresh read-back), read it back
    // and check it; counts `counter` up and frees the buffers after the last loop. Non-zero
    // while the block came back intact. After the ninth of ten DMA loops with every setting 0,
    // the circular test follows where the driver offers it.
    int RunDmaLoop(int32_t& counter, bool refresh, bool verifyOnly, int loops);
    void FreeDmaBuffers() { m_buffers.Free(); }
    bool BuffersHeld() const { return m_buffers.Held(); }
    const DmaBlock& Block() const { return m_block; }

    // Moves `length` bytes at `offset` of `buffer` (registered whole as area 0) from or to
    // device memory at `address`, with one command and its ERR; a failure is reported and the
    // device checked and reset.
    bool TransferBlock(Direction direction, uint8_t* buffer, uint32_t offset, uint32_t length, uint32_t address);

private:
    struct Previous {
        uint32_t offset = 0;
        uint32_t length = 0;
        const uint8_t* first = nullptr;
        const uint8_t* last = nullptr;
    };

    bool PrepareDmaLoop(int loop, bool refresh, int loops);
    bool VerifyDmaLoop(bool refresh, int loop);
    bool AllSettingsZero() const;
    void DumpAreaTables(const uint8_t* buffer, Direction direction);
    void DumpMismatches(const std::vector<uint32_t>& offsets);
    void AppendEntryRows(const ZkTransferDesc64& desc, const std::vector<uint32_t>& offsets);
    void Log(const std::wstring& line);

    CZelkTester& m_tester;
    const ProbeSettings& m_settings;
    DmaBuffers m_buffers;
    DmaBlock m_block;
    Previous m_previous;
    // After each write and each read; -1 entries when the query failed.
    std::unique_ptr<ZkTransferDesc64> m_sent;
    std::unique_ptr<ZkTransferDesc64> m_got;
    // The write of this loop failed and its description is already in the log.
    bool m_writeFailed = false;
};
