// The device options: where the two records are or go in an image (tables of images), and the
// whole command on machines of the tests' own, one per model, with writes the device refuses.
#include "probe/options.h"

#include "probe/tests/machine_fixture.h"

#include "library/include/zkapi.h"
#include "machine/boot/machine_boot.h"
#include "machine/boot/usb_bus.h"
#include "machine/state.h"
#include "platform/nt/usb.h"
#include "sim/device/device.h"
#include "sim/usb/function.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using namespace probe;

namespace {

// Stands in for the message boxes: the texts are kept in the order they were shown and the icon is
// dropped.
class Boxes : public INotifier {
public:
    void ShowMessage(const std::wstring& text, BoxIcon) override { shown.push_back(text); }
    std::vector<std::wstring> shown;
};

// An image of 0xEE bytes with the header "HEADER" and the records laid out from offset 6, each
// given as type and data; the check bytes are made and a 0 type byte follows.
EepromImage ImageOf(const std::vector<std::vector<uint8_t>>& records) {
    // A record is its type, the number of data bytes, the data and a check byte, so an entry of n
    // bytes takes n + 2 in the image. For example {9, 1} becomes 9, 1, 1 and the check byte at
    // offsets 6 to 9, and the next record starts at 10.
    EepromImage image;
    // The filling is not zero, so that the bytes behind the list do not look like its closing 0 by
    // accident.
    image.fill(0xEE);
    std::copy_n("HEADER", 6, image.begin());
    int at = 6;
    for (const std::vector<uint8_t>& r : records) {
        image[at] = r[0];
        image[at + 1] = static_cast<uint8_t>(r.size() - 1);
        std::copy(r.begin() + 1, r.end(), image.begin() + at + 2);
        // The check byte covers the type, the length and the data, which is one byte more than the
        // entry has.
        image[at + r.size() + 1] = EepromChecksum(image.data(), at, static_cast<int32_t>(r.size() + 1));
        at += static_cast<int>(r.size()) + 2;
    }
    // Records that fill the image to its last byte leave no place for the closing 0.
    if (at < kEepromSize) image[at] = 0;
    return image;
}

// A record of type 50 whose data makes the records end at `end`.
std::vector<uint8_t> Filler(int end) { return std::vector<uint8_t>(static_cast<size_t>(end - 6 - 2), 50); }

// A record that is missing goes to the end of the list. If both are missing the range comes first
// and the tri-state record 5 bytes behind it, the size of a record with two data bytes: with an
// empty list that makes 6 and 11.
struct PlacementCase {
    const char* what;
    EepromImage image;
    // The values read from the image, 0 where the record is missing or has no data.
    int32_t range, triState;
    int32_t rangeOffset, triStateOffset;  // where each record is or goes
    // `fitsBoth` asks for room for the tri-state record as well. A missing record still fits at
    // 250 but not at 251, where its five bytes would reach up to 256. A record that was found
    // needs no new room.
    bool fitsRangeOnly, fitsBoth;
};

TEST(OptionRecords, PlacementAndRoom) {
    // The record lies at offsets 6 to 10 as 7, 2, 1, 2 and its check byte. Turning the 2 at offset
    // 9 into a 3 spoils the sum, so the walk finds nothing and both options go to the start of the
    // list.
    EepromImage noValidRecord = ImageOf({{7, 1, 2}});
    noValidRecord[9] ^= 1;  // a bad check byte ends the walk at once
    const PlacementCase cases[] = {
        {"both", ImageOf({{9, 1}, {kTriStateRecord, 2, 0}, {kRangeRecord, 1, 0}}), 1, 2, 15, 10, true, true},
        {"range only", ImageOf({{kRangeRecord, 0, 0}, {9, 1, 2, 3}}), 0, 0, 6, 17, true, true},
        {"tri-state only", ImageOf({{kTriStateRecord, 3, 0}}), 0, 3, 11, 6, true, true},
        {"none", ImageOf({}), 0, 0, 6, 11, true, true},
        {"no valid record: the header stays", noValidRecord, 0, 0, 6, 11, true, true},
        {"any non-zero range reads as 1", ImageOf({{kRangeRecord, 7, 0}}), 1, 0, 6, 11, true, true},
        {"a record without data holds no value", ImageOf({{kRangeRecord}}), 0, 0, 9, 14, true, true},
        {"room for the range only", ImageOf({Filler(245)}), 0, 0, 245, 250, true, true},
        {"room for the range only", ImageOf({Filler(246)}), 0, 0, 246, 251, true, false},
        {"no room", ImageOf({Filler(251)}), 0, 0, 251, 256, false, false},
        {"found records always fit", ImageOf({Filler(246), {kRangeRecord, 1, 0}}), 1, 0, 246, 251, true, false},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        const OptionRecords found = FindOptionRecords(c.image);
        EXPECT_EQ(found.nRange, c.range);
        EXPECT_EQ(found.nTriState, c.triState);
        EXPECT_EQ(found.nRangeOffset, c.rangeOffset);
        EXPECT_EQ(found.nTriStateOffset, c.triStateOffset);
        EXPECT_EQ(OptionRecordsFit(found, false), c.fitsRangeOnly);
        EXPECT_EQ(OptionRecordsFit(found, true), c.fitsBoth);
        // Without room for both records there is nothing to write; the placement checks above are
        // all that such a case is for.
        if (!c.fitsBoth) continue;

        // Written, both records hold the new values, sum to 0, and every other record stays.
        EepromImage image = c.image;
        // The range has to be written first. An appended record puts the closing 0 behind itself:
        // on an empty list the range takes 6 to 10 and the 0 goes to 11, where the tri-state
        // record then starts. The other way round, that 0 would wipe out the type of the tri-state
        // record.
        PutOptionRecord(image, kRangeRecord, found.nRangeOffset, !found.bRangeFound, 1);
        PutOptionRecord(image, kTriStateRecord, found.nTriStateOffset, !found.bTriStateFound, 3);
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + 6, c.image.begin())) << "the header is never written";
        const OptionRecords written = FindOptionRecords(image);
        EXPECT_TRUE(written.bRangeFound && written.bTriStateFound);
        EXPECT_EQ(written.nRange, 1);
        EXPECT_EQ(written.nTriState, 3);
        EXPECT_EQ(written.nRangeOffset, found.nRangeOffset);
        EXPECT_EQ(written.nTriStateOffset, found.nTriStateOffset);
        for (int32_t offset : {written.nRangeOffset, written.nTriStateOffset}) {
            // Type, length and check byte come on top of the data, hence length + 3 bytes, and
            // together they have to sum to a multiple of 256.
            const int length = image[offset + 1];
            EXPECT_EQ(std::accumulate(image.begin() + offset, image.begin() + offset + length + 3, 0) % 256, 0);
        }
        // NextEepromRecord moves `position` on by itself and returns null at the end of the list.
        // The walk goes over the image as it was before the writes, and each foreign record is
        // compared with the same offset in the written one.
        int32_t position = 0;
        while (const uint8_t* r = NextEepromRecord(c.image.data(), position)) {
            if (*r == kRangeRecord || *r == kTriStateRecord) continue;
            EXPECT_TRUE(std::equal(r, r + r[1] + 3, image.begin() + (r - c.image.data()))) << "record " << int{*r};
        }
    }
}

TEST(OptionRecords, AnAppendedRecordEndsTheListAndAFoundOneKeepsItsLength) {
    // The record takes offsets 6 to 10, so the list ends at 11. The 0x55 then replaces the closing
    // 0 there, and the walk has to stop at bytes that make no valid record.
    EepromImage image = ImageOf({{9, 1, 2}});
    image[11] = 0x55;  // behind the list: not a record
    const OptionRecords found = FindOptionRecords(image);
    // The new record starts at 11: type, length 2, the value, a 0 and the check byte, with a fresh
    // closing 0 at 16. Without that 0 the old bytes behind it could be read as one more record.
    PutOptionRecord(image, kRangeRecord, found.nRangeOffset, true, 1);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 11, image.begin() + 17),
              (std::vector<uint8_t>{kRangeRecord, 2, 1, 0, static_cast<uint8_t>(-(kRangeRecord + 2 + 1)), 0}));

    // A longer range record takes the value in its first data byte and keeps the rest.
    EepromImage longer = ImageOf({{kRangeRecord, 0, 0, 0x44, 0x33}, {9, 1}});
    // The length stays 4. Cut down to 2, the walk would take the 0x44 for the check byte and lose
    // the record behind.
    PutOptionRecord(longer, kRangeRecord, 6, false, 1);
    EXPECT_EQ(std::vector<uint8_t>(longer.begin() + 6, longer.begin() + 12),
              (std::vector<uint8_t>{kRangeRecord, 4, 1, 0, 0x44, 0x33}));
    const OptionRecords again = FindOptionRecords(longer);
    EXPECT_EQ(again.nRange, 1);
    // The first call steps over the range record, the second has to arrive at record 9.
    int32_t position = 0;
    NextEepromRecord(longer.data(), position);
    const uint8_t* next = NextEepromRecord(longer.data(), position);
    ASSERT_NE(next, nullptr) << "the record behind it is still there";
    EXPECT_EQ(*next, 9);
}

// ---- The command on the simulated device ---------------------------------------------------

class OptionsOnMachine : public TesterOnMachine {
protected:
    // Hides the base's static Boot in order to keep the parsed description, which Stored() needs
    // later.
    void Boot(const std::string& devices) {
        m_machine = zsim::parseMachine("<machine>\n  " + devices + "\n</machine>\n", "options test");
        zmachine::BootMachine(m_machine);
    }
    // Boots a machine whose device 1 keeps `image` (the device reads its state when it is made).
    void BootKeeping(const std::string& device, const EepromImage& image) {
        m_machine = zsim::parseMachine("<machine>\n  " + device + "\n</machine>\n", "options test");
        // The file has to be in the state folder before BootMachine makes the device; written
        // later, the image would go unnoticed.
        zsim::StateFolder(*m_machine.device(1)).write("eeprom0.bin", std::vector<uint8_t>(image.begin(), image.end()));
        zmachine::BootMachine(m_machine);
    }
    // The main unit's image as the device keeps it.
    EepromImage Stored() const { return zsim::Device(*m_machine.device(1)).eeprom(0); }

    // Stored() builds a second Device from this description, so it sees what was written to the
    // state folder and not merely what the running device holds in memory.
    zsim::MachineDesc m_machine;
    Boxes m_boxes;
};

// `code` is the type the library reports. BRAVA3 and BRAVA3A share one, so the test names are
// taken from `model`.
struct ModelCase {
    const char* model;
    int32_t code;
    bool triState;
};

class OptionsPerModel : public OptionsOnMachine, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(OptionsPerModel, ChangesAreWrittenVerifiedAndKept) {
    const ModelCase& c = GetParam();
    Boot(std::string(R"(<device number="1" connection="usb-high" model=")") + c.model + "\"/>");
    int dialogs = 0;
    // The callback takes the place of the dialog and runs while the device is open and its options
    // have been read.
    RunDeviceOptions(1, m_boxes, [&](DeviceOptions& options) {
        ++dialogs;
        EXPECT_EQ(options.Model(), c.code);
        EXPECT_EQ(options.HasTriState(), c.triState);
        EXPECT_EQ(options.Records().nRange, 0);
        EXPECT_FALSE(options.Records().bRangeFound) << "a new device has no records";
        EXPECT_TRUE(options.Write(1, 2));
    });
    // The checks in the callback count for nothing if it never runs, so its calls are counted.
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(m_boxes.shown.empty()) << WideToUtf8(m_boxes.shown.front());
    EXPECT_EQ(ZkTypeOfZelk(1), ZK_TYPE_NONE) << "closed again";

    const OptionRecords stored = FindOptionRecords(Stored());
    EXPECT_TRUE(stored.bRangeFound);
    // The list of a new device is empty, so the range record lands at 6 and the tri-state record,
    // where there is one, 5 bytes further on.
    EXPECT_EQ(stored.nRange, 1);
    EXPECT_EQ(stored.nRangeOffset, 6);
    EXPECT_EQ(stored.bTriStateFound, c.triState) << "only the BravaZelk-3 writes the tri-state record";
    if (c.triState) {
        EXPECT_EQ(stored.nTriState, 2);
        EXPECT_EQ(stored.nTriStateOffset, 11);
    }

    // The next opening shows what was written, and a second write changes the records in place.
    RunDeviceOptions(1, m_boxes, [&](DeviceOptions& options) {
        EXPECT_EQ(options.Records().nRange, 1);
        EXPECT_EQ(options.Records().nTriState, c.triState ? 2 : 0);
        EXPECT_TRUE(options.Write(0, 3));
    });
    const OptionRecords rewritten = FindOptionRecords(Stored());
    // The value went from 1 back to 0, which shows that the second write took place; the unchanged
    // offset shows that it reused the record.
    EXPECT_EQ(rewritten.nRange, 0);
    EXPECT_EQ(rewritten.nRangeOffset, 6);
    EXPECT_EQ(rewritten.nTriState, c.triState ? 3 : 0);
    EXPECT_TRUE(m_boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Models, OptionsPerModel,
                         ::testing::Values(ModelCase{"BRAVA2", ZK_TYPE_BRAVA2, false},
                                           ModelCase{"LUMO3", ZK_TYPE_LUMO3, false},
                                           ModelCase{"BRAVA3", ZK_TYPE_BRAVA3, true},
                                           ModelCase{"BRAVA3A", ZK_TYPE_BRAVA3, true},
                                           ModelCase{"LUMO4", ZK_TYPE_LUMO4, false}),
                         [](const auto& info) { return std::string(info.param.model); });

TEST_F(OptionsOnMachine, OlderModelsAndAFailedOpenShowTheirMessagesAndNoDialog) {
    Boot(R"(<device number="1" connection="usb-high" model="LUMO2"/>
  <device number="2" connection="isa" model="STD"><fault name="switched-off"/></device>)");
    // Given as the dialog, this makes the test fail as soon as it is called.
    auto never = [](DeviceOptions&) { ADD_FAILURE() << "no dialog"; };
    RunDeviceOptions(1, m_boxes, never);
    RunDeviceOptions(2, m_boxes, never);
    // Device 1 can be opened but its model is turned down; device 2 is switched off and does not
    // open at all.
    EXPECT_EQ(m_boxes.shown,
              (std::vector<std::wstring>{L"Options setup only available with the Lumo3, Brava2, and later Zelk types",
                                         L"Unable to open Zelk"}));
    EXPECT_EQ(ZkTypeOfZelk(1), ZK_TYPE_NONE) << "closed again";
}

TEST_F(OptionsOnMachine, AWriteTheDeviceRefusesLeavesTheOldRecord) {
    const EepromImage before = ImageOf({{9, 4}, {kRangeRecord, 1, 0}});
    BootKeeping(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)", before);
    RunDeviceOptions(1, m_boxes, [&](DeviceOptions& options) {
        EXPECT_EQ(options.Records().nRange, 1);
        // The fault is set inside the callback because reading the options uses CONFIG too. Set
        // before, it would end the command ahead of the dialog.
        zmachine::UsbFunctionOf(1)->device().setFault(
            {"err-on-command", {{"command", "CONFIG"}, {"code", "253"}, {"detail", "7"}}});
        EXPECT_FALSE(options.Write(0, 1));
    });
    EXPECT_EQ(m_boxes.shown, (std::vector<std::wstring>{L"Error writing EEPROM data\nCode 2, e0 253 e1 7"}));
    EXPECT_EQ(Stored(), before);
}

TEST_F(OptionsOnMachine, AFailedReadEndsBeforeTheDialog) {
    // The fault names neither code nor detail, and the message then shows 253 and 0.
    Boot(
        R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="err-on-command" command="CONFIG"/></device>)");
    RunDeviceOptions(1, m_boxes, [](DeviceOptions&) { ADD_FAILURE() << "no dialog"; });
    EXPECT_EQ(m_boxes.shown, (std::vector<std::wstring>{L"Error reading eeprom data\nCode 2, e0 253 e1 0",
                                                        L"failed to read current Zelk options - unable to continue"}));
}

TEST_F(OptionsOnMachine, AnAreaInUseIsReportedForTheReadAndTheWrite) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    // The test opens the device itself and occupies transfer area 0 with a buffer of its own, then
    // builds DeviceOptions on that same handle. RunDeviceOptions does its own opening and would
    // leave no moment to do this.
    const ZkStatus hand = ZkOpenZelk(1);
    ASSERT_GE(hand, 0);
    static uint8_t other[16];
    ASSERT_EQ(ZkSetTransArea(static_cast<int16_t>(hand), 0, other, sizeof other, 0), 0);
    DeviceOptions options(static_cast<int16_t>(hand), ZK_TYPE_BRAVA3, ZkFirmwareCode(static_cast<int16_t>(hand)),
                          m_boxes);
    EXPECT_FALSE(options.ReadCurrent());
    EepromImage image{};
    EXPECT_FALSE(options.WriteEeprom(image));
    EXPECT_EQ(m_boxes.shown, (std::vector<std::wstring>{L"Failed to set transfer area for write",
                                                        L"failed to read current Zelk options - unable to continue",
                                                        L"Failed to set transfer area for write, cannot continue"}));
    // A result of 0 means there was still an area to release, so neither failed call took it away.
    EXPECT_EQ(ZkUnSetTransfer(static_cast<int16_t>(hand), 0), 0) << "the other user's area stays set";
    ZkCloseZelk(static_cast<int16_t>(hand));
}

TEST_F(OptionsOnMachine, NoRoomForARecordEndsBeforeTheDialog) {
    // The list ends at 251, where not even the range record has room. The LUMO3 writes no other,
    // so this is the smallest demand that can be refused.
    const EepromImage full = ImageOf({Filler(251)});
    BootKeeping(R"(<device number="1" connection="usb-high" model="LUMO3"/>)", full);
    RunDeviceOptions(1, m_boxes, [](DeviceOptions&) { ADD_FAILURE() << "no dialog"; });
    EXPECT_EQ(
        m_boxes.shown,
        (std::vector<std::wstring>{L"no room for the Zelk options in its configuration memory - unable to continue"}));
    EXPECT_EQ(Stored(), full);
}

}  // namespace
