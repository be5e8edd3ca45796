// The simulated device gives meaning to registers at the catalogue's addresses; a register moved
// in one place and not the other would make the programs read the wrong thing.
#include <gtest/gtest.h>

#include <string>

#include "device/tests/model_holder_for.h"
#include "sim/device/profile.h"

namespace {

// Device locations the simulation reads back that are not registers of the catalogue.
bool IsPlainDeviceByte(const std::string& name) { return name == "ADDR7"; }

TEST(SimulatedRegisters, LieWhereTheCatalogueHasThem) {
    for (const zsim::Profile& profile : zsim::allProfiles()) {
        const int32_t typeWord = static_cast<int32_t>(profile.model) | (profile.subType << 24);
        CModelHolder holder = Holder(typeWord);
        for (const zsim::RegisterMeaning& reg : profile.registers) {
            if (IsPlainDeviceByte(reg.name)) continue;
            SCOPED_TRACE(profile.name + " " + reg.name);
            const std::wstring name(reg.name, reg.name + std::char_traits<char>::length(reg.name));
            const RegEntry* entry = holder.Model()->FindRegister(name);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->address, reg.address);
            EXPECT_EQ(entry->width, static_cast<uint32_t>(reg.width));
        }
    }
}

}  // namespace
