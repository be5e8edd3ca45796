// Boots a machine of simulated cards with zelkcard and talks to the device the way the library
// does: open, device-control requests, close.
#pragma once

#include "contract/zkioctl.h"
#include "driver/card/zelkcard.h"
#include "machine/boot/card_bus.h"
#include "platform/nt/nt.h"
#include "sim/card/card.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zcard::test {

struct Reply {
    nt::NTSTATUS status = 0;
    uint32_t returned = 0;
    std::vector<uint8_t> bytes;
    int16_t zk() const;  // the status word
    int32_t i32(uint32_t at) const;
    uint32_t u32(uint32_t at) const { return static_cast<uint32_t>(i32(at)); }
    int16_t i16(uint32_t at) const;
};

class CardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Boots one device (number 1 unless the registry says otherwise) on that card.
    void Boot(zsim::Connection connection, zsim::Model model = zsim::Model::Brava3,
              const std::map<std::string, uint32_t>& registry = {}, const std::vector<std::string>& faults = {});
    void BootMachine(const zsim::MachineDesc& machine);

    nt::FILE_OBJECT* Open(int number = 1);
    nt::NTSTATUS OpenStatus(int number = 1);
    Reply Control(uint32_t code, const void* input = nullptr, uint32_t inLength = 0,
                  uint32_t outLength = ZK_IO_REPLY_SIZE);
    void Close();

    zsim::Card& Card(int number = 1) { return *zmachine::CardOfDevice(number); }
    uint64_t Base(zsim::Connection connection, int number = 1) { return zmachine::CardPortBase(number, connection); }
    // Event-log message ids in order.
    std::vector<uint32_t> EventIds() const;
    // The dump words of the first entry with that id (empty when none).
    std::vector<uint32_t> DumpOf(uint32_t id) const;
    // From DPC level, what a reset does to the open device's block: gives it up under its lock.
    void GiveUpBlockAtDpcLevel();

    zsim::CardOptions m_options;
    nt::FILE_OBJECT* m_file = nullptr;
    std::filesystem::path m_stateDir;
};

}  // namespace zcard::test
