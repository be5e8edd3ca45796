#include "platform/nt/dma.h"

#include "platform/nt/internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nt {

namespace {

constexpr uint64_t kBusBase = 0x10000000;  // bus address of map register 0
constexpr uint32_t kRegisters = 4096;
constexpr uint64_t k4GB = 0x100000000ULL;

struct MapRegister {
    uint8_t* page = nullptr;      // the host page mapped; null: not mapped
    uint32_t from = 0, to = 0;    // the bytes of the page that the locked buffer covers
    uint32_t last = 0;            // the last register of the mapping that mapped this one
    std::vector<uint8_t> bounce;  // bounce mode: what the bus sees
};

// An adapter's register bases: first register → count. A driver holds one or two at a time, so
// a short list that keeps its room, where a tree allocates a node for every transfer.
class Bases {
public:
    const uint32_t* find(uint32_t first) const {
        for (const auto& [f, count] : m_list)
            if (f == first) return &count;
        return nullptr;
    }
    void set(uint32_t first, uint32_t count) {
        for (auto& [f, c] : m_list)
            if (f == first) {
                c = count;
                return;
            }
        m_list.emplace_back(first, count);
    }
    void erase(uint32_t first) {
        std::erase_if(m_list, [&](const auto& e) { return e.first == first; });
    }
    bool empty() const { return m_list.empty(); }
    uint32_t front() const { return m_list.front().first; }

private:
    std::vector<std::pair<uint32_t, uint32_t>> m_list;
};

// An adapter's own lock guards its register bases and what its registers map, so that devices
// mapping and flushing their transfers do not wait for each other; the registers' allocation,
// the adapters and the knobs are the DMA state's (taken first). Both are held for a few
// instructions a transfer (the allocation's scan skips whole allocations): word locks.
struct Adapter {
    DMA_ADAPTER head;
    WordLock mutex;
    IsaDmaChannel* channel = nullptr;  // an ISA adapter's system DMA channel; null: a bus master
    uint32_t offered = 0;
    // Set under the DMA state's lock; a grant that keeps nothing of the channel clears it alone.
    std::atomic<bool> channelHeld{false};
    std::optional<uint32_t> channelRegisters;  // first register kept with the channel
    Bases bases;                               // of this adapter
    bool bounced = false;                      // a register of its bases has a bounce page
};

struct DmaState {
    WordLock mutex;
    std::array<MapRegister, kRegisters> registers;
    // A bit for each allocated register: a free run is looked for a word at a time.
    std::array<uint64_t, kRegisters / 64> used{};
    std::vector<std::unique_ptr<Adapter>> adapters;
    DmaKnobs knobs;
    // The knobs a mapping and a flush read, kept beside the knobs for them.
    std::atomic<uint32_t> shortenTo{0};
    std::atomic<bool> above4GB{false}, bounce{false};

    void setKnobs(const DmaKnobs& k) {
        knobs = k;
        shortenTo.store(k.shortenTo);
        above4GB.store(k.above4GB);
        bounce.store(k.bounce);
    }
};

[[gnu::always_inline]] inline DmaState& Dma() { return detail::KernelState<DmaState>(); }

Adapter* AdapterOf(DMA_ADAPTER* a) { return reinterpret_cast<Adapter*>(a); }
uint32_t FirstOf(void* base) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base) - 1); }
void* BaseOf(uint32_t first) { return reinterpret_cast<void*>(uintptr_t{first} + 1); }

// The first register in [from, to) whose bit is `set`; `to` when there is none.
uint32_t FindRegister(const DmaState& d, uint32_t from, uint32_t to, bool set) {
    while (from < to) {
        uint64_t word = (set ? d.used[from / 64] : ~d.used[from / 64]) & ~uint64_t{0} << (from % 64);
        if (word != 0) return std::min(to, from / 64 * 64 + static_cast<uint32_t>(std::countr_zero(word)));
        from = from / 64 * 64 + 64;
    }
    return to;
}

void MarkRegisters(DmaState& d, uint32_t first, uint32_t count, bool used) {
    for (uint32_t i = first, end = first + count; i < end;) {
        const uint32_t bits = std::min(end - i, 64 - i % 64);
        const uint64_t mask = ~uint64_t{0} >> (64 - bits) << (i % 64);  // bits is 1 to 64
        if (used)
            d.used[i / 64] |= mask;
        else
            d.used[i / 64] &= ~mask;
        i += bits;
    }
}

uint32_t CountOf(Adapter* a, void* base) {
    const uint32_t* count = a->bases.find(FirstOf(base));
    if (!count) KernelCheckFailed("map register base not allocated to this adapter");
    return *count;
}

// Under the DMA state's lock and the adapter's.
void ReleaseRegisters(DmaState& d, Adapter* a, uint32_t first) {
    const uint32_t count = CountOf(a, BaseOf(first));
    MarkRegisters(d, first, count, false);
    // A register without a page maps nothing, whatever else it holds; only an adapter that
    // mapped in bounce mode has bounce pages to give back.
    for (uint32_t i = first; i < first + count; ++i) d.registers[i].page = nullptr;
    if (a->bounced)
        for (uint32_t i = first; i < first + count; ++i)
            if (MapRegister& r = d.registers[i]; r.bounce.capacity() != 0) r.bounce = std::vector<uint8_t>();
    a->bases.erase(first);
    if (a->bases.empty()) a->bounced = false;
}

// Bus pages of [bus, bus + count) through the registers; the bus master's view.
class BusMemory : public HostMemory {
public:
    bool read(uint64_t bus, uint8_t* dst, size_t count) override { return access(bus, dst, count, false); }
    bool write(uint64_t bus, const uint8_t* src, size_t count) override {
        return access(bus, const_cast<uint8_t*>(src), count, true);
    }

    // Without a lock (here and in access): a driver maps and frees the registers of a
    // transfer only while its engine is stopped, and other transfers' registers are not these,
    // so the copy of one device never waits for another's.
    size_t direct(uint64_t bus, size_t count, uint8_t** bytes) override {
        const DmaState& d = Dma();
        *bytes = nullptr;
        if (bus < kBusBase) return 0;
        // Page by page from the first: a run goes on into the next page only from its start.
        size_t run = 0, in = (bus - kBusBase) % PAGE_SIZE;
        for (uint64_t index = (bus - kBusBase) / PAGE_SIZE; run < count && index < kRegisters; ++index, in = 0) {
            const MapRegister& r = d.registers[index];
            if (!r.page) break;
            if (r.bounce.empty()) {
                // One mapping's pages follow each other in host memory, whole but for its first
                // one's start and its last one's end: the run goes on to its last page at once.
                if (in < r.from || in >= r.to) break;
                uint8_t* at = r.page + in;
                if (run > 0 && at != *bytes + run) break;
                if (run == 0) *bytes = at;
                const MapRegister& last = d.registers[r.last];
                run += std::min<size_t>(count - run, last.page + last.to - at);
                if (last.to < PAGE_SIZE) break;
                index = r.last;
                continue;
            }
            // Bounce mode: the whole bounce page.
            uint8_t* at = const_cast<uint8_t*>(r.bounce.data()) + in;
            if (run > 0 && at != *bytes + run) break;
            if (run == 0) *bytes = at;
            run += std::min(count - run, PAGE_SIZE - in);
        }
        return run;
    }

private:
    static bool access(uint64_t bus, uint8_t* data, size_t count, bool write) {
        DmaState& d = Dma();
        bool first = true;
        while (count) {
            uint64_t index = bus >= kBusBase ? (bus - kBusBase) / PAGE_SIZE : kRegisters;
            MapRegister* r = index < kRegisters ? &d.registers[index] : nullptr;
            if (!r || !r->page) {
                // A dword read may run up to 3 bytes past the last mapped page: it reads zeros.
                if (!write && !first && count < 4) {
                    std::memset(data, 0, count);
                    return true;
                }
                return false;
            }
            size_t in = (bus - kBusBase) % PAGE_SIZE;
            size_t n = std::min<size_t>(count, PAGE_SIZE - in);
            if (!r->bounce.empty()) {
                uint8_t* target = r->bounce.data() + in;
                if (write)
                    std::memcpy(target, data, n);
                else
                    std::memcpy(data, target, n);
            } else {
                // Only the buffer's own bytes of the page are touched: a dword read past its
                // end sees zeros, a write there is dropped.
                size_t lo = std::clamp<size_t>(r->from, in, in + n), hi = std::clamp<size_t>(r->to, lo, in + n);
                if (write) {
                    std::memcpy(r->page + lo, data + (lo - in), hi - lo);
                } else {
                    std::memset(data, 0, n);
                    std::memcpy(data + (lo - in), r->page + lo, hi - lo);
                }
            }
            bus += n, data += n, count -= n;
            first = false;
        }
        return true;
    }
};

BusMemory& Memory() { return detail::KernelState<BusMemory>(); }

std::array<std::unique_ptr<IsaDmaChannel>, 8>& Channels() {
    using Array = std::array<std::unique_ptr<IsaDmaChannel>, 8>;
    // Never destroyed: the kernel's threads and its shutdown at exit use it after other statics are gone.
    static Array& c = *new Array([] {
        Array all;
        for (int i = 0; i < 8; ++i) {
            all[i] = std::make_unique<IsaDmaChannel>(i);
            all[i]->setHostMemory(&Memory());
        }
        return all;
    }());
    return c;
}

void PutDmaAdapterOp(DMA_ADAPTER* adapter) {
    DmaState& d = Dma();
    std::lock_guard lock(d.mutex);
    Adapter* a = AdapterOf(adapter);
    {
        std::lock_guard own(a->mutex);
        while (!a->bases.empty()) ReleaseRegisters(d, a, a->bases.front());
    }
    std::erase_if(d.adapters, [&](const auto& p) { return p.get() == a; });
}

NTSTATUS AllocateAdapterChannelOp(DMA_ADAPTER* adapter, DEVICE_OBJECT* device, uint32_t count, PDRIVER_CONTROL routine,
                                  void* context) {
    DmaState& d = Dma();
    Adapter* a = AdapterOf(adapter);
    uint32_t first = 0;
    std::function<void()> beforeGrant;
    {
        std::lock_guard lock(d.mutex);
        if (count == 0 || count > a->offered || a->channelHeld.load(std::memory_order_relaxed))
            return STATUS_INSUFFICIENT_RESOURCES;
        // The lowest free run of `count` registers: from each free register, the first
        // allocated one within `count` after it, if any, is where the next free one is looked for.
        for (;;) {
            first = FindRegister(d, first, kRegisters, false);
            if (kRegisters - first < count) return STATUS_INSUFFICIENT_RESOURCES;
            const uint32_t taken = FindRegister(d, first, first + count, true);
            if (taken == first + count) break;
            first = taken;
        }
        MarkRegisters(d, first, count, true);
        {
            std::lock_guard own(a->mutex);
            a->bases.set(first, count);
        }
        a->channelHeld.store(true, std::memory_order_relaxed);
        if (d.knobs.beforeGrant) beforeGrant = d.knobs.beforeGrant;  // copied only when a test set it
    }
    if (beforeGrant) beforeGrant();
    KIRQL old;
    KeRaiseIrql(std::max(KeGetCurrentIrql(), DISPATCH_LEVEL), &old);
    IO_ALLOCATION_ACTION action = routine(device, nullptr, BaseOf(first), context);
    KeLowerIrql(old);
    if (action == DeallocateObjectKeepRegisters) {
        a->channelHeld.store(false, std::memory_order_release);
        return STATUS_SUCCESS;
    }
    std::lock_guard lock(d.mutex);
    if (action == KeepObject) {
        a->channelRegisters = first;
        return STATUS_SUCCESS;
    }
    a->channelHeld.store(false, std::memory_order_relaxed);
    if (action == DeallocateObject) {
        std::lock_guard own(a->mutex);
        ReleaseRegisters(d, a, first);
    }
    return STATUS_SUCCESS;
}

uint64_t MapTransferOp(DMA_ADAPTER* adapter, MDL* mdl, void* base, void* currentVa, uint32_t* length,
                       bool writeToDevice) {
    DmaState& d = Dma();
    Adapter* a = AdapterOf(adapter);
    uint64_t logical;
    uint32_t n;
    {
        std::lock_guard own(a->mutex);
        uint32_t first = FirstOf(base), count = CountOf(a, base);
        auto* start = static_cast<uint8_t*>(MmGetMdlVirtualAddress(mdl));
        auto* va = static_cast<uint8_t*>(currentVa);
        if (va < start || va >= start + MmGetMdlByteCount(mdl))
            KernelCheckFailed("MapTransfer outside the descriptor list's range");
        uint32_t in = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va) % PAGE_SIZE);
        n = std::min<uint64_t>(*length, static_cast<uint64_t>(start + MmGetMdlByteCount(mdl) - va));
        n = std::min<uint32_t>(n, count * PAGE_SIZE - in);
        if (const uint32_t shortenTo = d.shortenTo.load()) n = std::min(n, shortenTo);
        uint8_t* page = va - in;
        uint8_t* end = start + MmGetMdlByteCount(mdl);
        const bool bounce = d.bounce.load();
        a->bounced |= bounce;
        // The pages in between lie whole in the buffer: only the first can start after its
        // page's start, only the last end before its page's end.
        const uint32_t pages = (in + n + PAGE_SIZE - 1) / PAGE_SIZE, last = first + pages - 1;
        uint8_t* at = page;
        for (MapRegister *r = &d.registers[first], *stop = r + pages; r != stop; ++r, at += PAGE_SIZE) {
            r->page = at;
            r->from = 0;
            r->to = PAGE_SIZE;
            r->last = last;
        }
        for (uint32_t k = 0; bounce && k < pages; ++k) {
            MapRegister& r = d.registers[first + k];
            r.bounce.assign(PAGE_SIZE, 0);
            if (writeToDevice) {
                // Only the transfer's own bytes of the page are copied: the rest is not ours.
                uint32_t from = k == 0 ? in : 0, to = std::min<uint32_t>(PAGE_SIZE, in + n - k * PAGE_SIZE);
                std::memcpy(r.bounce.data() + from, r.page + from, to - from);
            }
        }
        if (pages > 0) {
            MapRegister &head = d.registers[first], &tail = d.registers[last];
            head.from = static_cast<uint32_t>(std::max(head.page, start) - head.page);
            tail.to = static_cast<uint32_t>(std::min(tail.page + PAGE_SIZE, end) - tail.page);
        }
        *length = n;
        logical = kBusBase + uint64_t{first} * PAGE_SIZE + in;
    }
    if (a->channel) a->channel->program(logical, n, !writeToDevice);
    return d.above4GB.load() ? logical + k4GB : logical;
}

bool FlushAdapterBuffersOp(DMA_ADAPTER* adapter, MDL*, void* base, void* currentVa, uint32_t length,
                           bool writeToDevice) {
    DmaState& d = Dma();
    Adapter* a = AdapterOf(adapter);
    if (a->channel) a->channel->mask();
    std::lock_guard own(a->mutex);
    uint32_t first = FirstOf(base), count = CountOf(a, base);
    if (writeToDevice || !a->bounced) return true;  // nothing to copy back from bounce pages
    uint32_t in = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(currentVa) % PAGE_SIZE);
    for (uint32_t k = 0; k < count && k * PAGE_SIZE < in + length; ++k) {
        MapRegister& r = d.registers[first + k];
        if (r.bounce.empty() || !r.page) continue;
        uint32_t from = k == 0 ? in : 0, to = std::min<uint32_t>(PAGE_SIZE, in + length - k * PAGE_SIZE);
        std::memcpy(r.page + from, r.bounce.data() + from, to - from);
    }
    return true;
}

void FreeAdapterChannelOp(DMA_ADAPTER* adapter) {
    Adapter* a = AdapterOf(adapter);
    if (a->channel) a->channel->mask();
    DmaState& d = Dma();
    std::lock_guard lock(d.mutex);
    // The map registers granted with a kept channel go with it.
    {
        std::lock_guard own(a->mutex);
        if (a->channelRegisters && a->bases.find(*a->channelRegisters)) ReleaseRegisters(d, a, *a->channelRegisters);
    }
    a->channelRegisters.reset();
    a->channelHeld.store(false, std::memory_order_relaxed);
}

void FreeMapRegistersOp(DMA_ADAPTER* adapter, void* base, uint32_t count) {
    DmaState& d = Dma();
    std::lock_guard lock(d.mutex);
    Adapter* a = AdapterOf(adapter);
    std::lock_guard own(a->mutex);
    if (CountOf(a, base) != count) KernelCheckFailed("FreeMapRegisters with another count than allocated");
    ReleaseRegisters(d, a, FirstOf(base));
}

uint32_t ReadDmaCounterOp(DMA_ADAPTER* adapter) {
    Adapter* a = AdapterOf(adapter);
    return a->channel ? a->channel->residual() : 0;
}

DMA_OPERATIONS g_operations{PutDmaAdapterOp,      AllocateAdapterChannelOp, FlushAdapterBuffersOp,
                            FreeAdapterChannelOp, FreeMapRegistersOp,       MapTransferOp,
                            ReadDmaCounterOp};

}  // namespace

DMA_ADAPTER* IoGetDmaAdapter(DEVICE_OBJECT*, DEVICE_DESCRIPTION* description, uint32_t* numberOfMapRegisters) {
    DmaState& d = Dma();
    std::lock_guard lock(d.mutex);
    if (d.knobs.refuseAdapters || description->Version > DEVICE_DESCRIPTION_VERSION1) return nullptr;
    bool isa = !description->Master;
    if (isa && description->DmaChannel > 7) return nullptr;
    auto a = std::make_unique<Adapter>();
    a->head = {1, sizeof(DMA_ADAPTER), &g_operations};
    if (isa) a->channel = &SystemDmaChannel(static_cast<int>(description->DmaChannel));
    a->offered = std::min(d.knobs.mapRegisters, description->MaximumLength / PAGE_SIZE + 1);
    *numberOfMapRegisters = a->offered;
    d.adapters.push_back(std::move(a));
    return &d.adapters.back()->head;
}

void SetDmaKnobs(const DmaKnobs& knobs) {
    std::lock_guard lock(Dma().mutex);
    Dma().setKnobs(knobs);
}

DmaKnobs GetDmaKnobs() {
    std::lock_guard lock(Dma().mutex);
    return Dma().knobs;
}

HostMemory& DmaBusMemory() { return Memory(); }

IsaDmaChannel& SystemDmaChannel(int channel) { return *Channels().at(channel); }

uint32_t MapRegistersOutstanding() {
    std::lock_guard lock(Dma().mutex);
    uint32_t n = 0;
    for (uint64_t word : Dma().used) n += static_cast<uint32_t>(std::popcount(word));
    return n;
}

uint32_t AdapterChannelsOutstanding() {
    std::lock_guard lock(Dma().mutex);
    return static_cast<uint32_t>(
        std::count_if(Dma().adapters.begin(), Dma().adapters.end(), [](const auto& a) { return a->channelHeld.load(std::memory_order_relaxed); }));
}

uint32_t DmaAdaptersOutstanding() {
    std::lock_guard lock(Dma().mutex);
    return static_cast<uint32_t>(Dma().adapters.size());
}

void ResetDma() {
    for (auto& c : Channels()) c->mask();  // a channel calls into the map registers: not under their lock
    DmaState& d = Dma();
    std::lock_guard lock(d.mutex);
    d.adapters.clear();
    d.registers.fill(MapRegister{});
    d.used.fill(0);
    d.setKnobs(DmaKnobs{});
}

}  // namespace nt
