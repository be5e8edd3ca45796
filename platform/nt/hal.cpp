#include "platform/nt/hal.h"

#include "platform/nt/internal.h"
#include "platform/nt/word_lock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace nt {

namespace {

// ---- Port space -----------------------------------------------------------------------------

struct Range {
    uint64_t base;
    uint32_t length;
    PortHandler handler;
};
using RangeTable = std::vector<Range>;

// The table's generation, which tells a thread's copy that it is out of date: a plain atomic
// word (never destroyed), read on every access without reaching the port space itself.
constinit std::atomic<uint64_t> g_portGeneration{1};

// The registered ranges as an immutable table sorted by base (ranges never overlap), replaced
// whole by every registration and removal.
struct PortSpace {
    std::mutex mutex;
    std::map<int, Range> ranges;
    std::shared_ptr<const RangeTable> table = std::make_shared<RangeTable>();
    int nextId = 1;

    void publish() {  // under the mutex
        auto t = std::make_shared<RangeTable>();
        for (const auto& [id, r] : ranges) t->push_back(r);
        std::sort(t->begin(), t->end(), [](const Range& a, const Range& b) { return a.base < b.base; });
        table = std::move(t);
        g_portGeneration.fetch_add(1, std::memory_order_release);
    }
};

void DeliverRaised();

// Lines that this thread's accesses raised, serviced when the access is over (see
// SetInterruptLine): the interrupt arrives at the processor whose access caused it. A line
// that finds it full is left to the interrupt thread.
struct RaisedLines {
    std::array<uint32_t, 16> vectors{};
    size_t count = 0;
    bool empty() const { return count == 0; }
    bool add(uint32_t vector) {
        if (std::find(vectors.begin(), vectors.begin() + count, vector) != vectors.begin() + count) return true;
        if (count == vectors.size()) return false;
        vectors[count++] = vector;
        return true;
    }
    uint32_t take() { return vectors[--count]; }
    void clear() { count = 0; }
};

// A range as a thread keeps it at hand: a copy of the table's entry with the table generation it
// comes from, so that an access that hits it reads nothing but the thread's own cache line.
struct alignas(64) RecentRange {  // a power of two: a slot is a shift away
    uint64_t base = 0;
    uint64_t length = 0;
    uint64_t generation = 0;  // 0: none (the table's generations start at 1)
    PortHandler handler{};

    // Exact for every address: one below the base wraps to an offset longer than any range.
    bool holds(uint64_t address, int width) const {
        uint64_t offset = address - base;
        return offset < length && (width == 1 || offset + static_cast<uint64_t>(width) <= length);
    }
};

// What a thread's port accesses use, in one thread-local of plain data (never destroyed, so the
// cards' last accesses from the exit handler still find it): the ranges its accesses found, in
// slots picked by the address's bits 5 to 7 (a card's ranges are 64-byte aligned runs side by
// side, so its one to three ranges take slots of their own); the generation of its copy of the
// table; the depth of the access or synchronized routine under way, one more while no line was
// raised, so that an access ends with a decrement that reaches 0 only when it leaves lines to
// serve; whether the raised lines wait for a service under way; the lines raised.
constexpr size_t kRouteSlots = 8;
struct ThreadPorts {
    RecentRange slots[kRouteSlots];
    uint64_t tableGeneration = 0;  // of t_route's table
    uint32_t busy = 1;  // the depth, plus 1 while `raised` is empty
    bool servicing = false;
    RaisedLines raised;  // changed through raise, takeRaised and clearRaised only

    static size_t slotOf(uint64_t address) { return (address >> 5) % kRouteSlots; }
    uint32_t depth() const { return busy - (raised.empty() ? 1 : 0); }
    bool raise(uint32_t vector) {
        const bool none = raised.empty();
        bool added = raised.add(vector);
        if (none && !raised.empty()) --busy;
        return added;
    }
    uint32_t takeRaised() {
        uint32_t vector = raised.take();
        if (raised.empty()) ++busy;
        return vector;
    }
    void clearRaised() {
        if (!raised.empty()) ++busy;
        raised.clear();
    }
};
constinit thread_local ThreadPorts t_ports;

// Each thread looks ports up in its own copy of the table, taken again when the table
// changed: a driver's accesses come in long runs to the few ranges of its cards, from many
// threads at once, and a shared lock per access would serialise every card. The main
// thread's copy is destroyed at exit before the kernel's exit handler removes the cards,
// whose last accesses then look in the shared table under the lock.
thread_local bool t_routeGone = false;
struct RouteCache {
    std::shared_ptr<const RangeTable> table;
    ~RouteCache() { t_routeGone = true; }
};
thread_local RouteCache t_route;

PortSpace& Ports() { return detail::KernelState<PortSpace>(); }

// The range starting last at or below `address`, when the access lies inside it: a machine of
// eight cards has sixteen ranges, looked up on every access.
const Range* Find(const RangeTable& table, uint64_t address, int width) {
    auto after =
        std::upper_bound(table.begin(), table.end(), address, [](uint64_t a, const Range& r) { return a < r.base; });
    if (after == table.begin()) return nullptr;
    const Range& r = *std::prev(after);
    return address - r.base + width <= r.length ? &r : nullptr;
}

[[noreturn, gnu::cold, gnu::noinline]] void OutsideEveryRange(uint64_t address, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(address));
    KernelCheckFailed("port access outside every device's range: " + std::to_string(width) + " bytes at 0x" + text);
}

// An access outside the range in its slot, or after the table changed: the thread's copy of
// the table (taken again when it is out of date) is searched and the range found put in the
// slot. Fails the run when none holds the access.
void RouteMiss(ThreadPorts& t, RecentRange& slot, uint64_t address, int width) {
    PortSpace& p = Ports();
    if (t_routeGone) {
        std::lock_guard lock(p.mutex);
        const Range* found = Find(*p.table, address, width);
        if (!found) OutsideEveryRange(address, width);
        slot = {found->base, found->length, g_portGeneration.load(std::memory_order_relaxed), found->handler};
        return;
    }
    RouteCache& cache = t_route;
    if (t.tableGeneration != g_portGeneration.load(std::memory_order_acquire)) {
        std::lock_guard lock(p.mutex);
        cache.table = p.table;
        t.tableGeneration = g_portGeneration.load(std::memory_order_relaxed);
    }
    const Range* found = Find(*cache.table, address, width);
    if (!found) OutsideEveryRange(address, width);
    slot = {found->base, found->length, t.tableGeneration, found->handler};
}

// After an access or a synchronized routine that leaves the thread inside none with lines
// raised: those are serviced on this thread, unless they wait for a service under way. Hands
// back the access's result, so that an access ends in a jump here and keeps nothing across it.
[[gnu::noinline]] uint32_t AccessEnded(uint32_t result) {
    if (!t_ports.servicing) DeliverRaised();
    return result;
}

// Inside a port access or a synchronized routine a line raised waits for its end. Drivers'
// accesses and routines do not throw.
[[gnu::always_inline]] inline void EnterAccess(ThreadPorts& t) { ++t.busy; }
// True when the thread is inside none now and lines wait.
[[gnu::always_inline]] inline bool LeaveAccess(ThreadPorts& t) { return --t.busy == 0; }

// The access on the range in its slot, the thread inside it while the range's side runs.
template <class Access>
[[gnu::always_inline]] inline uint32_t Run(ThreadPorts& t, const RecentRange& r, uint64_t address, Access access) {
    EnterAccess(t);
    uint32_t result = access(r.handler, static_cast<uint32_t>(address - r.base));
    if (LeaveAccess(t)) [[unlikely]]
        return AccessEnded(result);
    return result;
}

// An access that misses its slot: the slot is filled first (or the run fails). Out of line, so
// that an access that hits keeps nothing but the thread-local across the range's side.
template <int Width, class Access>
[[gnu::noinline]] auto RunMissed(uint64_t address, Access access) {
    ThreadPorts& t = t_ports;
    RecentRange& slot = t.slots[ThreadPorts::slotOf(address)];
    RouteMiss(t, slot, address, Width);
    return Run(t, slot, address, access);
}

// The access of [port, port + Width) on the range that holds it: the range in its slot in a
// handful of instructions.
template <int Width, class Access>
[[gnu::always_inline]] inline auto Routed(const void* port, Access access) {
    auto address = reinterpret_cast<uintptr_t>(port);
    ThreadPorts& t = t_ports;
    const RecentRange& slot = t.slots[ThreadPorts::slotOf(address)];
    if (slot.generation != g_portGeneration.load(std::memory_order_acquire) || !slot.holds(address, Width))
        [[unlikely]]
        return RunMissed<Width>(address, access);
    return Run(t, slot, address, access);
}

template <class T>
[[gnu::always_inline]] inline T ReadPort(const T* port) {
    return static_cast<T>(Routed<sizeof(T)>(port, [](const PortHandler& h, uint32_t offset) {
        return h.read(h.context, h.tag, offset, sizeof(T));
    }));
}

template <class T>
[[gnu::always_inline]] inline void WritePort(T* port, T value) {
    Routed<sizeof(T)>(port, [value](const PortHandler& h, uint32_t offset) {
        h.write(h.context, h.tag, offset, sizeof(T), value);
        return 0u;
    });
}

// ---- Interrupt lines and objects ------------------------------------------------------------

// A line's state is under its own lock, so cards on different lines never wait for each other;
// the connections change only under both the line's lock and its service lock, so a service
// call reads them under the service lock alone. A cache line each at least, so that cards on
// neighbouring vectors do not take each other's line with their locks.
struct alignas(64) Line {
    YieldLock mutex;  // held for a few steps, never across a routine
    std::vector<KINTERRUPT*> connections;
    bool asserted = false;
    bool edge = false;          // a rising edge not yet serviced (latched lines)
    int busyCalls = 0;          // calls in a row that left a level line asserted
    YieldLock service;          // held while a vector's routines or a synchronized routine run
    uint64_t serviceCalls = 0;  // under the service lock
};

// Vectors are bytes, as on the processor: a line per vector, never freed.
constexpr uint32_t kVectors = 256;

// The lines, constant-initialised and never destroyed (the kernel's threads and its shutdown at
// exit use them after the other statics are gone): every edge, delivery and synchronized
// routine reaches its line without a first-use check.
union LineTable {
    constexpr LineTable() : lines{} {}
    ~LineTable() {}
    std::array<Line, kVectors> lines;
};
constinit LineTable g_lines;

struct Interrupts {
    std::mutex mutex;  // the interrupt thread, its work and the failing connections
    std::condition_variable work;
    std::set<uint32_t> waiting;  // vectors handed to the interrupt thread
    std::thread thread;
    bool stop = false;
    std::set<uint32_t> failing;  // vectors whose connections fail; kAnyVector: all
};

Interrupts& Irq() { return detail::KernelState<Interrupts>(); }

[[noreturn, gnu::cold, gnu::noinline]] void VectorOutOfRange(uint32_t vector) {
    KernelCheckFailed("interrupt vector " + std::to_string(vector) + " out of range");
}

Line& LineOf(uint32_t vector) {
    if (vector >= kVectors) [[unlikely]]
        VectorOutOfRange(vector);
    return g_lines.lines[vector];
}

// Hands the vector to the interrupt thread, which looks at it when it is free.
void WakeInterruptThread(uint32_t vector) {
    Interrupts& s = Irq();
    {
        std::lock_guard lock(s.mutex);
        s.waiting.insert(vector);
    }
    s.work.notify_one();
}

struct HardwareReports {
    std::mutex mutex;
    std::vector<DetectedDeviceReport> reports;
    bool failTranslation = false;
};

HardwareReports& Reports() { return detail::KernelState<HardwareReports>(); }

}  // namespace

struct KINTERRUPT {
    PKSERVICE_ROUTINE routine;
    void* context;
    uint32_t vector;
    KIRQL irql;
    KINTERRUPT_MODE mode;
    bool shared;
};

namespace {

bool Due(const Line& line) {  // under the line's lock
    if (line.connections.empty()) return false;
    return line.connections.front()->mode == LevelSensitive ? line.asserted : line.edge;
}

KIRQL DeviceLevel(KIRQL irql) { return std::max<KIRQL>(irql, DISPATCH_LEVEL + 1); }

// One call of a vector's routines at its level, under its service lock (held by the caller).
// A disconnect that came first has removed its object, one that comes later waits for this
// call to end before it frees the object. Returns whether the line is level-sensitive and
// whether a routine claimed.
std::pair<bool, bool> ServiceVector(Line& line) {
    const std::vector<KINTERRUPT*>& connections = line.connections;
    if (connections.empty()) return {false, false};
    ++line.serviceCalls;
    bool level = connections.front()->mode == LevelSensitive, claimed = false;
    int locksHeld = KeSpinLocksHeld();
    KIRQL old;
    KeRaiseIrql(DeviceLevel(connections.front()->irql), &old);
    for (KINTERRUPT* i : connections)
        if ((claimed = i->routine(i, i->context))) break;
    if (KeSpinLocksHeld() != locksHeld) KernelCheckFailed("an interrupt routine returned holding a spin lock");
    KeLowerIrql(old);
    return {level, claimed};
}

// After a call, under the line's lock: a level line that its routines left asserted counts
// towards the storm check.
void CountBusyCall(Line& line, bool level, bool claimed, uint32_t vector) {
    if (level && line.asserted) {
        if (++line.busyCalls >= kInterruptStormCalls)
            KernelCheckFailed("interrupt storm: level line " + std::to_string(vector) + " still asserted after " +
                              std::to_string(line.busyCalls) + " calls (" +
                              (claimed ? "claimed without being cleared" : "unclaimed") + ")");
    } else {
        line.busyCalls = 0;
    }
}

// Services, on this thread, the lines its accesses raised while they are due; a line whose
// level this thread's IRQL masks, or that another thread is servicing, is handed to the
// interrupt thread.
void DeliverRaised() {
    ThreadPorts& t = t_ports;
    while (!t.raised.empty()) {
        uint32_t vector = t.takeRaised();
        Line& line = LineOf(vector);
        {
            std::lock_guard lock(line.mutex);
            if (!Due(line)) continue;
            bool masked = KeGetCurrentIrql() >= DeviceLevel(line.connections.front()->irql);
            if (masked || !line.service.try_lock()) {
                WakeInterruptThread(vector);
                continue;
            }
            line.edge = false;
        }
        std::lock_guard serviceLock(line.service, std::adopt_lock);
        t.servicing = true;
        auto [level, claimed] = ServiceVector(line);
        t.servicing = false;
        std::lock_guard lock(line.mutex);
        CountBusyCall(line, level, claimed, vector);
        // Still due (a level line left asserted, a new edge): once more.
        if (Due(line) && !t.raise(vector)) WakeInterruptThread(vector);
    }
}

void InterruptThreadMain() {
    Interrupts& s = Irq();
    t_ports.servicing = true;  // lines raised by its routines' accesses wait for this thread
    for (;;) {
        uint32_t vector;
        {
            std::unique_lock lock(s.mutex);
            s.work.wait(lock, [&] { return !s.waiting.empty() || s.stop; });
            if (s.stop) return;
            vector = *s.waiting.begin();
            s.waiting.erase(s.waiting.begin());
        }
        Line& line = g_lines.lines[vector];
        std::lock_guard serviceLock(line.service);
        {
            std::lock_guard lock(line.mutex);
            if (!Due(line)) continue;
            line.edge = false;
        }
        auto [level, claimed] = ServiceVector(line);
        t_ports.clearRaised();
        std::lock_guard lock(line.mutex);
        CountBusyCall(line, level, claimed, vector);
        if (Due(line)) WakeInterruptThread(vector);
    }
}

}  // namespace

uint8_t READ_PORT_UCHAR(uint8_t* port) { return ReadPort(port); }
uint16_t READ_PORT_USHORT(uint16_t* port) { return ReadPort(port); }
uint32_t READ_PORT_ULONG(uint32_t* port) { return ReadPort(port); }
void WRITE_PORT_UCHAR(uint8_t* port, uint8_t value) { WritePort(port, value); }
void WRITE_PORT_USHORT(uint16_t* port, uint16_t value) { WritePort(port, value); }
void WRITE_PORT_ULONG(uint32_t* port, uint32_t value) { WritePort(port, value); }

int RegisterPortRange(uint64_t base, uint32_t length, const PortHandler& handler) {
    PortSpace& p = Ports();
    std::lock_guard lock(p.mutex);
    for (const auto& [id, r] : p.ranges)
        if (base < r.base + r.length && r.base < base + length) KernelCheckFailed("port ranges overlap");
    int id = p.nextId++;
    p.ranges[id] = {base, length, handler};
    p.publish();
    return id;
}

void UnregisterPortRange(int id) {
    PortSpace& p = Ports();
    std::lock_guard lock(p.mutex);
    p.ranges.erase(id);
    p.publish();
}

NTSTATUS IoConnectInterrupt(KINTERRUPT** interruptObject, PKSERVICE_ROUTINE serviceRoutine, void* serviceContext,
                            KSPIN_LOCK*, uint32_t vector, KIRQL, KIRQL synchronizeIrql, KINTERRUPT_MODE interruptMode,
                            bool shareVector, uint64_t, bool) {
    detail::CheckMayBlock("IoConnectInterrupt");
    Interrupts& s = Irq();
    Line& line = LineOf(vector);
    {
        std::lock_guard threadLock(s.mutex);
        if (s.failing.count(kAnyVector) || s.failing.count(vector)) return STATUS_INSUFFICIENT_RESOURCES;
        if (!s.thread.joinable()) {
            s.stop = false;
            s.thread = std::thread(InterruptThreadMain);
        }
    }
    {
        std::lock_guard serviceLock(line.service);
        std::lock_guard lock(line.mutex);
        bool taken = !line.connections.empty() && (!shareVector || !line.connections.front()->shared ||
                                                   line.connections.front()->mode != interruptMode);
        if (taken) return STATUS_INSUFFICIENT_RESOURCES;
        auto* i = new KINTERRUPT{serviceRoutine, serviceContext, vector, synchronizeIrql, interruptMode, shareVector};
        line.connections.push_back(i);
        line.edge = false;
        *interruptObject = i;
    }
    WakeInterruptThread(vector);  // a level line asserted already
    return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(KINTERRUPT* interruptObject) {
    detail::CheckMayBlock("IoDisconnectInterrupt");
    Line& line = LineOf(interruptObject->vector);
    {
        std::lock_guard serviceLock(line.service);  // a call already under way ends first
        std::lock_guard lock(line.mutex);
        auto it = std::find(line.connections.begin(), line.connections.end(), interruptObject);
        if (it == line.connections.end()) KernelCheckFailed("disconnecting an interrupt that is not connected");
        line.connections.erase(it);
    }
    delete interruptObject;
}

bool KeSynchronizeExecution(KINTERRUPT* interrupt, PKSYNCHRONIZE_ROUTINE synchronizeRoutine, void* synchronizeContext) {
    Line& line = LineOf(interrupt->vector);
    ThreadPorts& t = t_ports;
    bool result;
    {
        std::lock_guard serviceLock(line.service);
        EnterAccess(t);
        KIRQL old;
        KeRaiseIrql(DeviceLevel(interrupt->irql), &old);
        result = synchronizeRoutine(synchronizeContext);
        KeLowerIrql(old);
    }
    if (LeaveAccess(t)) AccessEnded(0);  // once the service lock is given back
    return result;
}

void SetInterruptLine(uint32_t vector, bool asserted) {
    Line& line = LineOf(vector);
    {
        std::lock_guard lock(line.mutex);
        if (asserted && !line.asserted && !line.connections.empty()) line.edge = true;
        if (!asserted) line.busyCalls = 0;
        line.asserted = asserted;
        // Raised by a driver's port access: that thread services it once the access (or the
        // synchronized routine) is over, unless its level then masks the line, when the
        // interrupt thread is woken for it.
        if (!Due(line)) return;  // nothing for the interrupt thread: it sleeps on
        if (ThreadPorts& t = t_ports; t.depth() > 0 && t.raise(vector)) return;
    }
    WakeInterruptThread(vector);
}

void SetInterruptConnectFailure(bool fail, uint32_t vector) {
    std::lock_guard lock(Irq().mutex);
    if (fail)
        Irq().failing.insert(vector);
    else
        Irq().failing.erase(vector);
}

uint64_t InterruptServiceCalls() {
    uint64_t calls = 0;
    for (Line& line : g_lines.lines) {
        std::lock_guard lock(line.service);
        calls += line.serviceCalls;
    }
    return calls;
}

bool HalTranslateBusAddress(INTERFACE_TYPE, uint32_t, uint64_t busAddress, uint32_t* addressSpace,
                            uint64_t* translatedAddress) {
    std::lock_guard lock(Reports().mutex);
    if (Reports().failTranslation) return false;
    *addressSpace = 1;
    *translatedAddress = busAddress;
    return true;
}

void SetBusTranslationFailure(bool fail) {
    std::lock_guard lock(Reports().mutex);
    Reports().failTranslation = fail;
}

NTSTATUS IoReportDetectedDevice(DRIVER_OBJECT*, INTERFACE_TYPE legacyBusType, int32_t busNumber, int32_t slotNumber,
                                CM_RESOURCE_LIST* resourceList, IO_RESOURCE_REQUIREMENTS_LIST*, bool,
                                DEVICE_OBJECT** deviceObject) {
    detail::CheckMayBlock("IoReportDetectedDevice");
    DetectedDeviceReport report{legacyBusType, busNumber, slotNumber, {}};
    if (resourceList && resourceList->Count > 0) {
        const CM_PARTIAL_RESOURCE_LIST& partial = resourceList->List[0].PartialResourceList;
        report.resources.assign(partial.PartialDescriptors, partial.PartialDescriptors + partial.Count);
    }
    std::lock_guard lock(Reports().mutex);
    Reports().reports.push_back(std::move(report));
    if (deviceObject) *deviceObject = nullptr;
    return STATUS_SUCCESS;
}

std::vector<DetectedDeviceReport> DetectedDeviceReports() {
    std::lock_guard lock(Reports().mutex);
    return Reports().reports;
}

void ResetHardwareServices() {
    Interrupts& s = Irq();
    {
        std::lock_guard lock(s.mutex);
        s.stop = true;
    }
    s.work.notify_all();
    if (s.thread.joinable()) s.thread.join();
    for (Line& line : g_lines.lines) {
        std::lock_guard lock(line.mutex);
        for (KINTERRUPT* i : line.connections) delete i;
        line.connections.clear();
        line.asserted = line.edge = false;
        line.busyCalls = 0;
    }
    for (Line& line : g_lines.lines) {
        std::lock_guard lock(line.service);
        line.serviceCalls = 0;
    }
    {
        std::lock_guard lock(s.mutex);
        s.waiting.clear();
        s.failing.clear();
        s.stop = false;
    }
    std::lock_guard lock(Reports().mutex);
    Reports().reports.clear();
    Reports().failTranslation = false;
}

}  // namespace nt
