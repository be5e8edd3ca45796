// Device table, open, close and identity against the scripted test driver.
#include "library/include/zkapi.h"
#include "library/tests/scripted_driver.h"
#include "library/zk_internal.h"
#include "platform/clock/clock.h"

#include <sys/resource.h>

#include <string>
#include <vector>

namespace libtest {
namespace {

using testing::ElementsAre;

// The vector starts full of marks, so the ending zero must come from the library: the conversion
// to a wide string reads up to the first zero.
std::wstring Name(int16_t hand, uint16_t maxChars = 40) {
    std::vector<wchar_t> text(maxChars + 1, L'#');
    EXPECT_EQ(ZkNameOfZelk(hand, text.data(), maxChars), ZK_OK);
    return text.data();
}

class OpenTest : public LibraryTest {};

// ---- Unit numbers and the scan of unit 0 ----------------------------------------------------

struct UnitCase {
    // The expected value is either an error status or the handle, which is the unit number less
    // one: unit 8 gives handle 7, and the scan over units 3 and 5 gives handle 2.
    int16_t unit;
    std::vector<int> present;
    ZkStatus expected;
};

TEST_F(OpenTest, UnitNumbers) {
    const UnitCase cases[] = {
        {9, {1}, ZK_ERR_BAD_NUMBER},
        {-1, {1}, ZK_ERR_BAD_NUMBER},
        {0, {3, 5}, 2},             // the first device that opens
        {0, {}, ZK_ERR_NO_DRIVER},  // the status of unit 8
        {8, {8}, 7},
        {4, {3, 5}, ZK_ERR_NO_DRIVER},
    };
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit);
        // Each case needs its own set of devices, so the machine is booted and torn down inside
        // the loop; the fixture's TearDown then runs once more after the last case.
        Boot(c.present);
        EXPECT_EQ(ZkOpenZelk(c.unit), c.expected);
        // Only the winner is open.
        for (int16_t hand = 0; hand < 8; ++hand)
            EXPECT_EQ(ZkTypeOfZelk(hand), hand == c.expected ? ZK_TYPE_BRAVA3 : ZK_TYPE_NONE);
        TearDown();
    }
}

TEST_F(OpenTest, UnitZeroReturnsTheStatusOfTheLastUnitTried) {
    // The script is set before Boot, which keeps an entry that already exists. Units 1 to 7 are
    // absent here and would give ZK_ERR_NO_DRIVER, so ZK_ERR_IN_USE can only come from unit 8.
    Device(8).createStatus = nt::STATUS_ACCESS_DENIED;
    Boot({8});
    EXPECT_EQ(ZkOpenZelk(0), ZK_ERR_IN_USE);
}

// ---- Open failures --------------------------------------------------------------------------

TEST_F(OpenTest, OpenFailureMapsTheSystemError) {
    // The scripted driver completes the create request with this status, and the library sees it
    // only as the system error it turns into.
    struct Case {
        nt::NTSTATUS create;
        ZkStatus expected;
    };
    const Case cases[] = {
        {nt::STATUS_OBJECT_NAME_NOT_FOUND, ZK_ERR_NO_DRIVER},   // ERROR_FILE_NOT_FOUND
        {nt::STATUS_NOT_SUPPORTED, ZK_ERR_DRIVER_OLD},          // ERROR_NOT_SUPPORTED
        {nt::STATUS_ACCESS_DENIED, ZK_ERR_IN_USE},              // ERROR_ACCESS_DENIED
        {nt::STATUS_INVALID_DEVICE_REQUEST, ZK_ERR_DRIVER_IO},  // any other error
        {nt::STATUS_DEVICE_NOT_CONNECTED, ZK_ERR_DRIVER_IO},
        {nt::STATUS_INSUFFICIENT_RESOURCES, ZK_ERR_DRIVER_IO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.create);
        // TearDown empties the device table, so the script must be written again on each pass.
        Device(2).createStatus = c.create;
        Boot({2});
        EXPECT_EQ(ZkOpenZelk(2), c.expected);
        // Unit 2 belongs to handle 1. After a refused create the slot must read as closed, and no
        // control request may have gone out.
        EXPECT_EQ(ZkTypeOfZelk(1), ZK_TYPE_NONE);
        EXPECT_TRUE(Device(2).requests.empty());
        TearDown();
    }
}

TEST_F(OpenTest, SecondOpenIsRefusedAndTheFirstHandStaysUsable) {
    const int16_t hand = BootAndOpen(1);
    EXPECT_EQ(ZkOpenZelk(1), ZK_ERR_IN_USE);
    // Unit 0 tries every unit and gives the status of unit 8; the open slot is not touched.
    EXPECT_EQ(ZkOpenZelk(0), ZK_ERR_NO_DRIVER);
    EXPECT_EQ(ZkTypeOfZelk(hand), ZK_TYPE_BRAVA3);
    EXPECT_EQ(ZkSendString(hand, ";ERR;"), ZK_OK);
    // There is room for three numbers, but the call returns how many it found in the reply, which
    // is two.
    int32_t numbers[3];
    EXPECT_EQ(ZkLongsFromZelk(hand, numbers, 3), 2);
    EXPECT_EQ(ZkCloseZelk(hand), ZK_OK);
    // Getting the same handle again shows that the close gave back both the slot and the device.
    EXPECT_EQ(ZkOpenZelk(1), hand);
}

TEST_F(OpenTest, OpenSequence) {
    Boot({1});
    ASSERT_EQ(ZkOpenZelk(1), 0);
    // The type and version come first, since either can end the open early. The kill clears old
    // characters before ";ERR;" is sent, so the line read next is the reply to it. The state is
    // checked last.
    EXPECT_THAT(Device(1).codes(), ElementsAre(CTL_GET_TYPE, CTL_DRIVER_VERSION, CTL_KILL_IO, CTL_OUTPUT_SPACE,
                                               CTL_SEND_STRING, CTL_LINE_COUNT, CTL_GET_LINE, CTL_CHECK_STATE));
    EXPECT_THAT(Device(1).sent(), ElementsAre(";ERR;"));
}

TEST_F(OpenTest, ErrCheckResetsButNeverFailsTheOpen) {
    struct Case {
        std::string reply;
        size_t resets;
    };
    // Only the first number decides. 65536 has zero in its low 16 bits and passes as no error even
    // with a 3 behind it, while 3, 255 and a reply without a number each cause one reset.
    const Case cases[] = {{"0 0\r", 0}, {"65536,3\r", 0}, {"3 0\r", 1}, {"OK\r", 1}, {"255 0\r", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Device(1).replies[";ERR;"] = c.reply;
        Boot({1});
        // The open succeeds whatever the reply was; only the reset count differs.
        EXPECT_EQ(ZkOpenZelk(1), 0);
        EXPECT_EQ(Device(1).count(CTL_RESET), c.resets);
        TearDown();
    }
}

TEST_F(OpenTest, ErrCheckWithoutAnyReplyResetsAfterTheTimeOut) {
    // The open has to wait out its time-out here, which is why the clock is scaled.
    zclock::Clock::instance().setScale(200);
    // With no replies left the device still accepts ";ERR;" but puts nothing into the input ring.
    Device(1).replies.clear();
    Boot({1});
    EXPECT_EQ(ZkOpenZelk(1), 0);
    EXPECT_EQ(Device(1).count(CTL_FORCE_RESET), 1u);
    EXPECT_EQ(Device(1).count(CTL_RESET), 1u);
}

TEST_F(OpenTest, UnknownModelSkipsTheErrCheck) {
    // WireTypesGiveModelsAndNames shows 26 as the highest wire type with a model of its own; 27
    // falls just outside.
    Device(1).wireType = 27;
    Boot({1});
    EXPECT_EQ(ZkOpenZelk(1), 0);
    // A closed slot reports ZK_TYPE_NONE too, so only the 0 returned by the open shows that this
    // device is open.
    EXPECT_EQ(ZkTypeOfZelk(0), ZK_TYPE_NONE);
    EXPECT_TRUE(Device(1).sent().empty());
}

TEST_F(OpenTest, GetTypeFailureClosesTheSlot) {
    struct Case {
        Answer answer;
        ZkStatus expected;
    };
    // These are three ways to fail: the request itself fails, the reply is one byte short of the
    // usual 24, or a full reply carries an error status. Only the last is passed on unchanged; the
    // first two become ZK_ERR_DRIVER_IO.
    const Case cases[] = {
        {Fail(nt::STATUS_INVALID_DEVICE_REQUEST), ZK_ERR_DRIVER_IO},
        {Bytes(23), ZK_ERR_DRIVER_IO},
        {Status(ZK_ERR_OFF), ZK_ERR_OFF},
    };
    for (const Case& c : cases) {
        Device(1).answers[CTL_GET_TYPE] = c.answer;
        Boot({1});
        EXPECT_EQ(ZkOpenZelk(1), c.expected);
        EXPECT_EQ(ZkTypeOfZelk(0), ZK_TYPE_NONE);
        // The open stops at the first request, so neither the version nor the device's input is
        // touched.
        EXPECT_THAT(Device(1).codes(), ElementsAre(CTL_GET_TYPE));
        TearDown();
    }
}

// ---- Driver version -------------------------------------------------------------------------

TEST_F(OpenTest, DriverVersionRules) {
    struct Case {
        int32_t version;
        // When set, it replaces only the status word of the reply; the version value behind it
        // stays in place.
        std::optional<ZkStatus> status;
        ZkStatus expected;
        bool stored;  // the version answer becomes the last driver values
    };
    // The top byte is the driver type and the low 24 bits are the version, so the first row gives
    // type 2 and version 0x30007. 0x8001FDF6 is negative as a 32-bit value, and its low half
    // 0xFDF6 comes back as the status. A driver that is too old fails the open, yet its values are
    // still stored.
    const Case cases[] = {
        {(2 << 24) | (3 << 16) | 7, {}, 0, true},
        {(1 << 24) | (1 << 16), {}, 0, true},
        {(3 << 24) | (0 << 16) | 9, {}, ZK_ERR_DRIVER_OLD, true},  // major version 0
        {static_cast<int32_t>(0x8001FDF6), {}, static_cast<ZkStatus>(0xFDF6), false},
        {(2 << 24) | (3 << 16), ZK_ERR_NOT_WORKING, ZK_ERR_NOT_WORKING, false},
    };
    // The expected values are carried from case to case because the library keeps its driver
    // values through close and reboot. A row that stores nothing must still show those of the row
    // before.
    int16_t lastType = 0;
    int32_t lastVersion = 0x10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        Device(1).version = c.version;
        if (c.status) Device(1).answers[CTL_DRIVER_VERSION].status = *c.status;
        Boot({1});
        EXPECT_EQ(ZkOpenZelk(1), c.expected);
        if (c.stored) {
            lastType = static_cast<int16_t>(c.version >> 24);
            lastVersion = c.version & 0xFFFFFF;
        }
        // Handle 0 is closed after the failing rows, and these two calls answer all the same.
        EXPECT_EQ(ZkDriverType(0), lastType);
        EXPECT_EQ(ZkDriverVersion(0), lastVersion);
        EXPECT_EQ(ZkTypeOfZelk(0), c.expected == 0 ? ZK_TYPE_BRAVA3 : ZK_TYPE_NONE);
        TearDown();
    }
}

TEST_F(OpenTest, FailedVersionRequestFailsTheOpen) {
    // Only this request fails. The type request before it has already been answered, so the open
    // must undo a slot that is partly filled in.
    Device(1).answers[CTL_DRIVER_VERSION].fail = nt::STATUS_INVALID_DEVICE_REQUEST;
    Boot({1});
    EXPECT_EQ(ZkOpenZelk(1), ZK_ERR_DRIVER_IO);
    EXPECT_EQ(ZkTypeOfZelk(0), ZK_TYPE_NONE);
}

// ---- Device state ---------------------------------------------------------------------------

TEST_F(OpenTest, DeviceStates) {
    struct Case {
        int16_t state;
        ZkStatus expected;
    };
    // The state travels in the value field, not in the status word. 0, 4 and 26 are accepted, 1, 3
    // and 27 are not, and an error code found there is returned as it is.
    const Case cases[] = {{0, 0},
                          {4, 0},
                          {26, 0},
                          {1, ZK_ERR_NOT_WORKING},
                          {3, ZK_ERR_NOT_WORKING},
                          {27, ZK_ERR_NOT_WORKING},
                          {ZK_ERR_OFF, ZK_ERR_OFF},
                          {ZK_ERR_NOT_READY, ZK_ERR_NOT_READY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Device(1).state = c.state;
        Boot({1});
        EXPECT_EQ(ZkOpenZelk(1), c.expected);
        EXPECT_EQ(ZkTypeOfZelk(0), c.expected == 0 ? ZK_TYPE_BRAVA3 : ZK_TYPE_NONE);
        TearDown();
    }
}

TEST_F(OpenTest, StateRequestFailureClosesTheHand) {
    struct Case {
        Answer answer;
        ZkStatus expected;
    };
    // An error in the status word is returned unchanged, while a reply of 23 bytes counts as a
    // driver I/O error. Both arrive at the last step of the open, when everything else has
    // succeeded.
    const Case cases[] = {
        {Status(ZK_ERR_NOT_CONNECTED), ZK_ERR_NOT_CONNECTED},
        {Bytes(23), ZK_ERR_DRIVER_IO},
    };
    for (const Case& c : cases) {
        Device(1).answers[CTL_CHECK_STATE] = c.answer;
        Boot({1});
        EXPECT_EQ(ZkOpenZelk(1), c.expected);
        EXPECT_EQ(ZkTypeOfZelk(0), ZK_TYPE_NONE);
        TearDown();
    }
}

// ---- Close ----------------------------------------------------------------------------------

TEST_F(OpenTest, CloseLeavesTheDriverValuesOfTheLastOpen) {
    // This packs type 1 and version 0x20003, the two values read back after the close.
    Device(4).version = (1 << 24) | (2 << 16) | 3;
    const int16_t hand = BootAndOpen(4);
    EXPECT_EQ(ZkCloseZelk(hand), ZK_OK);
    EXPECT_EQ(ZkCloseZelk(hand), ZK_ERR_BAD_HANDLE);
    EXPECT_EQ(ZkTypeOfZelk(hand), ZK_TYPE_NONE);
    wchar_t text[20];
    EXPECT_EQ(ZkNameOfZelk(hand, text, 20), ZK_ERR_BAD_HANDLE);
    EXPECT_EQ(ZkDriverVersion(hand), 0x20003);
    EXPECT_EQ(ZkDriverType(hand), ZK_DRIVER_PCI);
    // The driver values belong to the last open and not to a slot, so even a handle out of range
    // gets them.
    EXPECT_EQ(ZkDriverVersion(-1), 0x20003);
    EXPECT_EQ(ZkCloseZelk(8), ZK_ERR_BAD_HANDLE);
}

TEST_F(OpenTest, CloseReleasesSetAreasAfterOneReset) {
    const int16_t hand = BootAndOpen(1);
    static char buffers[2][64];
    // The areas are written straight into the library's slot, so the driver has never heard of
    // them. Close must work from the library's own table.
    zk::Slot& slot = zk::g_slots[hand];
    slot.apAreas[0] = buffers[0];
    slot.auAreas[0] = sizeof buffers[0];
    slot.apAreas[3] = buffers[1];
    slot.auAreas[3] = sizeof buffers[1];
    // The driver answers the release with an error; close goes on.
    Device(1).answers[CTL_UNSET_AREA].status = ZK_ERR_AREA_NOT_SET;

    EXPECT_EQ(ZkCloseZelk(hand), ZK_OK);
    // The reset comes before the releases because it ends a running block transfer, during which
    // the driver refuses to release area 0.
    EXPECT_THAT(Device(1).codes(), ElementsAre(CTL_RESET, CTL_UNSET_AREA, CTL_UNSET_AREA));
    // The request starts with the area number, low byte first. Areas 0 and 3 are released in
    // rising order and the empty ones between them are skipped.
    EXPECT_EQ(Device(1).requests[1].input[0], 0);
    EXPECT_EQ(Device(1).requests[2].input[0], 3);
    for (void* area : slot.apAreas) EXPECT_EQ(area, nullptr);
}

TEST_F(OpenTest, AreaStaysHeldWhileTheDriverRefusesItsRelease) {
    const int16_t hand = BootAndOpen(1);
    static char buffer[64];
    zk::Slot& slot = zk::g_slots[hand];
    slot.apAreas[2] = buffer;
    slot.auAreas[2] = sizeof buffer;

    // The buffer has to stay on record after this refusal, as the driver may still be moving data
    // through it.
    Device(1).answers[CTL_UNSET_AREA].status = ZK_ERR_UNLOCK;  // a block transfer still runs
    EXPECT_EQ(ZkUnSetTransfer(hand, 2), ZK_ERR_UNLOCK);
    EXPECT_EQ(slot.apAreas[2], buffer);

    // Closing the handle makes the driver drop the area, so the library lets it go too.
    EXPECT_EQ(ZkCloseZelk(hand), ZK_OK);
    EXPECT_EQ(slot.apAreas[2], nullptr);
    EXPECT_EQ(slot.auAreas[2], 0u);
}

TEST_F(OpenTest, UnSetTransferChecks) {
    const int16_t hand = BootAndOpen(1);
    // Both range checks come before any request, as the empty log below confirms.
    EXPECT_EQ(ZkUnSetTransfer(hand, 8), ZK_ERR_BAD_AREA);
    EXPECT_EQ(ZkUnSetTransfer(8, 0), ZK_ERR_BAD_HANDLE);
    EXPECT_TRUE(Device(1).requests.empty());
    // For a valid area the driver's own answer is what the caller gets.
    Device(1).answers[CTL_UNSET_AREA].status = ZK_ERR_AREA_NOT_SET;
    EXPECT_EQ(ZkUnSetTransfer(hand, 1), ZK_ERR_AREA_NOT_SET);
    ZkCloseZelk(hand);
    EXPECT_EQ(ZkUnSetTransfer(hand, 0), ZK_ERR_BAD_HANDLE);
}

TEST_F(OpenTest, OpenSetsTheTimeOutBackAndClearsTheGrab) {
    Boot({1});
    // Both values are planted in the slot while it is closed. The open must overwrite them, or a
    // new user of the handle would inherit the last one's settings.
    ZkSetTimeout(0, 5);
    zk::g_slots[0].abGrabbed = true;
    ASSERT_EQ(ZkOpenZelk(1), 0);
    EXPECT_EQ(zk::g_slots[0].alTimeOut, 3000);
    EXPECT_FALSE(zk::g_slots[0].abGrabbed);
}

// ---- Identity -------------------------------------------------------------------------------

TEST_F(OpenTest, WireTypesGiveModelsAndNames) {
    struct Case {
        int16_t wire;
        int16_t model;
        const wchar_t* name;
    };
    // Wire types 13 and 26 have no name, but they keep a model number four below the wire type: 9
    // and 22. Beyond that range the model is ZK_TYPE_NONE.
    const Case cases[] = {
        {4, ZK_TYPE_STD, L"Std Zelk"},
        {6, ZK_TYPE_PLUS, L"Zelkplus"},
        {5, ZK_TYPE_LUMO1, L"lumoZelk"},
        {7, ZK_TYPE_BRAVA1, L"BravaZelk"},
        {8, ZK_TYPE_LUMO2, L"LumoZelk mk II"},
        {9, ZK_TYPE_BRAVA2, L"BravaZelk mk II"},
        {10, ZK_TYPE_LUMO3, L"LumoZelk-3"},
        {11, ZK_TYPE_BRAVA3, L"BravaZelk-3"},
        {12, ZK_TYPE_LUMO4, L"LumoZelk-4"},
        {13, 9, L"Unknown"},
        {26, 22, L"Unknown"},
        {27, ZK_TYPE_NONE, L"Unknown"},
        {3, ZK_TYPE_NONE, L"Unknown"},
        {-4, ZK_TYPE_NONE, L"Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        Device(1).wireType = c.wire;
        // For wire type 11 the name depends on a firmware query. The reply 5 keeps it at the plain
        // BravaZelk-3; the other models do not need the reply.
        Device(1).replies[";INFO,S,36;"] = "5\r";
        Boot({1});
        ASSERT_EQ(ZkOpenZelk(1), 0);
        EXPECT_EQ(ZkTypeOfZelk(0), c.model);
        EXPECT_EQ(Name(0), c.name);
        TearDown();
    }
}

TEST_F(OpenTest, NameIsCutToMaxCharsLessOne) {
    Device(1).wireType = 10;  // LumoZelk-3
    const int16_t hand = BootAndOpen(1);
    // The limit counts the ending zero: 5 leaves four letters, 1 leaves none, and 11 just holds
    // the ten characters of the full name.
    EXPECT_EQ(Name(hand, 5), L"Lumo");
    EXPECT_EQ(Name(hand, 1), L"");
    EXPECT_EQ(Name(hand, 11), L"LumoZelk-3");
    // With a limit of 0 there is no room even for the zero, so the call succeeds and writes
    // nothing.
    wchar_t untouched[2] = {L'#', L'\0'};
    EXPECT_EQ(ZkNameOfZelk(hand, untouched, 0), ZK_OK);
    EXPECT_EQ(untouched[0], L'#');
    EXPECT_EQ(ZkNameOfZelk(9, untouched, 2), ZK_ERR_BAD_HANDLE);
}

TEST_F(OpenTest, FirmwareCodesOfTheFixedModels) {
    const std::pair<int16_t, int16_t> cases[] = {{4, ZK_FW_NONE},   {6, ZK_FW_NONE},  {5, ZK_FW_NONE},
                                                 {7, ZK_FW_BRAVA1}, {8, ZK_FW_LUMO2}, {9, ZK_FW_BRAVA2},
                                                 {10, ZK_FW_LUMO3}, {27, ZK_FW_NONE}};
    for (auto [wire, code] : cases) {
        SCOPED_TRACE(wire);
        Device(1).wireType = wire;
        const int16_t hand = BootAndOpen(1);
        EXPECT_EQ(ZkFirmwareCode(hand), code);
        // For these models the code follows from the type alone, so the device is not asked.
        EXPECT_TRUE(Device(1).requests.empty());
        TearDown();
    }
}

TEST_F(OpenTest, FirmwareCodeFromTheDevice) {
    struct Case {
        const char* reply;
        int16_t code;
        const wchar_t* name;
    };
    // Of these replies only 6 selects the 3A. No number, zero, a negative number and 5 all give
    // the plain model.
    const Case cases[] = {
        {"6\r", ZK_FW_BRAVA3A, L"BravaZelk-3A"}, {"5\r", ZK_FW_BRAVA3, L"BravaZelk-3"},
        {"OK\r", ZK_FW_BRAVA3, L"BravaZelk-3"},  // no number
        {"0\r", ZK_FW_BRAVA3, L"BravaZelk-3"},   {"-3\r", ZK_FW_BRAVA3, L"BravaZelk-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Device(1).replies[";INFO,S,36;"] = c.reply;
        const int16_t hand = BootAndOpen(1);
        EXPECT_EQ(ZkFirmwareCode(hand), c.code);
        EXPECT_EQ(Name(hand), c.name);
        // The query appears twice, once for ZkFirmwareCode and once for the name, because the
        // answer is not kept between calls.
        EXPECT_THAT(Device(1).sent(), ElementsAre(";INFO,S,36;", ";INFO,S,36;"));
        TearDown();
    }
}

TEST_F(OpenTest, FirmwareCodeWithoutAReplyIsThePlainBrava3) {
    const int16_t hand = BootAndOpen(1);
    // The open is already done, so the scale affects only the wait for a firmware reply that does
    // not come. That time-out is not passed on as an error.
    zclock::Clock::instance().setScale(200);
    EXPECT_EQ(ZkFirmwareCode(hand), ZK_FW_BRAVA3);
    ZkCloseZelk(hand);
    EXPECT_EQ(ZkFirmwareCode(hand), ZK_ERR_BAD_HANDLE);
}

TEST_F(OpenTest, MonitorRevisionFromInfo) {
    struct Case {
        int16_t wire;
        const char* reply;
        int32_t revision;
    };
    // The revision is the wire type less four, times 10000, plus the number read: wire type 9 with
    // 12 gives 5 * 10000 + 12 = 50012. A reply without a number gives 0.
    const Case cases[] = {{9, "12\r", 50012}, {12, "7\r", 80007}, {9, "OK\r", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Device(1).wireType = c.wire;
        Device(1).replies["INFO,S,28;"] = c.reply;
        const int16_t hand = BootAndOpen(1);
        EXPECT_EQ(ZkMonitorRev(hand), c.revision);
        EXPECT_THAT(Device(1).sent(), ElementsAre("INFO,S,28;"));
        TearDown();
    }
}

TEST_F(OpenTest, MonitorRevisionFromTheCommandList) {
    struct Case {
        const char* listing;
        int32_t revision;
    };
    // The part before the dot counts as thousands and the part after it is added as a whole
    // number: 3.25 gives 3025, but 3.5 gives 3005 and not 3500. A line holding nothing but blanks
    // ends the list.
    const Case cases[] = {
        {"KILL\rRESET   3.25\rADCMEM\r \r", 3025},
        {"RESET 3.5  \r \r", 3005},
        {"RESET 12\r  \r", 12000},
        {"RESET,4.1\n\r \r", 4001},    // the comma turns into a blank, the line feed goes
        {"RESETX 4.1\r ADC\r \r", 0},  // no RESET line; the long line that begins with a blank goes on
        {"\rRESET 2.0\r \r", 2000},    // an empty line does not end the list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        Device(1).wireType = 8;  // LumoZelk mk II
        Device(1).replies[";CLIST;"] = c.listing;
        const int16_t hand = BootAndOpen(1);
        EXPECT_EQ(ZkMonitorRev(hand), c.revision);
        EXPECT_THAT(Device(1).sent(), ElementsAre(";CLIST;"));
        // The list is read to its end even after the RESET line was found; otherwise its remaining
        // lines would be taken for the reply to the next command.
        EXPECT_EQ(Device(1).input, "");
        TearDown();
    }
}

TEST_F(OpenTest, MonitorRevisionReadErrorIsReturned) {
    Device(1).wireType = 4;
    // The line that ends the list is left out. The RESET line is found, but the read after it
    // times out, and that error wins over the revision.
    Device(1).replies[";CLIST;"] = "RESET 1.2\r";
    const int16_t hand = BootAndOpen(1);
    zclock::Clock::instance().setScale(100);
    EXPECT_EQ(ZkMonitorRev(hand), ZK_ERR_TIMEOUT);
}

TEST_F(OpenTest, UserMemorySize) {
    struct Case {
        int16_t wire;
        const char* command;
        const char* reply;
        ZkStatus status;
        uint32_t size;
    };
    // Wire type 4 is asked with another command than 10 and 27, and its second number is
    // subtracted when there is one: 65536 - 1024 = 64512. The last row keeps 12345, so a failed
    // call leaves the caller's variable alone.
    const Case cases[] = {
        {4, "MEMTOP;", "65536,1024\r", ZK_OK, 64512},  // top less base
        {4, "MEMTOP;", "65536\r", ZK_OK, 65536},
        {10, "MEMTOP,?;", "1048576 0 7\r", ZK_OK, 1048576},
        {27, "MEMTOP,?;", "4096\r", ZK_OK, 4096},
        {10, "MEMTOP,?;", "OK\r", ZK_ERR_TIMEOUT, 12345},  // no number: no size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Device(1).wireType = c.wire;
        Device(1).replies[c.command] = c.reply;
        const int16_t hand = BootAndOpen(1);
        uint32_t size = 12345;
        EXPECT_EQ(ZkGetUserMemorySize(hand, &size), c.status);
        EXPECT_EQ(size, c.size);
        EXPECT_THAT(Device(1).sent(), ElementsAre(c.command));
        TearDown();
    }
}

TEST_F(OpenTest, TransferFlags) {
    Device(1).flags = 0x1FF;
    const int16_t hand = BootAndOpen(1);
    EXPECT_EQ(ZkTransferFlags(hand), 0x1FF);
    Device(1).answers[CTL_TRANSFER_FLAGS].status = ZK_ERR_NOT_CONNECTED;
    EXPECT_EQ(ZkTransferFlags(hand), ZK_ERR_NOT_CONNECTED);
    // This replaces the whole answer, including the error status set just above, so only the short
    // reply is tested.
    Device(1).answers[CTL_TRANSFER_FLAGS] = Bytes(23);
    EXPECT_EQ(ZkTransferFlags(hand), ZK_ERR_DRIVER_IO);
    EXPECT_EQ(ZkTransferFlags(-2), ZK_ERR_BAD_HANDLE);
    ZkCloseZelk(hand);
    // A handle in range but closed gives ZK_ERR_DRIVER_IO here, unlike the ZK_ERR_BAD_HANDLE for
    // -2 or from most calls on a closed handle.
    EXPECT_EQ(ZkTransferFlags(hand), ZK_ERR_DRIVER_IO);
}

// ---- Process level --------------------------------------------------------------------------

class WorkingSetTest : public testing::Test {
protected:
    // The lock limit belongs to the whole process, so it is saved and put back; otherwise a low
    // limit would leak into the tests that follow.
    void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &m_saved), 0); }
    void TearDown() override { setrlimit(RLIMIT_MEMLOCK, &m_saved); }
    rlimit m_saved{};
};

TEST_F(WorkingSetTest, RaisesTheLockLimitToTheMinimum) {
    rlimit low = m_saved;
    // Only the soft limit is lowered, which needs no privilege and can be undone as long as the
    // hard limit stays.
    low.rlim_cur = 64 * 1024;
    if (low.rlim_max != RLIM_INFINITY && low.rlim_max < 2000 * 1024) GTEST_SKIP() << "hard lock limit too low";
    ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &low), 0);
    // The arguments are in kilobytes, so a minimum of 1000 becomes a limit of 1000 * 1024 bytes.
    EXPECT_EQ(ZkWorkingSet(1000, 4000), 0);
    rlimit now{};
    getrlimit(RLIMIT_MEMLOCK, &now);
    EXPECT_EQ(now.rlim_cur, 1000u * 1024);
    // Never lowered.
    EXPECT_EQ(ZkWorkingSet(100, 200), 0);
    getrlimit(RLIMIT_MEMLOCK, &now);
    EXPECT_EQ(now.rlim_cur, 1000u * 1024);
}

TEST_F(WorkingSetTest, RefusedRanges) {
    EXPECT_EQ(ZkWorkingSet(4000, 1000), 3);
    if (m_saved.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "no hard lock limit";
    // This is the first kilobyte count above the hard limit: with a hard limit of 8 MB it is 8192
    // + 1 = 8193. It must also fit the 32-bit parameter, or the cast would wrap to a small and
    // valid size.
    const uint64_t aboveKB = m_saved.rlim_max / 1024 + 1;
    if (aboveKB > UINT32_MAX) GTEST_SKIP();
    EXPECT_EQ(ZkWorkingSet(static_cast<uint32_t>(aboveKB), UINT32_MAX), 3);
    rlimit now{};
    getrlimit(RLIMIT_MEMLOCK, &now);
    // A refused range must leave the soft limit as it was.
    EXPECT_EQ(now.rlim_cur, m_saved.rlim_cur);
}

}  // namespace
}  // namespace libtest
