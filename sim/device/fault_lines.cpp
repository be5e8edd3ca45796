/*
 * Holds the fault lines in the order added and, after each change, publishes a mask of their
 * kinds, so lookups can skip the list when a bit is clear.
 */
#include "sim/device/fault_lines.h"

namespace zsim {

void FaultLines::changed() {
    uint32_t kinds = m_gone ? kGone : 0;
    for (const Fault& f : m_lines) kinds |= bit(f.kind);
    m_kinds.store(kinds, std::memory_order_release);
}

void FaultLines::setGone(bool gone) {
    m_gone = gone;
    changed();
}

void FaultLines::add(const Fault& fault) {
    m_lines.push_back(fault);
    changed();
}

void FaultLines::clear(const std::string& name) {
    std::erase_if(m_lines, [&](const Fault& f) { return name == faultName(f.kind); });
    changed();
}

// The result points into m_lines, so a later add or clear can invalidate it.
const Fault* FaultLines::firstLine(FaultKind kind, const std::string* command) const {
    for (const Fault& f : m_lines)
        if (f.kind == kind && (!command || f.command.empty() || command->empty() || f.command == *command)) return &f;
    return nullptr;
}

}  // namespace zsim
