/*
 * Plays a fixed script of sends, waits, gets and frees against one circular transfer area and
 * compares the start and size of the blocks the driver returns with those in the script.
 * RunCircularTest sets up the area and its event, hands the steps in order to one CircularRun,
 * then takes both down. The steps build on each other, since a Free gives back the block that the
 * last Get or Free left behind, so none can be moved or dropped alone. A mismatch is reported and
 * the script goes on.
 */
#include "probe/circular_test.h"

#include "probe/dma_tests.h"
#include "probe/format_text.h"
#include "probe/random.h"

#include "platform/win32/win32.h"

#include "library/include/zkapi.h"

#include <array>
#include <cstdio>

namespace {

using Kind = CircularStep::Kind;

// How long a step waits for the transfer event, and the pause while the area is full.
constexpr int32_t kEventWaitMilliseconds = 500;
constexpr win32::DWORD kPauseMilliseconds = 100;
// A flush hands back at least a byte a call: no more calls than the area has bytes.
constexpr uint32_t kMaxFlushCalls = DmaBuffers::kSize;

// For Send the numbers are the arguments of TOHOST; for Get and Free they are the start and size
// expected back. In phases 8 to 14, 2000 are got at 0 and 2000 more are sent, so freeing the first
// block must return 2000, 2000 and freeing that one 0, 0. In phase 21, 60000 are sent while 100000
// to 200000 is held, and phase 24 expects them at 0, not behind the held block. In phase 74, 50000
// are sent while 250000 are held; they may show up only after the Free of phase 77.
const CircularStep kScript[] = {
    {Kind::Get, 0, 0},              // 0
    {Kind::Send, 0, 2000, 2000},    // 1
    {Kind::Wait},                   // 2
    {Kind::Get, 0, 2000},           // 3
    {Kind::Send, 0, 2000, 2000},    // 4
    {Kind::Wait},                   // 5
    {Kind::Get, 0, 4000},           // 6
    {Kind::Free, 0, 0},             // 7
    {Kind::Send, 0, 2000, 2000},    // 8
    {Kind::Wait},                   // 9
    {Kind::Get, 0, 2000},           // 10
    {Kind::Send, 0, 2000, 2000},    // 11
    {Kind::Wait},                   // 12
    {Kind::Free, 2000, 2000},       // 13
    {Kind::Free, 0, 0},             // 14
    {Kind::Send, 0, 100000, 2000},  // 15
    {Kind::Wait},                   // 16
    {Kind::Get, 0, 100000},         // 17
    {Kind::Send, 0, 100000, 2000},  // 18
    {Kind::Wait},                   // 19
    {Kind::Free, 100000, 100000},   // 20
    {Kind::Send, 0, 60000, 2000},   // 21
    {Kind::Wait},                   // 22
    {Kind::Get, 100000, 100000},    // 23
    {Kind::Free, 0, 60000},         // 24
    {Kind::Free, 0, 0},             // 25
    {Kind::Send, 0, 50000, 2000},   // 26
    {Kind::Wait},                   // 27
    {Kind::Get, 0, 50000},          // 28
    {Kind::Send, 0, 50000, 2000},   // 29
    {Kind::Wait},                   // 30
    {Kind::Get, 0, 100000},         // 31
    {Kind::Send, 0, 50000, 2000},   // 32
    {Kind::Wait},                   // 33
    {Kind::Get, 0, 150000},         // 34
    {Kind::Send, 0, 50000, 2000},   // 35
    {Kind::Wait},                   // 36
    {Kind::Get, 0, 200000},         // 37
    {Kind::Send, 0, 50000, 2000},   // 38
    {Kind::Wait},                   // 39
    {Kind::Get, 0, 250000},         // 40
    {Kind::Free, 0, 0},             // 41
    {Kind::Send, 0, 50000, 2000},   // 42
    {Kind::Wait},                   // 43
    {Kind::Get, 0, 50000},          // 44
    {Kind::Send, 0, 50000, 2000},   // 45
    {Kind::Wait},                   // 46
    {Kind::Get, 0, 100000},         // 47
    {Kind::Send, 0, 50000, 2000},   // 48
    {Kind::Wait},                   // 49
    {Kind::Send, 0, 50000, 2000},   // 50
    {Kind::Wait},                   // 51
    {Kind::Send, 0, 50000, 2000},   // 52
    {Kind::Wait},                   // 53
    {Kind::Free, 100000, 150000},   // 54
    {Kind::Send, 0, 50000, 2000},   // 55
    {Kind::Wait},                   // 56
    {Kind::Send, 0, 50000, 2000},   // 57
    {Kind::Wait},                   // 58
    {Kind::Free, 0, 100000},        // 59
    {Kind::Free, 0, 0},             // 60
    {Kind::Send, 0, 50000, 2000},   // 61
    {Kind::Wait},                   // 62
    {Kind::Get, 0, 50000},          // 63
    {Kind::Send, 0, 50000, 2000},   // 64
    {Kind::Wait},                   // 65
    {Kind::Get, 0, 100000},         // 66
    {Kind::Send, 0, 50000, 2000},   // 67
    {Kind::Wait},                   // 68
    {Kind::Send, 0, 50000, 2000},   // 69
    {Kind::Wait},                   // 70
    {Kind::Send, 0, 50000, 2000},   // 71
    {Kind::Wait},                   // 72
    {Kind::Get, 0, 250000},         // 73
    {Kind::Send, 0, 50000, 2000},   // 74
    {Kind::Pause},                  // 75
    {Kind::Get, 0, 250000},         // 76
    {Kind::Free, 0, -1},            // 77
    {Kind::Wait},                   // 78
    {Kind::Get, 0, 50000},          // 79
    {Kind::Send, 0, 50000, 2000},   // 80
    {Kind::Wait},                   // 81
    {Kind::Get, 0, 100000},         // 82
    {Kind::Free, 0, 0},             // 83
    {Kind::End},                    // 84
};

// Carries the current block from step to step, so one object has to run the whole script. The
// phase is the step's index and serves only to name the step in error lines.
class CircularRun {
public:
    explicit CircularRun(CZelkTester& tester) : m_tester(tester), m_hand(tester.m_hDevice) {}

    void Run(const CircularStep& step, int phase);

private:
    void Send(const CircularStep& step);
    void Get(const CircularStep& step, int phase);
    void Free(const CircularStep& step, int phase);

    CZelkTester& m_tester;
    const int16_t m_hand;
    // The block the last get or free gave.
    uint32_t m_start = 0;
    int32_t m_size = 0;
};

void CircularRun::Run(const CircularStep& step, int phase) {
    switch (step.kind) {
    case Kind::Send: return Send(step);
    case Kind::Get: return Get(step, phase);
    case Kind::Free: return Free(step, phase);
    case Kind::Wait:
        if (ZkWaitTransferEvent(m_hand, 0, kEventWaitMilliseconds) != 0)
            m_tester.ReportError(FormatText(L"Timeout waiting for event set by circular transfer, phase %d", phase), 0);
        return;
    // Stands where a Wait would otherwise follow a Send: with the area full the transfer is not
    // expected to finish, so waiting for its event would log a timeout. The Get after it checks
    // that the held block has not changed.
    case Kind::Pause: {
        const win32::DWORD start = win32::GetTickCount();
        while (win32::GetTickCount() - start < kPauseMilliseconds) {
        }
        return;
    }
    case Kind::End: return;
    }
}

void CircularRun::Send(const CircularStep& step) {
    char command[64];
    std::snprintf(command, sizeof command, "TOHOST,%d,%d,%d;", step.a, step.b, step.c);
    // The result is not used here. A transfer that did not happen shows up at the following steps,
    // as a timeout in Wait or a wrong block in Get.
    m_tester.SendAndRead(command, nullptr, 0);
}

void CircularRun::Get(const CircularStep& step, int phase) {
    uint32_t start = m_start;
    // A negative result is kept in m_size as it is, so a driver error is reported as a size that
    // differs from the script.
    m_size = ZkGetCircBlk(m_hand, 0, &start);
    m_start = start;
    if (m_start != static_cast<uint32_t>(step.a) || m_size != step.b)
        m_tester.ReportError(FormatText(L"ZkGetCircBlk returned start %lu, size %d, expected %d %d, phase %d",
                                        static_cast<unsigned long>(m_start), m_size, step.a, step.b, phase),
                             0);
}

// Releases the whole current block and takes the one the driver returns as the new current block,
// then compares that with the script. When the script expects 0, 0, the area should now be empty,
// and anything still held is flushed so that later phases start from an empty area.
void CircularRun::Free(const CircularStep& step, int phase) {
    auto release = [this] {
        uint32_t next = m_start;
        m_size = ZkFreeCircBlk(m_hand, 0, m_start, static_cast<uint32_t>(m_size), &next);
        m_start = next;
    };
    release();
    // A scripted size of -1 expects 0 as well, but it fails the test for 0, 0 below and so skips
    // the flush. Phase 77 needs this, because the 50000 still waiting to arrive belong to the Get
    // of phase 79.
    if (m_start != static_cast<uint32_t>(step.a) || m_size != (step.b < 0 ? 0 : step.b))
        m_tester.ReportError(FormatText(L"ZkFreeCircBlk returned start %lu, size %d, expected %d %d, phase %d",
                                        static_cast<unsigned long>(m_start), m_size, step.a, step.b, phase),
                             0);
    if (step.a != 0 || step.b != 0) return;
    // Hands back whatever is still held, until nothing is or the driver refuses.
    for (uint32_t calls = 0; m_size >= 0 && (m_start != 0 || m_size != 0) && calls < kMaxFlushCalls; ++calls) {
        release();
        // If 0, 0 was expected but 2000, 2000 came back, the mismatch is logged above, and a flush
        // call that then returns 0, 0 adds no line. Each flush call that returns anything else, an
        // error included, adds one.
        if (m_start != 0 || m_size != 0)
            m_tester.ReportError(FormatText(L"ZkFreeCircBlk flushing operation returned start %lu, size %d, phase %d",
                                            static_cast<unsigned long>(m_start), m_size, phase),
                                 0);
    }
}

}  // namespace

std::span<const CircularStep> CircularScript() { return kScript; }

void RunCircularTest(CZelkTester& tester, const ProbeSettings& settings) {
    const int16_t hand = tester.m_hDevice;
    // Without an error counter this gives 0 both times, so only the result of ZkUnSetTransfer can
    // then call for the cleanup at the end.
    auto errors = [&tester] { return tester.m_pErrorCount != nullptr ? *tester.m_pErrorCount : 0; };
    const int32_t errorsBefore = errors();
    tester.CheckBeforeReset(true, L"DMA (circular)");
    // A pair of its own: the DMA test's buffers still serve its last loop.
    DmaBuffers buffers;
    if (!buffers.Allocate(TheRandom(), settings)) {
        tester.ReportError(L"Not enough memory for circular DMA test", 0);
        return;
    }
    ZkStatus status = ZkSetCircular(hand, 0, 1, buffers.Receive(), DmaBuffers::kSize);
    if (status != ZK_OK) {
        tester.ReportError(L"Error while setting up circular transfer area", status);
        return;
    }
    status = ZkSetTransferEvent(hand, 0, 1, 1, 0, 1);
    // Only a positive result is success. 0 carries no error code, so ZK_ERR_TEXT_MEMORY is logged
    // for it.
    if (status <= 0) {
        tester.ReportError(L"Error while setting up transfer signalling event",
                           status == 0 ? ZK_ERR_TEXT_MEMORY : status);
        // The area is already set up at this point and lies in the local buffers, so it has to be
        // released before they go out of scope.
        ZkUnSetTransfer(hand, 0);
        return;
    }
    CircularRun run(tester);
    // The size of the array ends the loop; the End step itself does nothing.
    for (size_t phase = 0; phase < std::size(kScript); ++phase) run.Run(kScript[phase], static_cast<int>(phase));
    ZkSetTransferEvent(hand, 0, 0, 0, 0, 0);
    status = ZkUnSetTransfer(hand, 0);
    if (status != ZK_OK) tester.ReportError(L"Failure in transfer to Zelk", status);
    // The count was taken before the first reset check, so an error counted anywhere in this test
    // leads to another reset check. Whatever a failed phase left behind is then dealt with here
    // and not met by the next test.
    if (status != ZK_OK || errors() != errorsBefore) tester.CheckBeforeReset(true, L"DMA cleanup");
}
