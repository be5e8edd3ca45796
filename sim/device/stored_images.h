// The images a device keeps in its state folder (EEPROM images, packets, flash slots): read
// back checked, and written whole. A stored image that is not what it must be is kept aside
// and reported, and one that could not be kept aside is never written over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "machine/state.h"

namespace zsim {

class StoredImages {
public:
    explicit StoredImages(const DeviceDesc& desc) : m_state(desc) {}

    // Gives what is wrong with an image, or nothing.
    using ImageCheck = std::function<std::string(const std::vector<uint8_t>&)>;
    // A stored image that `check` accepts; nothing when there is none (the caller starts a new
    // one), or when it was not sound.
    std::optional<std::vector<uint8_t>> load(const std::string& file, size_t limit, const ImageCheck& check) const;
    // False when the folder refused the write; the old file is then still whole.
    bool store(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    const StateFolder m_state;
    mutable std::set<std::string> m_leftAlone;  // not sound and could not be kept aside
};

}  // namespace zsim
