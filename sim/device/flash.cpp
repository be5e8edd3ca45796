#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/clock/clock.h"
#include "sim/device/flash.h"

namespace zsim {

namespace {

constexpr int kFlashSlots = 16;
constexpr size_t kSlotNameSize = 20;  // the name field of a slot file, NUL-padded
constexpr size_t kMaxSlotImage = 4'000'000;
constexpr size_t kHeaderSearch = 32768;  // the header starts in the image's first bytes
constexpr size_t kHeaderSize = 36, kImageNameSize = 16;

// Result codes of the flash commands.
constexpr int kFlashDone = 0, kFlashBadImage = -1, kFlashBadHeader = -2, kFlashWrongId = -3, kFlashTooBig = -4,
              kFlashProgramFailed = -8, kFlashRunningSlot = -10;

// Platform time the flash takes: an erase, then the bytes; a clear is the erase alone.
constexpr uint64_t kEraseMicros = 150'000;
constexpr uint64_t kBytesPerMilli = 4096;
// A restart: the link goes after the delay the command gives, and comes back after this.
constexpr uint64_t kRestartMicros = 1'000'000;

std::string slotFile(int slot) {
    if (slot < 0 || slot >= kFlashSlots) throw std::out_of_range("flash slot " + std::to_string(slot));
    return "flash-slot" + std::to_string(slot) + ".bin";
}

// A slot file: a printable name NUL-padded to its field, then the image.
std::string slotProblem(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kSlotNameSize)
        return std::to_string(bytes.size()) + " bytes, the name field of a flash slot has " +
               std::to_string(kSlotNameSize);
    auto end = std::find(bytes.begin(), bytes.begin() + kSlotNameSize, 0);
    bool printable = std::all_of(bytes.begin(), end, [](uint8_t c) { return c >= ' ' && c <= '~'; });
    bool padded = end != bytes.begin() + kSlotNameSize &&
                  std::all_of(end, bytes.begin() + kSlotNameSize, [](uint8_t c) { return c == 0; });
    return printable && padded ? std::string() : std::string("the name field is not a NUL-padded name");
}

uint32_t wordAt(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

struct ImageHeader {
    int slot = 0;
    int type = 0;  // the firmware code of the models the image is for
    std::string name;
};

// The first place in the image's first 32 KiB, on a word boundary, that holds a whole header:
// a start word, the slot and its mark, the image type, a slot mask with the slot's bit, and a
// length whose words sum to 0 (or, without a length, a check word of 0) and a printable name.
std::optional<ImageHeader> findHeader(const uint8_t* image, size_t size) {
    static constexpr uint32_t kStartWords[] = {0xEB00002Eu, 0xEB00000Eu, 0xE1A00000u, 0x0000E01Eu};
    for (size_t at = 0; at + kHeaderSize <= std::min(size, kHeaderSearch); at += 4) {
        const uint8_t* h = image + at;
        int slot = h[4], type = h[7];
        if (std::find(std::begin(kStartWords), std::end(kStartWords), wordAt(h)) == std::end(kStartWords) ||
            slot >= 32 || h[5] != 0x55 || h[6] != 0xAA || type >= 7 || !(wordAt(h + 8) >> slot & 1))
            continue;
        uint32_t length = wordAt(h + 16);
        if (length == 0 || length > kMaxSlotImage) {
            if (wordAt(h + 12) != 0) continue;
        } else {
            if (length > size) continue;  // its sum cannot be checked
            uint32_t sum = 0;
            for (size_t w = 0; w < length / 4; ++w) sum += wordAt(image + 4 * w);
            if (sum != 0) continue;
        }
        if (!std::all_of(h + 20, h + kHeaderSize, [](uint8_t c) { return c >= 0x20 && c <= 0x7F; })) continue;
        const uint8_t* name = h + 20;
        size_t n = std::find_if(name, name + kImageNameSize, [](uint8_t c) { return c < 0x20 || c > 0x7E; }) - name;
        return ImageHeader{slot, type, std::string(reinterpret_cast<const char*>(name), n)};
    }
    return std::nullopt;
}

// The firmware code the images for this model carry (INFO,S,36 gives it plus 1 from the
// BravaZelk-3 on; the models before count from the BravaZelk's 0).
int firmwareCode(const Profile& p) {
    return p.firmwareReply ? p.firmwareReply - 1 : static_cast<int>(p.model) - static_cast<int>(Model::Brava1);
}

}  // namespace

Flash::Flash(const Profile& profile, FaultLines& faults, const StoredImages& store, Interpreter& io,
             Transfers& transfers, TimedWork& timed, std::function<void()> resetInterface)
    : CommandSet(io),
      m_profile(profile),
      m_faults(faults),
      m_store(store),
      m_transfers(transfers),
      m_timed(timed),
      m_resetInterface(std::move(resetInterface)),
      m_runningSlot(profile.switchRotary >> 8 & 0x0F),
      m_switchByte(profile.switchRotary & 0xFF) {
    io.define("RESET", [this](const Command& c) { cmdReset(c); });
}

FlashSlot Flash::slot(int slot) const {
    FlashSlot s;
    auto bytes = m_store.load(slotFile(slot), kSlotNameSize + kMaxSlotImage, slotProblem);
    if (!bytes) return s;
    s.name.assign(reinterpret_cast<const char*>(bytes->data()),
                  strnlen(reinterpret_cast<const char*>(bytes->data()), kSlotNameSize));
    s.image.assign(bytes->begin() + kSlotNameSize, bytes->end());
    return s;
}

bool Flash::storeSlot(int slot, const FlashSlot& content) {
    std::string file = slotFile(slot);
    if (content.name.size() >= kSlotNameSize || content.image.size() > kMaxSlotImage ||
        std::any_of(content.name.begin(), content.name.end(), [](char c) { return c < ' ' || c > '~'; }))
        throw std::out_of_range("flash slot name or image too long");
    std::vector<uint8_t> bytes(kSlotNameSize + content.image.size(), 0);
    std::copy(content.name.begin(), content.name.end(), bytes.begin());
    std::copy(content.image.begin(), content.image.end(), bytes.begin() + kSlotNameSize);
    return m_store.store(file, bytes);
}

bool Flash::writeSlot(int slot, const FlashSlot& content) { return storeSlot(slot, content); }

// A `flash-error` line makes the flash fail with its code once the command is found sound.
int Flash::fault() const {
    const Fault* f = m_faults.active(FaultKind::FlashError);
    return f ? f->code : kFlashDone;
}

void Flash::giveUp() {
    if (m_working) ++m_generation;
    m_working = false;
}

// The work ends after its time (a flash-busy line sets it), with the result line; meanwhile the
// interpreter takes nothing more. A reset gives the work up.
void Flash::work(const std::string& command, uint64_t micros, std::function<int()> job) {
    m_working = true;
    const Fault* busy = m_faults.active(FaultKind::FlashBusy);
    if (busy && busy->neverEnds) return;
    if (busy && busy->durationMs) micros = uint64_t{*busy->durationMs} * 1000;
    const uint64_t generation = m_generation;
    m_timed.afterLocked(micros, [this, command, generation, job = std::move(job)] {
        if (m_generation != generation || !m_working) return;
        int result = job();
        m_working = false;
        reply(command, std::to_string(result));
        m_io.process();
    });
}

// Programs the slot that the header of the image in user memory names.
std::optional<int> Flash::program(const std::string& command, uint32_t address, uint32_t length) {
    if (length == 0 || address > m_profile.memorySize || length > m_profile.memorySize - address) return kFlashBadImage;
    if (length > kMaxSlotImage) return kFlashTooBig;
    const uint8_t* image = m_transfers.memory() + address;
    std::optional<ImageHeader> header = findHeader(image, length);
    if (!header) return kFlashBadHeader;
    if (header->slot >= kFlashSlots) return kFlashBadImage;
    if (header->type != firmwareCode(m_profile)) return kFlashWrongId;
    if (m_profile.model == Model::Lumo4 && m_runningSlot == header->slot) return kFlashRunningSlot;
    if (int code = fault()) return code;
    FlashSlot content{header->name, std::vector<uint8_t>(image, image + length)};
    const int slot = header->slot;
    work(command, kEraseMicros + 1000 * (length / kBytesPerMilli), [this, slot, content = std::move(content)] {
        return storeSlot(slot, content) ? kFlashDone : kFlashProgramFailed;
    });
    return std::nullopt;
}

std::optional<int> Flash::clear(const std::string& command, int slot) {
    if (m_profile.model == Model::Lumo4 && m_runningSlot == slot) return kFlashRunningSlot;
    if (int code = fault()) return code;
    work(command, kEraseMicros, [this, slot] { return storeSlot(slot, {}) ? kFlashDone : kFlashProgramFailed; });
    return std::nullopt;
}

// RESET,I,slot,delay (LumoZelk-4): after the delay in ms the device restarts from that slot. It
// is gone from its link for the restart (a USB device unplugged, a card's device not ready)
// and comes back running from the slot, its interface reset and its loaded commands gone; with
// a restart-lost line it stays gone until the line is cleared.
void Flash::cmdReset(const Command& c) {
    if (m_profile.model != Model::Lumo4 || !paramIs(c, 0, "I")) return setError(err::kUnknownCommand, 0);
    int64_t slot, delay;
    if (!numberParam(c, 1, 0, kFlashSlots - 1, slot) || !numberParam(c, 2, 0, 10000, delay)) return;
    m_restartSlot = static_cast<int>(slot);
    m_timed.afterLocked(static_cast<uint64_t>(delay) * 1000, [this] {
        m_faults.setGone(true);
        m_resetInterface();
        m_io.unloadAll();
        if (m_faults.active(FaultKind::RestartLost)) {
            m_restartLost = true;
            return;
        }
        m_timed.afterLocked(kRestartMicros, [this] { endRestart(); });
    });
}

void Flash::restartFaultCleared() {
    if (m_restartLost) endRestart();
}

void Flash::endRestart() {
    m_restartLost = false;
    m_runningSlot = m_restartSlot;
    m_resetInterface();
    m_faults.setGone(false);
}

// INFO,W,n: the switch byte of INFO,S,40, as the firmware keeps it.
void Flash::setSwitchByte(const Command& c) {
    int64_t item;
    if (numberParam(c, 1, 0, 255, item)) m_switchByte = static_cast<int>(item);
}

// Bit 15 valid, bits 8 to 11 the rotary switch (the slot it runs from), bits 0 to 7 the switch.
int Flash::switchWord() const {
    return m_profile.switchRotary & 0x8000 ? 0x8000 | m_runningSlot << 8 | m_switchByte : m_profile.switchRotary;
}

// ROM,F,I,slot: "size name". ROM,F,R,slot,address: the slot's size, its image copied to user
// memory at the address (0 when it does not fit there). ROM,F,P,address,length: programs the
// image at the address into the slot its header names; ROM,F,C,slot clears a slot; both answer
// with the result. Models before the BravaZelk have no flash.
void Flash::rom(const Command& c) {
    if (static_cast<int>(m_profile.model) < static_cast<int>(Model::Brava1)) return setError(err::kUnknownCommand, 0);
    if (!paramIs(c, 0, "F")) return setError(err::kBadParameter, 1);
    int64_t slot, address, length;
    if (paramIs(c, 1, "I")) {
        if (!numberParam(c, 2, 0, kFlashSlots - 1, slot)) return;
        FlashSlot s = this->slot(static_cast<int>(slot));
        return reply(c.name, std::to_string(s.image.size()) + " " + s.name);
    }
    if (paramIs(c, 1, "R")) {
        if (!numberParam(c, 2, 0, kFlashSlots - 1, slot) || !numberParam(c, 3, 0, m_profile.memorySize, address))
            return;
        FlashSlot s = this->slot(static_cast<int>(slot));
        if (s.image.size() > m_profile.memorySize - static_cast<uint64_t>(address)) {
            setError(err::kBadParameter, 4);
            return reply(c.name, "0");
        }
        std::copy(s.image.begin(), s.image.end(), m_transfers.memory() + address);
        return reply(c.name, std::to_string(s.image.size()));
    }
    if (paramIs(c, 1, "P")) {
        if (!numberParam(c, 2, 0, UINT32_MAX, address) || !numberParam(c, 3, 0, UINT32_MAX, length)) return;
        std::optional<int> result = program(c.name, static_cast<uint32_t>(address), static_cast<uint32_t>(length));
        if (result) reply(c.name, std::to_string(*result));
        return;
    }
    if (paramIs(c, 1, "C")) {
        if (!numberParam(c, 2, 0, kFlashSlots - 1, slot)) return;
        std::optional<int> result = clear(c.name, static_cast<int>(slot));
        if (result) reply(c.name, std::to_string(*result));
        return;
    }
    setError(err::kBadParameter, 2);
}

}  // namespace zsim
