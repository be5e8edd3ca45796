// Hardware services: port I/O routing, interrupt objects and the storm check, the DMA adapter
// and its knobs, and the simulated cards on the machine's buses.
#include "test_driver.h"

#include "machine/boot/card_bus.h"
#include "platform/nt/dma.h"
#include "platform/nt/hal.h"
#include "sim/card/tests/rig.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

using namespace nt;
using namespace zktest;

namespace {

// Makes the pointer that the READ_PORT and WRITE_PORT calls take out of a plain port number. The
// value is a port, not host memory, so it must go to those calls and not be dereferenced. T has to
// match the width of the call, since the call's name alone settles how many ports are touched.
template <class T>
T* Port(uint64_t address) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

// Sets four knobs and leaves any others at the defaults of DmaKnobs. A `shortenTo` of 0 means
// chunks are not cut short, so Knobs(2, 0, false, true) is two registers in bounce mode with no
// chunk limit.
DmaKnobs Knobs(uint32_t registers, uint32_t shortenTo = 0, bool above4GB = false, bool bounce = false) {
    DmaKnobs k;
    k.mapRegisters = registers;
    k.shortenTo = shortenTo;
    k.above4GB = above4GB;
    k.bounce = bounce;
    return k;
}

// A range's hardware side made of two functions.
struct FunctionPorts {
    FunctionPorts(std::function<uint32_t(uint32_t, int)> r, std::function<void(uint32_t, int, uint32_t)> w)
        : read(std::move(r)), write(std::move(w)) {}
    // The handler carries `this` as its context, and the two captureless lambdas cast it back to
    // reach the functions. The object must therefore stay at the same address until its range is
    // unregistered; a temporary or a moved object would leave the handler with a dangling pointer.
    operator PortHandler() {
        return {[](void* self, uintptr_t, uint32_t offset, int width) {
                    return static_cast<FunctionPorts*>(self)->read(offset, width);
                },
                [](void* self, uintptr_t, uint32_t offset, int width, uint32_t value) {
                    static_cast<FunctionPorts*>(self)->write(offset, width, value);
                },
                this, 0};
    }
    std::function<uint32_t(uint32_t, int)> read;
    std::function<void(uint32_t, int, uint32_t)> write;
};

class Hardware : public KernelTest {
protected:
    // Tests set the DMA knobs and leave them set, so the reset is done here for all of them. It
    // follows the base class's teardown, which still runs with the knobs the test chose.
    void TearDown() override {
        KernelTest::TearDown();
        ResetDma();
    }
};

// ---- Port I/O -------------------------------------------------------------------------------

TEST_F(Hardware, PortAccessesReachTheirRangeWithOffsetAndWidth) {
    std::vector<std::tuple<char, uint32_t, int, uint32_t>> seen;
    // Multiplying by 0x01010101 puts the offset into all four bytes, and the mask keeps as many as
    // the access is wide: offset 4 at width 2 gives 0x0404, offset 0x0C at width 4 gives
    // 0x0C0C0C0C. A wrong offset and a wrong width thus both show in the value. The 1ull is needed
    // because width 4 shifts by 32.
    FunctionPorts ports{
        [&](uint32_t offset, int width) { return offset * 0x01010101u & ((1ull << (8 * width)) - 1); },
        [&](uint32_t offset, int width, uint32_t value) { seen.emplace_back('w', offset, width, value); }};
    int id = RegisterPortRange(0x500, 16, ports);
    EXPECT_EQ(READ_PORT_UCHAR(Port<uint8_t>(0x503)), 3);
    EXPECT_EQ(READ_PORT_USHORT(Port<uint16_t>(0x504)), 0x0404);
    EXPECT_EQ(READ_PORT_ULONG(Port<uint32_t>(0x50C)), 0x0C0C0C0Cu);
    WRITE_PORT_UCHAR(Port<uint8_t>(0x501), 0x5A);
    WRITE_PORT_ULONG(Port<uint32_t>(0x508), 0xFF55AA00);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], std::make_tuple('w', 8u, 4, 0xFF55AA00u));
    UnregisterPortRange(id);
}

// Ranges registered out of order, with gaps between them: each access reaches the range that
// holds it, and one in a gap, below them all or running past a range's end fails the run.
TEST_F(Hardware, PortAccessesFindTheirRangeAmongSeveral) {
    // In address order these are 0x300 to 0x30F, 0x314 to 0x315, 0x500 to 0x503 and 0x700 to
    // 0x707, while the registration order is 0x700, 0x300, 0x500, 0x314. Lookups must therefore
    // not depend on the order of registration.
    const uint64_t bases[] = {0x700, 0x300, 0x500, 0x304 + 0x10};
    const uint32_t lengths[] = {8, 16, 4, 2};
    std::vector<int> ids;
    // A deque keeps its elements in place while it grows at the end. The registered handlers point
    // at these elements, so a vector, which moves them when it reallocates, would not do.
    std::deque<FunctionPorts> ports;
    for (uint32_t n = 0; n < 4; ++n) {
        // The range's index goes above the low byte and the offset into it, so a value names both:
        // 0x10C is offset 0x0C of the range at index 1. A one-byte read drops the index and shows
        // the offset alone.
        ports.emplace_back([n](uint32_t offset, int) { return n << 8 | offset; }, [](uint32_t, int, uint32_t) {});
        ids.push_back(RegisterPortRange(bases[n], lengths[n], ports.back()));
    }
    EXPECT_EQ(READ_PORT_UCHAR(Port<uint8_t>(0x707)), 0x07);
    EXPECT_EQ(READ_PORT_USHORT(Port<uint16_t>(0x300)), 0x100);
    EXPECT_EQ(READ_PORT_ULONG(Port<uint32_t>(0x30C)), 0x10Cu);
    EXPECT_EQ(READ_PORT_ULONG(Port<uint32_t>(0x500)), 0x200u);
    EXPECT_EQ(READ_PORT_USHORT(Port<uint16_t>(0x314)), 0x300);
    EXPECT_DEATH(READ_PORT_UCHAR(Port<uint8_t>(0x2FF)), "port access outside every device's range");
    EXPECT_DEATH(READ_PORT_UCHAR(Port<uint8_t>(0x504)), "port access outside");
    // The access starts on the range's last port, 0x503, and ends on 0x504. The start alone being
    // inside is not enough: the whole width has to fit.
    EXPECT_DEATH(READ_PORT_USHORT(Port<uint16_t>(0x503)), "port access outside");
    EXPECT_DEATH(READ_PORT_UCHAR(Port<uint8_t>(0x316)), "port access outside");
    // Taking one range out must not disturb the others. The port at 0x300 fails from here on,
    // while a read at 0x502 still gives 0x202, offset 2 of the range at index 2.
    UnregisterPortRange(ids[1]);
    EXPECT_DEATH(READ_PORT_UCHAR(Port<uint8_t>(0x300)), "port access outside");
    EXPECT_EQ(READ_PORT_USHORT(Port<uint16_t>(0x502)), 0x202);
    for (int id : {ids[0], ids[2], ids[3]}) UnregisterPortRange(id);
}

// Two ranges whose ports a thread keeps in the same place, accessed in turn at every width:
// each access reaches its own range, one that runs in below a range the thread used last fails
// the run, and a range registered anew at the same base reaches its new side.
TEST_F(Hardware, PortAccessesTakeTurnsBetweenRangesKeptInOnePlace) {
    std::deque<FunctionPorts> ports;
    std::vector<std::pair<uint32_t, uint32_t>> written;  // range's mark, offset
    // Registers 16 ports at `base` under a mark of its own and returns the range's id. Each call
    // appends a new FunctionPorts, so a range registered again at an old base has a different
    // address and a different mark, and an answer from the earlier side can be told apart.
    auto add = [&](uint64_t base, uint32_t mark) {
        ports.emplace_back([mark](uint32_t offset, int) { return mark << 4 | offset; },  // fits a byte
                           [&written, mark](uint32_t offset, int, uint32_t) { written.emplace_back(mark, offset); });
        return RegisterPortRange(base, 16, ports.back());
    };
    int low = add(0x300, 1), high = add(0x400, 2);  // 256 bytes apart
    struct Access {
        uint64_t port;
        int width;
        uint32_t value;
    };
    // The entries alternate between the two ranges, and each value is the mark shifted by four
    // with the offset below it: 0x40E gives 2 << 4 | 0xE = 0x2E. The accesses at 0x30F, 0x30E,
    // 0x40E and 0x40C end exactly on the last port of their range.
    const Access accesses[] = {{0x300, 1, 0x10}, {0x400, 1, 0x20}, {0x30F, 1, 0x1F}, {0x40E, 2, 0x2E},
                               {0x300, 4, 0x10}, {0x40C, 4, 0x2C}, {0x30E, 2, 0x1E}, {0x401, 1, 0x21}};
    auto read = [](uint64_t port, int width) -> uint32_t {
        if (width == 1) return READ_PORT_UCHAR(Port<uint8_t>(port));
        if (width == 2) return READ_PORT_USHORT(Port<uint16_t>(port));
        return READ_PORT_ULONG(Port<uint32_t>(port));
    };
    // The second round starts at 0x300 right after the first ended at 0x401, so its first access
    // follows a change of range too.
    for (int round = 0; round < 2; ++round)
        for (const Access& a : accesses) EXPECT_EQ(read(a.port, a.width), a.value) << std::hex << a.port;
    WRITE_PORT_UCHAR(Port<uint8_t>(0x403), 0);
    WRITE_PORT_USHORT(Port<uint16_t>(0x306), 0);
    WRITE_PORT_ULONG(Port<uint32_t>(0x408), 0);
    EXPECT_EQ(written, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 3}, {1, 6}, {2, 8}}));
    // Makes the upper range the one this thread used last. The next accesses start just below it
    // and run into it: 0x3FE at width 4 covers 0x3FE to 0x401. A check of the end alone would let
    // them through.
    read(0x400, 1);
    EXPECT_DEATH(read(0x3FE, 4), "port access outside every device's range");
    EXPECT_DEATH(read(0x3FF, 2), "port access outside");
    EXPECT_DEATH(read(0x40F, 2), "port access outside");
    UnregisterPortRange(high);
    EXPECT_DEATH(read(0x400, 1), "port access outside");
    EXPECT_EQ(read(0x30F, 1), 0x1Fu);
    // The same base with mark 3 in place of 2. Reading 0x405 must now give 0x35; 0x25 would mean
    // the thread still reached the side that was unregistered.
    high = add(0x400, 3);
    EXPECT_EQ(read(0x405, 1), 0x35u);
    EXPECT_EQ(read(0x305, 1), 0x15u);
    for (int id : {low, high}) UnregisterPortRange(id);
}

// The range covers 0x500 to 0x50F. Port 0x510 is the first one past it, four bytes from 0x50E end
// at 0x511, and a second range from 0x508 would share eight ports with it, which registration
// refuses by ending the run.
TEST_F(Hardware, PortAccessOutsideEveryRangeFailsTheRun) {
    FunctionPorts ports{[](uint32_t, int) { return 0u; }, [](uint32_t, int, uint32_t) {}};
    int id = RegisterPortRange(0x500, 16, ports);
    EXPECT_DEATH(READ_PORT_UCHAR(Port<uint8_t>(0x510)), "port access outside every device's range");
    EXPECT_DEATH(READ_PORT_ULONG(Port<uint32_t>(0x50E)), "port access outside");
    EXPECT_DEATH(RegisterPortRange(0x508, 16, ports), "port ranges overlap");
    UnregisterPortRange(id);
}

// ---- Interrupts -----------------------------------------------------------------------------

// The calls of an interrupt routine, counted on the interrupt thread; a test waits for a count
// (a minute at most, for a broken run).
struct CallCount {
    void Raise() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once. The
        // count was changed under the mutex, so a waiter cannot miss it between its check and its
        // sleep.
        raised.notify_all();
    }
    // Returns at once when the count is already reached, so a call raised before the wait is not
    // lost. False means the minute ran out, which is why callers assert the result before they
    // look at anything the routine wrote.
    bool AwaitAtLeast(int n) {
        std::unique_lock lock(mutex);
        return raised.wait_for(lock, std::chrono::minutes(1), [&] { return count >= n; });
    }
    int Count() const {
        std::lock_guard lock(mutex);
        return count;
    }
    mutable std::mutex mutex;
    std::condition_variable raised;
    int count = 0;
};

// Context of ServiceRoutine, shared by the test's thread and the thread that services the line.
// The plain fields are set before the connection and then just read by the routine; what the
// routine reports back goes through the atomic and the locked count. The object must outlive the
// connection.
struct Isr {
    CallCount calls;
    uint32_t vector = 0;
    bool claim = true;
    bool clear = true;  // lowers the line, as reading the device's status does
    std::atomic<int> irql{0};
};

bool ServiceRoutine(KINTERRUPT*, void* context) {
    auto* isr = static_cast<Isr*>(context);
    // Stored before the call is counted, so a test that has waited for the count reads the level
    // of a call that took place and not the initial 0.
    isr->irql = KeGetCurrentIrql();
    if (isr->clear) SetInterruptLine(isr->vector, false);
    // Counted once the routine's work is done: a test that goes on at this count may raise
    // the line again.
    isr->calls.Raise();
    return isr->claim;
}

// Connects ServiceRoutine with `isr` as its context and gives back the interrupt object, which the
// caller disconnects. The vector is stored first because the routine may run as soon as it is
// connected, if the line is already asserted, and it lowers the line by that number. A refused
// connection is recorded as a test failure, and the test goes on.
KINTERRUPT* Connect(Isr& isr, uint32_t vector, KINTERRUPT_MODE mode, bool shared = false) {
    isr.vector = vector;
    KINTERRUPT* object = nullptr;
    EXPECT_EQ(IoConnectInterrupt(&object, ServiceRoutine, &isr, nullptr, vector, 9, 9, mode, shared, 1, false),
              STATUS_SUCCESS);
    return object;
}

TEST_F(Hardware, LevelLineIsServicedWhileAssertedAboveDispatchLevel) {
    Isr isr;
    KINTERRUPT* object = Connect(isr, 40, LevelSensitive);
    // The routine lowers the line before it counts the call, so one raise gives one call here, and
    // by the time the wait returns the line is low and can be raised again.
    SetInterruptLine(40, true);
    ASSERT_TRUE(isr.calls.AwaitAtLeast(1));
    EXPECT_EQ(isr.calls.Count(), 1);
    EXPECT_GT(isr.irql, DISPATCH_LEVEL);
    SetInterruptLine(40, true);
    ASSERT_TRUE(isr.calls.AwaitAtLeast(2));
    EXPECT_EQ(isr.calls.Count(), 2);
    IoDisconnectInterrupt(object);
    // Nothing is connected now, so nothing lowers the line and it stays asserted. The next
    // connection has to pick it up from its level, as no further raise follows.
    SetInterruptLine(40, true);
    // A routine connected afterwards is called for the line still asserted: the line has been
    // serviced since the disconnection.
    Isr after;
    KINTERRUPT* next = Connect(after, 40, LevelSensitive);
    ASSERT_TRUE(after.calls.AwaitAtLeast(1));
    EXPECT_EQ(isr.calls.Count(), 2) << "no call after the disconnection";
    IoDisconnectInterrupt(next);
}

TEST_F(Hardware, LatchedLineIsServicedOncePerRisingEdge) {
    Isr isr;
    // With the routine leaving the line alone, the test makes every edge itself: up, up again,
    // down, up. Of these the first and the last are rising edges, hence two calls. The wait for
    // the first call keeps the two edges from falling together.
    isr.clear = false;
    KINTERRUPT* object = Connect(isr, 41, Latched);
    SetInterruptLine(41, true);
    ASSERT_TRUE(isr.calls.AwaitAtLeast(1));
    SetInterruptLine(41, true);  // still high: no new edge
    SetInterruptLine(41, false);
    SetInterruptLine(41, true);
    ASSERT_TRUE(isr.calls.AwaitAtLeast(2));
    EXPECT_EQ(isr.calls.Count(), 2) << "one call per rising edge";
    IoDisconnectInterrupt(object);
}

TEST_F(Hardware, SharedVectorCallsRoutinesUntilOneClaims) {
    Isr other, mine;
    // This routine behaves like that of a device that did not interrupt: it neither claims the
    // call nor lowers the line. It is connected first, and its count of 1 shows that it was asked
    // before the other one claimed; had the other been asked first, it would have stayed at 0.
    other.claim = other.clear = false;
    KINTERRUPT* a = Connect(other, 42, LevelSensitive, true);
    KINTERRUPT* b = Connect(mine, 42, LevelSensitive, true);
    SetInterruptLine(42, true);
    ASSERT_TRUE(mine.calls.AwaitAtLeast(1));
    EXPECT_EQ(mine.calls.Count(), 1);
    EXPECT_EQ(other.calls.Count(), 1);
    KINTERRUPT* refused = nullptr;
    Isr third;
    EXPECT_EQ(IoConnectInterrupt(&refused, ServiceRoutine, &third, nullptr, 42, 9, 9, LevelSensitive, false, 1, false),
              STATUS_INSUFFICIENT_RESOURCES)
        << "an unshared connection on a shared vector";
    IoDisconnectInterrupt(a);
    IoDisconnectInterrupt(b);
}

// The statement runs in the death test's child process, so the connection and the line left
// asserted end with it and are not seen by later tests. The parentheses in the expected message
// are escaped because the text is matched as a regular expression.
TEST_F(Hardware, LevelLineLeftAssertedAndUnclaimedFailsTheRun) {
    EXPECT_DEATH(
        {
            Isr isr;
            isr.claim = isr.clear = false;
            Connect(isr, 43, LevelSensitive);
            SetInterruptLine(43, true);
            // The child must still be here when the interrupt thread ends the process at the
            // 1000th call. It waits on the calls for a count they never reach; a run whose storm
            // is never caught returns after a minute, and the death test fails.
            isr.calls.AwaitAtLeast(INT_MAX);
        },
        "interrupt storm: level line 43 still asserted after 1000 calls \\(unclaimed\\)");
}

TEST_F(Hardware, ConnectionsCanBeMadeToFail) {
    Isr isr;
    KINTERRUPT* object = nullptr;
    // The failure is tied to a vector and stays until it is switched off. The second attempt uses
    // the same arguments, so its success shows that the refusal came from the switch and not from
    // the connection itself.
    SetInterruptConnectFailure(true, 44);
    EXPECT_EQ(IoConnectInterrupt(&object, ServiceRoutine, &isr, nullptr, 44, 9, 9, LevelSensitive, false, 1, false),
              STATUS_INSUFFICIENT_RESOURCES);
    SetInterruptConnectFailure(false, 44);
    EXPECT_EQ(IoConnectInterrupt(&object, ServiceRoutine, &isr, nullptr, 44, 9, 9, LevelSensitive, false, 1, false),
              STATUS_SUCCESS);
    IoDisconnectInterrupt(object);
}

TEST_F(Hardware, SynchronizedRoutineRunsAtTheInterruptLevel) {
    Isr isr;
    KINTERRUPT* object = Connect(isr, 45, LevelSensitive);
    // Static so that the lambda can write it without a capture: one with captures does not convert
    // to the plain function pointer the call takes. The lambda's result comes back as the call's
    // result, so the level is checked by the surrounding expectation.
    static KIRQL seen;
    EXPECT_TRUE(KeSynchronizeExecution(
        object, [](void*) { return (seen = KeGetCurrentIrql()) > DISPATCH_LEVEL; }, nullptr));
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    IoDisconnectInterrupt(object);
}

// A line that a port access raises is serviced on the accessing thread once the access is
// over, and once the synchronized routine is over when the access runs inside one: for each
// way, the routine has been called right after it, on this thread, and saw the access done.
TEST_F(Hardware, LineRaisedByAnAccessIsServicedOnItsThreadOnceTheAccessIsOver) {
    constexpr uint32_t kVector = 46;
    struct Service {
        std::mutex mutex;
        std::vector<std::pair<std::thread::id, bool>> calls;  // the thread, whether the access was done
        // Starts true because the first service, made by the interrupt thread, happens with no
        // access under way.
        std::atomic<bool> accessDone{true};
        CallCount count;
    } service;
    // The flag is down just while the line is being raised. If the routine ran from inside
    // SetInterruptLine it would record false; recording true proves it ran after the port's write
    // function had finished with the line.
    FunctionPorts ports{[](uint32_t, int) { return 0u; },
                        [&](uint32_t, int, uint32_t) {
                            service.accessDone = false;
                            SetInterruptLine(kVector, true);
                            service.accessDone = true;
                        }};
    int id = RegisterPortRange(0x600, 4, ports);
    // Lowers the line first, as a level line left high would be serviced again and spoil the
    // counts. It then records its thread and the flag under the mutex, since the first call comes
    // from another thread than the later ones. It has no captures and so converts to a service
    // routine; kVector needs none, being a constant.
    auto routine = [](KINTERRUPT*, void* context) {
        auto* s = static_cast<Service*>(context);
        SetInterruptLine(kVector, false);
        {
            std::lock_guard lock(s->mutex);
            s->calls.emplace_back(std::this_thread::get_id(), s->accessDone.load());
        }
        s->count.Raise();
        return true;
    };
    // Connected with the line asserted: the interrupt thread services it, and is done with the
    // line once its service lock is free again (which InterruptServiceCalls takes).
    SetInterruptLine(kVector, true);
    KINTERRUPT* object = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&object, routine, &service, nullptr, kVector, 9, 9, LevelSensitive, false, 1, false),
              STATUS_SUCCESS);
    ASSERT_TRUE(service.count.AwaitAtLeast(1));
    InterruptServiceCalls();
    struct Way {
        const char* name;
        std::function<void()> access;
    };
    const Way ways[] = {
        {"a port access", [] { WRITE_PORT_UCHAR(Port<uint8_t>(0x600), 1); }},
        {"a port access inside a synchronized routine",
         [&] {
             // The write's own function has put the flag back to true by the time it returns, so
             // the synchronized routine lowers it again for the rest of its run. A service
             // anywhere before the end of the routine would then either record false or show up in
             // the count taken here.
             KeSynchronizeExecution(
                 object,
                 [](void* context) {
                     auto* s = static_cast<Service*>(context);
                     WRITE_PORT_UCHAR(Port<uint8_t>(0x601), 1);
                     s->accessDone = false;  // the routine is not over yet
                     {
                         std::lock_guard lock(s->mutex);
                         // Two calls so far: the interrupt thread's at the connection and that of
                         // the plain port access. A third at this point would mean the line was
                         // serviced while the synchronized routine still ran. The lock is dropped
                         // at the end of this block, before the service that follows on the same
                         // thread needs it.
                         EXPECT_EQ(s->calls.size(), 2u) << "serviced inside the synchronized routine";
                     }
                     s->accessDone = true;
                     return true;
                 },
                 &service);
         }},
    };
    // One for the interrupt thread's service above; each way adds exactly one, so the counts are 2
    // and then 3.
    size_t expected = 1;
    for (const Way& way : ways) {
        way.access();
        ++expected;
        // Taken after the access and released at the end of each round. The routine locks the same
        // mutex on this very thread during the access, and std::mutex is not recursive, so holding
        // it across way.access() would deadlock.
        std::lock_guard lock(service.mutex);
        ASSERT_EQ(service.calls.size(), expected) << way.name;
        EXPECT_EQ(service.calls.back().first, std::this_thread::get_id()) << way.name;
        EXPECT_TRUE(service.calls.back().second) << way.name << ": serviced before it was over";
    }
    IoDisconnectInterrupt(object);
    UnregisterPortRange(id);
}

// ---- Translation and detected devices -------------------------------------------------------

TEST_F(Hardware, IsaTranslationAndDetectedDeviceReports) {
    uint32_t space = 0;
    uint64_t translated = 0;
    ASSERT_TRUE(HalTranslateBusAddress(Isa, 0, 0x300, &space, &translated));
    // An address space of 1 is I/O space, and an ISA port translates to itself.
    EXPECT_EQ(space, 1u);
    EXPECT_EQ(translated, 0x300u);
    SetBusTranslationFailure(true);
    EXPECT_FALSE(HalTranslateBusAddress(Isa, 0, 0x300, &space, &translated));
    SetBusTranslationFailure(false);

    // Words of eight bytes give the list the alignment its 64-bit fields need, and the division
    // rounds the size up. The memory is zeroed and holds two descriptors, although the type has
    // room for kMaxResourceDescriptors, so a third must not be touched.
    std::vector<uint64_t> storage((CmResourceListSize(2) + 7) / 8);
    auto* list = reinterpret_cast<CM_RESOURCE_LIST*>(storage.data());
    list->Count = 1;
    list->List[0].InterfaceType = Isa;
    list->List[0].PartialResourceList.Count = 2;
    list->List[0].PartialResourceList.PartialDescriptors[0].Type = CmResourceTypeInterrupt;
    list->List[0].PartialResourceList.PartialDescriptors[0].u.Interrupt = {9, 9, 0xFFFFFFFF};
    list->List[0].PartialResourceList.PartialDescriptors[1].Type = CmResourceTypePort;
    list->List[0].PartialResourceList.PartialDescriptors[1].u.Port = {0x300, 16};
    // A value that is not null, so that the check after the call shows that the call itself wrote
    // null. It is not a real object and is not used as one.
    DEVICE_OBJECT* pdo = reinterpret_cast<DEVICE_OBJECT*>(1);
    EXPECT_EQ(IoReportDetectedDevice(nullptr, Isa, -1, -1, list, nullptr, false, &pdo), STATUS_SUCCESS);
    EXPECT_EQ(pdo, nullptr);
    auto reports = DetectedDeviceReports();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].resources.size(), 2u);
    EXPECT_EQ(reports[0].resources[0].u.Interrupt.Vector, 9u);
    EXPECT_EQ(reports[0].resources[1].u.Port.Length, 16u);
}

// ---- DMA adapter ----------------------------------------------------------------------------

struct Locked {
    // A zeroed buffer whose first byte lies `offset` bytes into a page, described by an MDL and
    // locked for the object's life. Aligning costs up to PAGE_SIZE - 1 bytes, which the two spare
    // pages cover. The offset decides how many pages are touched: three pages of bytes at offset 2
    // reach into a fourth. Hand it on by reference, as the destructor frees the MDL.
    explicit Locked(size_t bytes, size_t offset = 0) : storage(bytes + offset + 2 * PAGE_SIZE, 0) {
        auto aligned = (reinterpret_cast<uintptr_t>(storage.data()) + PAGE_SIZE - 1) & ~uintptr_t{PAGE_SIZE - 1};
        data = reinterpret_cast<uint8_t*>(aligned) + offset;
        mdl = IoAllocateMdl(data, static_cast<uint32_t>(bytes), false, false, nullptr);
        MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess);
    }
    ~Locked() {
        // The pages are unlocked while the MDL that describes them still exists; freeing it first
        // would leave nothing to unlock by.
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    std::vector<uint8_t> storage;
    uint8_t* data;
    MDL* mdl;
};

// Context of Granted: the test sets the answer, and the routine leaves the map register base. A
// base still null means that no grant was made. The default answer lets the channel go and keeps
// the registers, which must then be freed with FreeMapRegisters or by putting the adapter back.
struct Grant {
    void* base = nullptr;
    IO_ALLOCATION_ACTION action = DeallocateObjectKeepRegisters;
};

// Hands the base out through the context and answers as the test asked. The tests use the base
// directly after AllocateAdapterChannel returns, so they count on this routine having run within
// that call.
IO_ALLOCATION_ACTION Granted(DEVICE_OBJECT*, IRP*, void* base, void* context) {
    auto* g = static_cast<Grant*>(context);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    g->base = base;
    return g->action;
}

// A bus master with scatter-gather and 32-bit addresses. `registers` receives the number of map
// registers granted to the adapter: 0x40000 bytes need at most 64 pages plus one for a buffer that
// starts inside a page, so 65, or fewer when the knobs say so. The caller puts the adapter back.
DMA_ADAPTER* MasterAdapter(uint32_t* registers) {
    DEVICE_DESCRIPTION d{};
    d.Version = DEVICE_DESCRIPTION_VERSION1;
    d.Master = d.ScatterGather = d.Dma32BitAddresses = true;
    d.InterfaceType = PCIBus;
    d.DmaWidth = Width32Bits;
    d.MaximumLength = 0x40000;
    return IoGetDmaAdapter(nullptr, &d, registers);
}

// Master stays false from the zeroed description, so transfers go through the system DMA channel
// named here and not through the device. The other side of that channel is played with
// SystemDmaChannel.
DMA_ADAPTER* IsaAdapter(uint32_t channel, uint32_t* registers) {
    DEVICE_DESCRIPTION d{};
    d.Version = DEVICE_DESCRIPTION_VERSION1;
    d.DmaChannel = channel;
    d.InterfaceType = Isa;
    d.DmaWidth = Width8Bits;
    d.MaximumLength = 0x10000;
    return IoGetDmaAdapter(nullptr, &d, registers);
}

// Maps the whole range chunk by chunk; returns the chunks' lengths. Each chunk is written on
// the bus with its offset's low byte, and flushed.
std::vector<uint32_t> MoveToHost(DMA_ADAPTER* adapter, void* base, uint32_t registers, Locked& buffer,
                                 uint32_t length) {
    std::vector<uint32_t> chunks;
    for (uint32_t done = 0; done < length;) {
        uint8_t* va = buffer.data + done;
        // Asks for no more than the registers can map from here: a start inside a page loses that
        // page's leading bytes. With one register and a buffer at offset 2, three pages move as
        // 4094, 4096, 4096 and 2 bytes.
        uint32_t n =
            std::min<uint32_t>(length - done, registers * PAGE_SIZE - (reinterpret_cast<uintptr_t>(va) & 0xFFF));
        // `n` goes in as the length wanted and comes back as the length mapped, which may be
        // shorter. Everything after this line, the advance of the loop included, uses the returned
        // value.
        uint64_t bus = adapter->DmaOperations->MapTransfer(adapter, buffer.mdl, base, va, &n, false);
        std::vector<uint8_t> bytes(n);
        for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(done + i);
        EXPECT_TRUE(DmaBusMemory().write(bus, bytes.data(), n));
        // The flush takes the same address and length as the mapping it ends. In bounce mode this
        // is the step that copies the bytes to the buffer, so leaving it out would leave the
        // buffer at zero.
        adapter->DmaOperations->FlushAdapterBuffers(adapter, buffer.mdl, base, va, n, false);
        chunks.push_back(n);
        done += n;
    }
    return chunks;
}

TEST_F(Hardware, MapRegistersTranslateBusPagesToTheBuffersPages) {
    const uint32_t length = 3 * PAGE_SIZE;
    const std::pair<const char*, DmaKnobs> cases[] = {
        {"plenty", Knobs(64)},
        {"one register", Knobs(1)},
        {"shortened", Knobs(64, 1000)},
        {"bounce", Knobs(2, 0, false, true)},
    };
    for (const auto& [what, knobs] : cases) {
        SetDmaKnobs(knobs);
        uint32_t registers = 0;
        DMA_ADAPTER* adapter = MasterAdapter(&registers);
        ASSERT_NE(adapter, nullptr);
        // The knob's number, capped by what the adapter's largest transfer needs, 65. The four
        // cases give 64, 1, 64 and 2.
        EXPECT_EQ(registers, std::min<uint32_t>(knobs.mapRegisters, 0x40000 / PAGE_SIZE + 1)) << what;
        // An offset of 2 makes the three pages of data lie across four, so chunks start and end
        // inside pages and the translation has to carry the offset along.
        Locked buffer(length, 2);
        Grant grant;
        ASSERT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, nullptr, registers, Granted, &grant),
                  STATUS_SUCCESS);
        ASSERT_NE(grant.base, nullptr);
        std::vector<uint32_t> chunks = MoveToHost(adapter, grant.base, registers, buffer, length);
        uint32_t largest = *std::max_element(chunks.begin(), chunks.end());
        if (knobs.shortenTo) {
            EXPECT_LE(largest, knobs.shortenTo) << what;
        }
        EXPECT_LE(largest, registers * PAGE_SIZE) << what;
        for (uint32_t i = 0; i < length; ++i) ASSERT_EQ(buffer.data[i], static_cast<uint8_t>(i)) << what << " at " << i;
        adapter->DmaOperations->FreeMapRegisters(adapter, grant.base, registers);
        EXPECT_EQ(MapRegistersOutstanding(), 0u);
        adapter->DmaOperations->PutDmaAdapter(adapter);
    }
    EXPECT_EQ(DmaAdaptersOutstanding(), 0u);
}

// What a bus master reaches in place: one run from the bus address, within the buffer's own
// bytes and the pages mapped one after another in host memory.
TEST_F(Hardware, BusMemoryOffersTheMappedBytesInPlaceInOneRun) {
    SetDmaKnobs(Knobs(8));
    uint32_t registers = 0;
    DMA_ADAPTER* adapter = MasterAdapter(&registers);
    // 100 + 4 * 4096 + 50 is 150 bytes into the fifth page. Five of the eight registers are
    // enough, so a single MapTransfer covers the whole buffer.
    const uint32_t offset = 100, length = 4 * PAGE_SIZE + 50;  // the last page ends at 150
    Locked buffer(length, offset);
    Grant grant;
    ASSERT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, nullptr, 8, Granted, &grant), STATUS_SUCCESS);
    uint32_t n = length;
    const uint64_t bus = adapter->DmaOperations->MapTransfer(adapter, buffer.mdl, grant.base, buffer.data, &n, false);
    ASSERT_EQ(n, length);
    struct Case {
        const char* what;
        // Signed because one case starts a byte before the buffer. Added to the unsigned bus
        // address, -1 wraps around to the address just below it.
        int64_t at;     // from the buffer's first byte
        size_t count;
        size_t run;     // offered from there
    };
    const Case cases[] = {
        {"the whole buffer", 0, SIZE_MAX, length},
        {"a part in its first page", 10, 20, 20},
        {"from its first page into the next", 3000, 5000, 5000},
        {"from a page's start to the end", 2 * PAGE_SIZE - offset, SIZE_MAX, length - (2 * PAGE_SIZE - offset)},
        {"inside its last page", length - 10, SIZE_MAX, 10},
        {"the first page's bytes before the buffer", -1, 8, 0},
        {"the last page's bytes after the buffer", length, 8, 0},
        {"past the registers mapped", length + PAGE_SIZE, 8, 0},
    };
    for (const Case& c : cases) {
        uint8_t* bytes = nullptr;
        EXPECT_EQ(DmaBusMemory().direct(bus + c.at, c.count, &bytes), c.run) << c.what;
        // With a run to offer, the pointer is the buffer's own memory at the same distance,
        // without a copy. With none, it is set to null and not left as it was.
        EXPECT_EQ(bytes, c.run ? buffer.data + c.at : nullptr) << c.what;
    }
    uint8_t* bytes = nullptr;
    // A shorter mapping at the same registers: its page runs on into the next register's page,
    // which the first mapping left there and which follows it in host memory.
    n = PAGE_SIZE - offset;
    ASSERT_EQ(adapter->DmaOperations->MapTransfer(adapter, buffer.mdl, grant.base, buffer.data, &n, false), bus);
    EXPECT_EQ(DmaBusMemory().direct(bus, SIZE_MAX, &bytes), length) << "runs on into the earlier mapping";
    // From the buffer's second page: its page is followed by one that does not follow it.
    n = PAGE_SIZE;
    uint64_t second =
        adapter->DmaOperations->MapTransfer(adapter, buffer.mdl, grant.base, buffer.data + PAGE_SIZE - offset, &n, false);
    // The first register now maps the buffer's second page, and the register after it still maps
    // that same page from the first mapping. In host memory the page is not followed by itself, so
    // the run ends after one page.
    EXPECT_EQ(DmaBusMemory().direct(second, SIZE_MAX, &bytes), PAGE_SIZE) << "stops where the pages do not follow";
    EXPECT_EQ(bytes, buffer.data + PAGE_SIZE - offset);
    adapter->DmaOperations->FreeMapRegisters(adapter, grant.base, 8);
    EXPECT_EQ(DmaBusMemory().direct(bus, SIZE_MAX, &bytes), 0u) << "nothing once the registers are freed";
    // Bounce mode: the bus sees the mapping's bounce pages, whole, never the buffer; a run goes
    // on into the next bounce page only where that page happens to follow in memory.
    SetDmaKnobs(Knobs(8, 0, false, true));
    // The knobs changed while the adapter is in use, and the new grant and mapping on it already
    // work in bounce mode.
    ASSERT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, nullptr, 8, Granted, &grant), STATUS_SUCCESS);
    n = length;
    uint64_t bounced = adapter->DmaOperations->MapTransfer(adapter, buffer.mdl, grant.base, buffer.data, &n, false);
    const size_t run = DmaBusMemory().direct(bounced, SIZE_MAX, &bytes);
    // The pages touched, rounded up: 100 + 16434 bytes make five. The run is thus at least the
    // rest of the first page, 3996 bytes, and at most 5 * 4096 - 100 = 20380, depending on where
    // the bounce pages lie.
    const size_t pages = (offset + n + PAGE_SIZE - 1) / PAGE_SIZE;
    EXPECT_GE(run, PAGE_SIZE - offset);
    EXPECT_LE(run, pages * PAGE_SIZE - offset);
    EXPECT_EQ((run + offset) % PAGE_SIZE, 0u) << "whole bounce pages after the first";
    EXPECT_TRUE(bytes < buffer.storage.data() || bytes >= buffer.storage.data() + buffer.storage.size());
    adapter->DmaOperations->FreeMapRegisters(adapter, grant.base, 8);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

TEST_F(Hardware, BounceModeDeliversOnlyAtFlush) {
    SetDmaKnobs(Knobs(4, 0, false, true));
    uint32_t registers = 0;
    DMA_ADAPTER* adapter = MasterAdapter(&registers);
    Locked buffer(100);
    Grant grant;
    adapter->DmaOperations->AllocateAdapterChannel(adapter, nullptr, 1, Granted, &grant);
    uint32_t n = 100;
    uint64_t bus = adapter->DmaOperations->MapTransfer(adapter, buffer.mdl, grant.base, buffer.data, &n, false);
    uint8_t bytes[100];
    std::memset(bytes, 0x77, sizeof bytes);
    ASSERT_TRUE(DmaBusMemory().write(bus, bytes, n));
    EXPECT_EQ(buffer.data[0], 0) << "not before the flush";
    adapter->DmaOperations->FlushAdapterBuffers(adapter, buffer.mdl, grant.base, buffer.data, n, false);
    EXPECT_EQ(buffer.data[99], 0x77);
    // The registers are still held here, as Granted kept them and nothing has freed them. Putting
    // the adapter back has to release them, which the next check confirms.
    adapter->DmaOperations->PutDmaAdapter(adapter);
    EXPECT_EQ(MapRegistersOutstanding(), 0u) << "putting the adapter back frees what it held";
}

TEST_F(Hardware, AddressesAbove4GbAndUnmappedPages) {
    SetDmaKnobs(Knobs(8, 0, true));
    uint32_t registers = 0;
    DMA_ADAPTER* adapter = MasterAdapter(&registers);
    Locked buffer(64);
    Grant grant;
    adapter->DmaOperations->AllocateAdapterChannel(adapter, nullptr, 2, Granted, &grant);
    uint32_t n = 64;
    EXPECT_GE(adapter->DmaOperations->MapTransfer(adapter, buffer.mdl, grant.base, buffer.data, &n, true),
              0x100000000ULL);
    uint8_t b[8];
    EXPECT_FALSE(DmaBusMemory().read(0x10000000 + 4000 * PAGE_SIZE, b, 8)) << "no register maps that page";
    // 99 registers are more than the adapter's 8, so the request is refused outright. The routine
    // is not called for it, and `grant` still holds the base of the first grant, which is freed
    // below.
    EXPECT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, nullptr, 99, Granted, &grant),
              STATUS_INSUFFICIENT_RESOURCES);
    adapter->DmaOperations->FreeMapRegisters(adapter, grant.base, 2);
    adapter->DmaOperations->PutDmaAdapter(adapter);
    DmaKnobs refuse;
    refuse.refuseAdapters = true;
    SetDmaKnobs(refuse);
    EXPECT_EQ(MasterAdapter(&registers), nullptr);
}

TEST_F(Hardware, IsaAdapterProgramsTheChannelAndReadsItsResidual) {
    uint32_t registers = 0;
    DMA_ADAPTER* adapter = IsaAdapter(3, &registers);
    ASSERT_NE(adapter, nullptr);
    Locked buffer(1000);
    Grant grant;
    // Keeps the channel as well as the register after the grant, since the channel is in use until
    // the transfer is over.
    grant.action = KeepObject;
    adapter->DmaOperations->AllocateAdapterChannel(adapter, nullptr, 1, Granted, &grant);
    EXPECT_EQ(AdapterChannelsOutstanding(), 1u);
    uint32_t n = 1000;
    adapter->DmaOperations->MapTransfer(adapter, buffer.mdl, grant.base, buffer.data, &n, false);
    uint8_t bytes[600];
    std::memset(bytes, 0x42, sizeof bytes);
    EXPECT_EQ(SystemDmaChannel(3).deviceToMemory(bytes, sizeof bytes), 600u);
    // The counter gives the bytes not yet moved: 1000 mapped less 600 delivered by the device
    // leaves 400.
    EXPECT_EQ(adapter->DmaOperations->ReadDmaCounter(adapter), 400u);
    EXPECT_EQ(buffer.data[599], 0x42);
    adapter->DmaOperations->FlushAdapterBuffers(adapter, buffer.mdl, grant.base, buffer.data, n, false);
    adapter->DmaOperations->FreeMapRegisters(adapter, grant.base, 1);
    adapter->DmaOperations->FreeAdapterChannel(adapter);
    EXPECT_EQ(AdapterChannelsOutstanding(), 0u);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

TEST_F(Hardware, FreeingAKeptChannelReleasesItsMapRegisters) {
    uint32_t registers = 0;
    DMA_ADAPTER* adapter = IsaAdapter(1, &registers);
    ASSERT_NE(adapter, nullptr);
    Grant grant;
    grant.action = KeepObject;
    ASSERT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, nullptr, 3, Granted, &grant), STATUS_SUCCESS);
    EXPECT_EQ(MapRegistersOutstanding(), 3u);
    // With KeepObject the channel and its registers are held together, so this one call gives back
    // all three registers as well. No FreeMapRegisters call comes before it.
    adapter->DmaOperations->FreeAdapterChannel(adapter);
    EXPECT_EQ(MapRegistersOutstanding(), 0u);
    EXPECT_EQ(AdapterChannelsOutstanding(), 0u);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

// What a grant's routine answers decides what stays held after it: the channel, the registers,
// both or neither; a channel let go can be asked for again at once.
TEST_F(Hardware, GrantKeepsWhatItsRoutineAnswers) {
    struct Case {
        IO_ALLOCATION_ACTION action;
        uint32_t channels, registers;
    };
    for (const Case& c : {Case{KeepObject, 1, 2}, Case{DeallocateObject, 0, 0}, Case{DeallocateObjectKeepRegisters, 0, 2}}) {
        SCOPED_TRACE(c.action);
        uint32_t registers = 0;
        DMA_ADAPTER* adapter = MasterAdapter(&registers);
        ASSERT_NE(adapter, nullptr);
        Grant grant;
        grant.action = c.action;
        ASSERT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, nullptr, 2, Granted, &grant), STATUS_SUCCESS);
        EXPECT_EQ(AdapterChannelsOutstanding(), c.channels);
        EXPECT_EQ(MapRegistersOutstanding(), c.registers);
        Grant again;
        // A kept channel blocks the second request, and `again.base` then stays null, so there is
        // nothing to free for it. In the other two cases the channel is free, and the one register
        // granted is given back on the next line.
        EXPECT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, nullptr, 1, Granted, &again),
                  c.channels == 0 ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES);
        if (again.base != nullptr) adapter->DmaOperations->FreeMapRegisters(adapter, again.base, 1);
        // Each answer has its own way to let go: a kept channel takes its registers with it, kept
        // registers are freed by their base, and DeallocateObject has left nothing held.
        if (c.action == KeepObject) adapter->DmaOperations->FreeAdapterChannel(adapter);
        if (c.action == DeallocateObjectKeepRegisters) adapter->DmaOperations->FreeMapRegisters(adapter, grant.base, 2);
        EXPECT_EQ(MapRegistersOutstanding(), 0u);
        EXPECT_EQ(AdapterChannelsOutstanding(), 0u);
        adapter->DmaOperations->PutDmaAdapter(adapter);
    }
}

// A grant of `count` registers and its first register, by the bus page its mapping of `page` gives.
std::pair<void*, uint64_t> GrantAndMap(DMA_ADAPTER* adapter, Locked& page, uint32_t count) {
    Grant g;
    EXPECT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, nullptr, count, Granted, &g), STATUS_SUCCESS);
    // One byte is enough to learn a bus address, and its page number stands for the grant's first
    // register. The absolute number has no meaning to the tests, which compare it with that of
    // their first grant.
    uint32_t n = 1;
    uint64_t bus = adapter->DmaOperations->MapTransfer(adapter, page.mdl, g.base, page.data, &n, false);
    return {g.base, bus / PAGE_SIZE};
}

TEST_F(Hardware, GrantsTakeTheLowestFreeRunOfMapRegisters) {
    uint32_t registers = 0;
    DMA_ADAPTER* adapter = MasterAdapter(&registers);
    ASSERT_NE(adapter, nullptr);
    Locked page(1);
    auto grant = [&](uint32_t count) { return GrantAndMap(adapter, page, count); };
    auto [a, at] = grant(3);
    auto [b, bt] = grant(5);
    auto [c, ct] = grant(2);
    EXPECT_EQ(bt - at, 3u);
    EXPECT_EQ(ct - at, 8u);
    adapter->DmaOperations->FreeMapRegisters(adapter, b, 5);
    // A hole of five between the first and the third: what fits goes there, the rest after.
    const std::pair<uint32_t, uint64_t> asked[] = {{6, 10}, {4, 3}, {2, 16}, {1, 7}, {1, 18}};
    std::vector<std::pair<void*, uint32_t>> held;
    for (auto [count, expected] : asked) {
        auto [base, first] = grant(count);
        // Registers 0 to 2 and 8 to 9 are held, so 3 to 7 are free. Six do not fit there and go to
        // 10; four take 3 to 6; two find just register 7 left and go to 16; one takes 7; the last
        // one follows at 18.
        EXPECT_EQ(first - at, expected) << count << " registers";
        held.emplace_back(base, count);
    }
    EXPECT_EQ(MapRegistersOutstanding(), 3u + 2u + 6u + 4u + 2u + 1u + 1u);
    for (auto [base, count] : held) adapter->DmaOperations->FreeMapRegisters(adapter, base, count);
    adapter->DmaOperations->FreeMapRegisters(adapter, a, 3);
    adapter->DmaOperations->FreeMapRegisters(adapter, c, 2);
    EXPECT_EQ(MapRegistersOutstanding(), 0u);
    // Sixty-four in a row from the first register are possible only if each earlier grant was
    // really given back. These are not freed one by one; putting the adapter back releases them.
    EXPECT_EQ(grant(64).second - at, 0u) << "all free again: from the first register";
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

// ---- The cards on the machine's buses -------------------------------------------------------

zsim::MachineDesc CardMachine(zsim::Connection connection) {
    // A machine with a single card, numbered 1, which is the number the card tests pass to
    // CardOfDevice, CardPortBase and PciInterruptVector.
    zsim::MachineDesc machine;
    zsim::DeviceDesc device;
    device.number = 1;
    device.connection = connection;
    machine.devices.push_back(device);
    return machine;
}

// Writes registers 1, 2 and 3, then returns what register 2 reads back. The registers lie `stride`
// ports apart, so register 3 is at base + 3 on the ISA card and at base + 12 on the PCI cards.
// Register 1 is written once more at the end, after the answer has been read.
uint8_t TypeQuery(uint64_t interfaceBase, int stride) {
    auto reg = [&](int i) { return Port<uint8_t>(interfaceBase + stride * i); };
    WRITE_PORT_UCHAR(reg(1), 0x80);
    WRITE_PORT_UCHAR(reg(2), 0x55);
    WRITE_PORT_UCHAR(reg(3), 0);
    uint8_t b = READ_PORT_UCHAR(reg(2));
    WRITE_PORT_UCHAR(reg(1), 0x10);
    return b;
}

// Runs that cross from one word of the registers' bits into the next, and a hole one short.
TEST_F(Hardware, GrantsFindFreeRunsAcrossWordsOfTheRegistersBits) {
    // The adapter's own limit is also 65, so this is the largest single grant it can make, and one
    // that cannot fit in a 64-bit word. The grants held together below come to more than that: the
    // limit applies to each request, not to their sum.
    SetDmaKnobs(Knobs(65));
    uint32_t registers = 0;
    DMA_ADAPTER* adapter = MasterAdapter(&registers);
    ASSERT_GE(registers, 65u);
    Locked page(1);
    auto grant = [&](uint32_t count) { return GrantAndMap(adapter, page, count); };
    auto [a, at] = grant(60);
    auto [b, bt] = grant(10);
    EXPECT_EQ(bt - at, 60u) << "across the first word's end";
    adapter->DmaOperations->FreeMapRegisters(adapter, a, 60);
    // Counting from the first grant, 60 to 69 are held by `b` and 0 to 59 are free. 61 registers
    // therefore start at 70 and end at 130, 60 fill the hole exactly, and the 65 asked for last
    // start at 131.
    auto [c, ct] = grant(61);
    EXPECT_EQ(ct - at, 70u) << "the hole of 60 is one short";
    auto [d, dt] = grant(60);
    EXPECT_EQ(dt - at, 0u) << "the hole of 60 fits 60";
    auto [e, et] = grant(65);
    EXPECT_EQ(et - at, 131u) << "after the others, over three words";
    EXPECT_EQ(MapRegistersOutstanding(), 10u + 61u + 60u + 65u);
    for (auto [base, count] : {std::pair(b, 10u), std::pair(c, 61u), std::pair(d, 60u), std::pair(e, 65u)})
        adapter->DmaOperations->FreeMapRegisters(adapter, base, count);
    EXPECT_EQ(MapRegistersOutstanding(), 0u);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

TEST_F(Hardware, CardsGetPortsInterruptsAndConfigurationOnTheirBus) {
    // The card bus has to be registered before the machine boots, since the boot is what builds
    // the devices. Every card test keeps this order: register, describe the machine, reboot.
    zmachine::RegisterCardBus();
    for (zsim::Connection connection :
         {zsim::Connection::Isa, zsim::Connection::AmccPci, zsim::Connection::SecondPci}) {
        Reboot(CardMachine(connection));
        ASSERT_NE(zmachine::CardOfDevice(1), nullptr);
        uint64_t base = zmachine::CardPortBase(1, connection);
        bool amcc = connection == zsim::Connection::AmccPci;
        // The AMCC card's interface registers follow its 64-byte operation range.
        uint64_t interfaceBase = amcc ? base + 0x40 : base;
        EXPECT_EQ(TypeQuery(interfaceBase, connection == zsim::Connection::Isa ? 1 : 4), 0x0E);
        EXPECT_EQ(DriverCounters().startResources, amcc ? 4 : connection == zsim::Connection::Isa ? 3 : 2);
        if (amcc) {
            auto config = zmachine::CardOfDevice(1)->configSpace();
            // The first two bytes of PCI configuration space are the vendor id, low byte first, so
            // they are put together by hand from bytes 0 and 1.
            EXPECT_EQ(config[0] | config[1] << 8, 0x10E8);
        }
    }
}

TEST_F(Hardware, CardInterruptReachesTheConnectedRoutine) {
    zmachine::RegisterCardBus();
    Reboot(CardMachine(zsim::Connection::SecondPci));
    uint64_t base = zmachine::CardPortBase(1, zsim::Connection::SecondPci);
    struct Context {
        uint64_t base;
        CallCount calls;
    } context{base, {}};
    KINTERRUPT* object = nullptr;
    auto isr = [](KINTERRUPT*, void* c) {
        auto* ctx = static_cast<Context*>(c);
        uint8_t s = READ_PORT_UCHAR(Port<uint8_t>(ctx->base + 0x3C));
        // Keeps a high bit only where the low bit four places below it is set too: 0x11 becomes
        // 0x10, while 0x10 alone becomes 0. The result has a zero low half, so writing it back
        // clears the flags found and turns the sources off in one go.
        s &= static_cast<uint8_t>(s << 4);
        // The vector is connected as shared, so a call with no enabled flag set belongs to another
        // device and is left unclaimed.
        if (!s) return false;
        WRITE_PORT_UCHAR(Port<uint8_t>(ctx->base + 0x3C), s);  // flags cleared, sources off
        ctx->calls.Raise();
        return true;
    };
    ASSERT_EQ(IoConnectInterrupt(&object, isr, &context, nullptr, zmachine::PciInterruptVector(1), 9, 9, LevelSensitive,
                                 true, 1, false),
              STATUS_SUCCESS);
    // The source is enabled before the write that makes the card ready, and both come after the
    // connection, so the routine is in place when the line rises.
    WRITE_PORT_UCHAR(Port<uint8_t>(base + 0x3C), 0x01);  // character interrupts
    WRITE_PORT_UCHAR(Port<uint8_t>(base + 4), 0x02);     // DV_CSR: output ready
    ASSERT_TRUE(context.calls.AwaitAtLeast(1));
    // The routine counts the call after it has written the flags back, so once the wait is over
    // the card must already have let its line go.
    EXPECT_FALSE(zmachine::CardOfDevice(1)->interruptAsserted());
    IoDisconnectInterrupt(object);
}

// The interface registers through the port space.
struct PortHost : zsim::test::InterfaceHost {
    // `base` is the port of interface register 0, not the start of the card's range; on the AMCC
    // card the two are 0x40 apart. Register i is then at base + stride * i.
    PortHost(uint64_t base, int stride) : base(base), stride(stride) {}
    using InterfaceHost::reg;
    uint8_t reg(int i) override { return READ_PORT_UCHAR(Port<uint8_t>(base + stride * i)); }
    void reg(int i, uint8_t v) override { WRITE_PORT_UCHAR(Port<uint8_t>(base + stride * i), v); }
    uint64_t base;
    int stride;
};

TEST_F(Hardware, AmccBusMasterReachesTheBufferOnlyThroughMappedRegisters) {
    SetDmaKnobs(Knobs(1, 0, false, true));  // a page per chunk, and data only at the flush
    zmachine::RegisterCardBus();
    Reboot(CardMachine(zsim::Connection::AmccPci));
    const uint64_t op = zmachine::CardPortBase(1, zsim::Connection::AmccPci), control = op + 0x80;
    PortHost host(op + 0x40, 4);
    ASSERT_TRUE(host.reset());
    // Two full pages and 300 bytes. The buffer starts on a page and there is one map register, so
    // the loop runs three times, with 4096, 4096 and 300 bytes.
    const uint32_t length = 2 * PAGE_SIZE + 300;
    std::vector<uint8_t> pattern(length);
    // The last byte of each chunk must not be 0, as the loop tells delivered data from the zeroed
    // buffer by it. Here these bytes are 254, 254 and 218; check them again when the length or the
    // formula changes.
    for (uint32_t i = 0; i < length; ++i) pattern[i] = static_cast<uint8_t>(i * 5 + 3);
    zmachine::CardOfDevice(1)->device().setMemory(0, pattern);
    Locked buffer(length);
    uint32_t registers = 0;
    DMA_ADAPTER* adapter = MasterAdapter(&registers);
    Grant grant;
    ASSERT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, nullptr, 1, Granted, &grant), STATUS_SUCCESS);

    host.send("TOHOST,0," + std::to_string(length) + ";ERR;");
    host.reg(1, 0x10);
    ASSERT_EQ(host.header().length, length);
    for (uint32_t done = 0; done < length;) {
        uint8_t* va = buffer.data + done;
        // Asks for all that is left and lets MapTransfer cut it down to what the single register
        // maps, one page at most.
        uint32_t n = length - done;
        uint64_t bus = adapter->DmaOperations->MapTransfer(adapter, buffer.mdl, grant.base, va, &n, false);
        EXPECT_LE(n, PAGE_SIZE);
        WRITE_PORT_UCHAR(Port<uint8_t>(op + 0x3D), 0);
        if (done == 0) {
            WRITE_PORT_UCHAR(Port<uint8_t>(op + 0x3F), 6);
            WRITE_PORT_UCHAR(Port<uint8_t>(op + 0x3B), 0x30);
        }
        // The card's address register is 32 bits wide. The cast loses nothing because the knobs at
        // the top leave above4GB off.
        WRITE_PORT_ULONG(Port<uint32_t>(op + 0x24), static_cast<uint32_t>(bus));
        WRITE_PORT_ULONG(Port<uint32_t>(op + 0x28), n);
        WRITE_PORT_UCHAR(Port<uint8_t>(op + 0x3D), 6);
        // Written for the first chunk alone. For the later ones the new address and count and the
        // 6 written above have to be enough to carry the transfer on, which the count reading 0
        // confirms each time.
        if (done == 0) WRITE_PORT_UCHAR(Port<uint8_t>(control), 0x41);
        EXPECT_EQ(READ_PORT_ULONG(Port<uint32_t>(op + 0x28)), 0u) << "the chunk moved";
        EXPECT_NE(va[n - 1], pattern[done + n - 1]) << "not before the flush";
        adapter->DmaOperations->FlushAdapterBuffers(adapter, buffer.mdl, grant.base, va, n, false);
        done += n;
    }
    EXPECT_TRUE(READ_PORT_UCHAR(Port<uint8_t>(control)) & 0x80) << "done";
    WRITE_PORT_UCHAR(Port<uint8_t>(control), 0);
    // Compares the whole buffer after the last flush, so a chunk that landed in the wrong place or
    // a seam lost between two chunks shows here, even though each chunk was reported as moved.
    EXPECT_EQ(std::vector<uint8_t>(buffer.data, buffer.data + length), pattern);
    host.reg(1, 0x06);
    EXPECT_EQ(host.readAll(), "0 0\r");
    adapter->DmaOperations->FreeMapRegisters(adapter, grant.base, 1);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

TEST_F(Hardware, CardThatNeverAnswersReadsAllOnes) {
    zmachine::RegisterCardBus();
    zsim::MachineDesc machine = CardMachine(zsim::Connection::Isa);
    // The fault is part of the machine description, so it is added before the reboot that reads
    // it. Its second field is left empty.
    machine.devices[0].faults.push_back({"card-never-answers", {}});
    Reboot(machine);
    uint64_t base = zmachine::CardPortBase(1, zsim::Connection::Isa);
    for (uint32_t reg : {1u, 2u, 14u}) EXPECT_EQ(READ_PORT_UCHAR(Port<uint8_t>(base + reg)), 0xFF) << reg;
}

// The refusal is the same STATUS_INSUFFICIENT_RESOURCES that SetInterruptConnectFailure brings
// about, but it comes from the machine description. The connection is asked for as shared, so the
// status is not that of an unshared request on a shared vector.
TEST_F(Hardware, InterruptUnavailableFaultMakesTheConnectionFail) {
    zmachine::RegisterCardBus();
    zsim::MachineDesc machine = CardMachine(zsim::Connection::AmccPci);
    machine.devices[0].faults.push_back({"interrupt-unavailable", {}});
    Reboot(machine);
    Isr isr;
    KINTERRUPT* object = nullptr;
    EXPECT_EQ(IoConnectInterrupt(&object, ServiceRoutine, &isr, nullptr, zmachine::PciInterruptVector(1), 9, 9,
                                 LevelSensitive, true, 1, false),
              STATUS_INSUFFICIENT_RESOURCES);
}

}  // namespace
