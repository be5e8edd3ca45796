// The device's flash: sixteen slots, each an image and the name its header gives, kept in the
// state folder, and the ROM,F commands that read, program and clear them. A flash command
// answers with one result line (0, or a negative code); the image to program comes into user
// memory by TOZELK first, and a slot read lands there for TOHOST. Programming and clearing take
// platform time, and the interpreter waits for them. The LumoZelk-4 runs from the slot its
// rotary switch names, and RESET,I restarts it from another: it leaves its link meanwhile.
// Guarded by the device's lock, except gone().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/device/fault_lines.h"
#include "sim/device/interpreter.h"
#include "sim/device/profile.h"
#include "sim/device/stored_images.h"
#include "sim/device/timed_work.h"
#include "sim/device/transfers.h"

namespace zsim {

// Out-of-range slots and sizes throw std::out_of_range.
struct FlashSlot {
    std::string name;            // at most 19 printable characters
    std::vector<uint8_t> image;  // at most 4,000,000 bytes; empty for an empty slot
};

class Flash : public CommandSet {
public:
    static constexpr int kTrimSlot = 13;  // the BravaZelk-3A's ADC trim image

    // `resetInterface` is the device's interface reset, which a restart makes.
    Flash(const Profile& profile, FaultLines& faults, const StoredImages& store, Interpreter& io,
          Transfers& transfers, TimedWork& timed, std::function<void()> resetInterface);

    FlashSlot slot(int slot) const;
    bool writeSlot(int slot, const FlashSlot& content);  // false when the state folder refused it
    // Programming or clearing a slot is under way: the interpreter takes nothing more until its
    // result line is out.
    bool working() const { return m_working; }
    // Gone from its link for a restart; read without the lock.
    bool gone() const { return (m_faults.kinds() & FaultLines::kGone) != 0; }
    // An interface reset gives the work under way up, its result with it.
    void giveUp();
    // The restart-lost line went: a restart it held ends.
    void restartFaultCleared();

    // ROM,F other than V; INFO,W sets the switch byte of INFO,S,40, which switchWord gives.
    void rom(const Command& c);
    void setSwitchByte(const Command& c);
    int switchWord() const;

private:
    // A result now, or none when the work was started and answers later.
    std::optional<int> program(const std::string& command, uint32_t address, uint32_t length);
    std::optional<int> clear(const std::string& command, int slot);
    void work(const std::string& command, uint64_t micros, std::function<int()> job);
    int fault() const;
    bool storeSlot(int slot, const FlashSlot& content);
    void cmdReset(const Command& c);
    void endRestart();

    const Profile& m_profile;
    FaultLines& m_faults;  // where gone() is kept
    const StoredImages& m_store;
    Transfers& m_transfers;
    TimedWork& m_timed;
    const std::function<void()> m_resetInterface;

    bool m_working = false;
    uint64_t m_generation = 0;  // a reset drops the work under way
    // The LumoZelk-4's slot and switch byte (INFO,S,40).
    int m_runningSlot = 0;
    int m_switchByte = 0;
    int m_restartSlot = 0;       // where a restart under way comes back
    bool m_restartLost = false;  // it waits for the restart-lost fault to go
};

}  // namespace zsim
