#include "sim/device/stored_images.h"

namespace zsim {

std::optional<std::vector<uint8_t>> StoredImages::load(const std::string& file, size_t limit,
                                                       const ImageCheck& check) const {
    StoredFile stored;
    try {
        stored = m_state.read(file, limit);
    } catch (const StateError&) {
        return std::nullopt;  // a folder that cannot be used is reported when the device is opened
    }
    if (stored.kind == StoredFile::Kind::Missing) return std::nullopt;
    std::string problem = stored.kind == StoredFile::Kind::Whole ? check(stored.bytes) : stored.problem;
    if (problem.empty()) return std::move(stored.bytes);
    if (!m_state.keepAside(file, problem)) m_leftAlone.insert(file);
    return std::nullopt;
}

// A refused write (folder missing, disk full) leaves the old file whole; the caller reports it.
bool StoredImages::store(const std::string& name, const std::vector<uint8_t>& bytes) const {
    if (m_leftAlone.count(name)) return false;
    try {
        m_state.write(name, bytes);
        return true;
    } catch (const StateError&) {
        return false;
    }
}

}  // namespace zsim
