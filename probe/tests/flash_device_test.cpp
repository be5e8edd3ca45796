// The flash commands against simulated machines of their own: an image file written into a
// slot, saved back byte for byte and the slot cleared, over USB and over a card; the files that
// are refused before anything reaches the device; the wait for a device that never answers;
// results and devices without flash commands; and the LumoZelk-4 that must run from its other
// image while the one it runs from is written.
#include "probe/flash.h"

#include "probe/tests/machine_fixture.h"
#include "sim/device/tests/flash_images.h"

#include "library/include/zkapi.h"
#include "machine/boot/card_bus.h"
#include "machine/boot/usb_bus.h"
#include "platform/clock/clock.h"
#include "platform/nt/usb.h"
#include "sim/card/card.h"
#include "sim/device/device.h"
#include "sim/usb/function.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace flash_test;

// Looks device 1 up anew on each call, on USB first and then among the cards, so a test that boots
// several machines in turn reaches the one running now. A machine with a device 1 must be booted
// before the call; don't keep the reference past a shutdown.
zsim::Device& SimDevice() {
    if (auto* usb = zmachine::UsbFunctionOf(1)) return usb->device();
    return zmachine::CardOfDevice(1)->device();
}

// The windows as a script: every box and question kept, questions answered from a list (Yes
// when it is empty), the file dialogs and the slot list answered with what the test set.
class ScriptedUi : public FlashUi {
public:
    void Message(const std::wstring& text, bool warning) override {
        // The warning flag is folded into the text, so one comparison of the list checks wording,
        // order and flag together.
        messages.push_back(text + (warning ? L" [warning]" : L""));
    }
    int Ask(const std::wstring& text, bool withCancel) override {
        questions.push_back(text + (withCancel ? L" [cancel]" : L""));
        // An empty list answers Yes without being touched, so a test that sets no answers lets
        // every question through; queued answers are used up front to back.
        if (answers.empty()) return kAnswerYes;
        int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::wstring ChooseFile(bool load, const std::wstring& defaultName) override {
        // Records direction and suggested name as one string, such as "save:lab image.fli". The
        // same file is returned for every dialog until the test sets another.
        fileDialogs.push_back((load ? L"load:" : L"save:") + defaultName);
        return file;
    }
    int ChooseSlot(CZelkTester&, bool clearMode) override {
        // Keeps only the mode of the list. The entries shown for a slot are checked elsewhere, and
        // the answer is whatever slot the test last set.
        slotLists.push_back(clearMode);
        return slot;
    }

    std::vector<std::wstring> messages, questions, fileDialogs;
    std::deque<int> answers;
    std::vector<bool> slotLists;
    std::wstring file;
    int slot = -1;
};

// While it lives, the test thread's sleeps on the platform clock pass at once while the
// simulated device has work of its own under way (a flash, a restart, anything on its timer):
// the clock moves on by their length, so the tester's long waits take no real time. Never past
// work the device has due: the clock moves to it, and the sleep goes on once the device's timer
// thread (slow to run on a busy machine) has done it, so that the device is never late for
// that. Sleeps while the device has nothing under way keep real time, for what is on its way
// between the device and the host.
class PassingSleeps {
public:
    PassingSleeps() {
        // The lambda gets the length of a sleep and returns what it didn't pass. It captures
        // nothing and finds the device at each sleep, so the device must exist for as long as the
        // object lives and something sleeps.
        zclock::Clock::setSleepPasser([](uint64_t micros) -> uint64_t {
            zsim::Device& device = SimDevice();
            zclock::Clock& clock = zclock::Clock::instance();
            while (micros > 0) {
                const std::optional<uint64_t> due = device.nextTimedWork();
                // A flash or restart can be under way with no due time, as with a device that
                // stays busy for ever. Then due is empty, the loop still runs, and the whole sleep
                // passes in one step.
                if (!due && !device.flashWorking() && !device.restarting()) break;
                const uint64_t now = clock.nowMicros();
                // Work that is due already is waited for without moving the clock. Stepping on
                // here would let the clock run past it before the timer thread had handled it.
                if (due && *due <= now) {
                    if (!device.awaitTimedWork(now, std::chrono::minutes(1))) {
                        ADD_FAILURE() << "the device's timer left its work undone for a minute";
                        break;
                    }
                    // Starts over with fresh values, because the work just done may have queued
                    // more or ended the flash or restart.
                    continue;
                }
                // The subtraction can't wrap, since work due now or earlier was handled above.
                // With 1,000,000 microseconds to sleep and work due in 300,000, the first step is
                // 300,000; the other 700,000 wait until that work is done and are then judged
                // again.
                const uint64_t step = due ? std::min(micros, *due - now) : micros;
                clock.advance(step);
                micros -= step;
            }
            return micros;
        });
    }
    // The passer is one hook for the whole process, so two of these objects must not overlap: the
    // first to go would take the hook from the other. That also rules out copies.
    ~PassingSleeps() { zclock::Clock::setSleepPasser(nullptr); }
    PassingSleeps(const PassingSleeps&) = delete;
    PassingSleeps& operator=(const PassingSleeps&) = delete;
};

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads through the stream buffer, so no byte is skipped as white space. A file that can't be
    // opened gives empty bytes, which then fail the comparison with the expected contents.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    // Truncates, so nothing of a longer file of the same name is left behind the new bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class FlashOnMachine : public TesterOnMachine {
protected:
    std::wstring PathOf(const char* name) const { return (m_dir / name).wstring(); }
    bool LogHas(const std::wstring& line) const {
        // Compares whole lines. Tests that look for a fragment, or want to show that one is
        // absent, search Joined() instead.
        for (const std::wstring& l : Logged())
            if (l == line) return true;
        return false;
    }
    // Starts clearing slot 5 and waits for the result, the device's work passing at once.
    bool ClearAndWait() {
        EXPECT_GE(Open(), 0) << Joined();
        // Sends the clear command straight to the device, so the wait is tested apart from the
        // code that normally starts a clear.
        EXPECT_EQ(ZkSendString(m_tester.m_hDevice, "ROM,F,C,5;ERR;"), ZK_OK);
        // Empties the log after the open, so that the lines a test compares begin with those of
        // the wait.
        m_edit.RemoveAll();
        // Made only now, so the open and the send before it still take their usual time; it lasts
        // until the wait has returned.
        PassingSleeps passing;
        return m_ops.WaitFlashOperation(5, L"");
    }
    // Must stay above m_ops, which is built from it: members are made in this order and destroyed
    // in reverse.
    ScriptedUi m_ui;
    CFlashOperations m_ops{m_tester, m_ui};
};

struct MachineCase {
    const char* label;
    const char* device;
    // The type number for the image header, which has to fit the model: 4 for the BRAVA3, 3 for
    // the LUMO3, 6 for the LUMO4. With another number the update is refused before the question
    // comes.
    int firmware;
};

const MachineCase kMachines[] = {
    {"Usb", R"(<device number="1" connection="usb-high" model="BRAVA3"/>)", 4},
    {"Card", R"(<device number="1" connection="second-pci" model="LUMO3"/>)", 3},
};

// Runs the same steps over each connection; the parameter carries both the device to boot and the
// image type that fits it.
class FlashRoundTrip : public FlashOnMachine, public ::testing::WithParamInterface<MachineCase> {};

TEST_P(FlashRoundTrip, AnImageIsWrittenSavedByteForByteAndCleared) {
    Boot(GetParam().device);
    // Three pieces, the last one short.
    const Bytes image = Image({.slot = 5, .type = GetParam().firmware, .size = 70001, .name = "lab image"});
    WriteFile(m_dir / "update.fli", image);
    m_ui.file = PathOf("update.fli");
    m_ops.OnUpdateFlash(m_log);
    EXPECT_EQ(m_ui.fileDialogs, std::vector<std::wstring>{L"load:"});
    ASSERT_EQ(m_ui.questions.size(), 1u) << Joined();
    // The question shows the name in capitals and filled up to sixteen characters, "LAB IMAGE"
    // plus seven blanks, although the file holds it in small letters. The default name for the
    // save below comes back in small letters and without the blanks.
    EXPECT_EQ(m_ui.questions[0],
              L"This operation will overwrite flash memory block 5\nwith data called \"LAB IMAGE       \" of "
              L"length 70001 bytes.\n\nReprogram flash block?\n");
    EXPECT_EQ(Logged().at(0), L"Updating flash memory  Done") << "no second passes before the result";
    EXPECT_TRUE(LogHas(L"Write " + m_ui.file + L" to slot 5: success!")) << Joined();
    EXPECT_TRUE(LogHas(L"Switch your Zelk off and on again for this update to take effect")) << Joined();
    EXPECT_EQ(SimDevice().flashSlot(5).image, image);
    // The save and the clear that follow therefore start from a closed tester and have to open the
    // device themselves.
    EXPECT_EQ(m_tester.m_hDevice, -1) << "the command closes the device";

    // Saved onto a larger file, which ends up exactly the image.
    WriteFile(m_dir / "saved.fli", Bytes(100000, 0xEE));
    // Log and file dialogs are emptied so that the next comparisons see the save alone. The slot
    // lists are kept, which is why the clear later finds both modes, first false and then true.
    m_edit.RemoveAll();
    m_ui.fileDialogs.clear();
    m_ui.slot = 5;
    m_ui.file = PathOf("saved.fli");
    m_ops.OnSaveFlashSlot(m_log);
    EXPECT_EQ(m_ui.slotLists, std::vector<bool>{false});
    EXPECT_EQ(m_ui.fileDialogs, std::vector<std::wstring>{L"save:lab image.fli"});
    // The old file had 100,000 bytes and the image has 70,001, so a save that only wrote over the
    // start would leave 29,999 bytes of 0xEE behind and fail here.
    EXPECT_EQ(ReadFile(m_dir / "saved.fli"), image);
    EXPECT_EQ(Logged(), (std::vector<std::wstring>{L"Wrote flash 5 size 70001 to " + m_ui.file}));

    m_edit.RemoveAll();
    // Works on slot 5 again, as m_ui.slot still holds it from the save.
    m_ops.OnClearFlashSlot(m_log);
    EXPECT_EQ(m_ui.slotLists, (std::vector<bool>{false, true}));
    EXPECT_TRUE(LogHas(L"Erase slot 5: success!")) << Joined();
    EXPECT_TRUE(SimDevice().flashSlot(5).image.empty());
    EXPECT_EQ(Joined().find("Pass"), std::string::npos) << Joined();
}

// The label becomes the end of the test's name, so it must be unique in the list and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Machines, FlashRoundTrip, ::testing::ValuesIn(kMachines),
                         [](const auto& info) { return std::string(info.param.label); });

// One file with all that the user may see of it: the exact boxes in order, and how many questions.
// Zero questions means that the file itself was refused; one means that it was good and the user
// said no.
struct BadFile {
    const char* label;
    Bytes bytes;
    int answer;  // to the question, when one comes
    std::vector<std::wstring> messages;
    size_t questions;
};

class BadFiles : public FlashOnMachine, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFiles, AreRefusedBeforeAnythingReachesTheDevice) {
    const BadFile& c = GetParam();
    Boot(kMachines[0].device);
    // Memory from address 0 and the slots 1 and 5 get known contents before the command runs, so a
    // transfer into that memory or a write to either slot would show. Slot 5 is the one the images
    // name unless a case says otherwise.
    const Bytes pattern(100000, 0xA5);
    const zsim::Device::FlashSlot old{"OLD", Bytes(300, 7)};
    for (int slot : {1, 5}) ASSERT_TRUE(SimDevice().writeFlashSlot(slot, old));
    SimDevice().setMemory(0, pattern);
    WriteFile(m_dir / "bad.fli", c.bytes);
    m_ui.file = PathOf("bad.fli");
    // Queued in every case; where the file is refused before the question it simply stays in the
    // list.
    m_ui.answers.push_back(c.answer);
    m_ops.OnUpdateFlash(m_log);
    EXPECT_EQ(m_ui.messages, c.messages);
    EXPECT_EQ(m_ui.questions.size(), c.questions);
    EXPECT_EQ(SimDevice().memory(0, static_cast<uint32_t>(pattern.size())), pattern) << "nothing moved to the device";
    for (int slot : {1, 5}) EXPECT_EQ(SimDevice().flashSlot(slot).image, old.image) << "slot " << slot;
    // The result line of an update begins with "Write ", so its absence shows that no flash result
    // was reported either.
    EXPECT_EQ(Joined().find("Write "), std::string::npos) << Joined();
}

// The sizes sit at the limits: 64 bytes is one too few, 4,000,001 one too many, and 65 is just
// enough to get as far as the header check, which all zeros fail. WrongModel carries type 5 on a
// machine that takes type 4. The last two are good files stopped by the answer alone, so they show
// no box and count one question, once for a factory slot and once for an ordinary one.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFiles,
    ::testing::Values(
        BadFile{"TooShort", Bytes(64, 0), kAnswerYes, {L"File size out of reasonable range [warning]"}, 0},
        BadFile{"TooLong", Image({.size = 4'000'001}), kAnswerYes, {L"File size out of reasonable range [warning]"}, 0},
        BadFile{"NoHeader", Bytes(65, 0), kAnswerYes, {L"No valid header in flash image file"}, 0},
        BadFile{
            "WrongModel",
            Image({.type = 5}),
            kAnswerYes,
            {L"This flash image file is for a BravaZelk-3A. while you\nare using a BravaZelk-3.\n\nCannot update Zelk"},
            0},
        BadFile{"FactorySlotAnsweredNo", Image({.slot = 1}), kAnswerNo, {}, 1},
        BadFile{"AnsweredNo", Image({}), kAnswerNo, {}, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FlashOnMachine, AFactorySlotIsWrittenOnlyAfterTheWarning) {
    Boot(kMachines[0].device);
    // Slot 14 is a factory slot on this model. No answer is queued, so the question gets its Yes
    // and the write goes ahead.
    const Bytes image = Image({.slot = 14, .name = "Factory"});
    WriteFile(m_dir / "factory.fli", image);
    m_ui.file = PathOf("factory.fli");
    m_ops.OnUpdateFlash(m_log);
    ASSERT_EQ(m_ui.questions.size(), 1u);
    // The same question as for slot 5 with the factory warning put between the length and the last
    // line; an ordinary slot must not show that part.
    EXPECT_EQ(m_ui.questions[0],
              L"This operation will overwrite flash memory block 14\nwith data called \"FACTORY         \" of length "
              L"256 bytes.\n\nThis is a factory set block, and is not usually changed.\nIn the unlikely event of power "
              L"loss during this operation,\nyou will need to return this unit to Kiv for reprogramming.\n\n"
              L"Reprogram flash block?\n");
    EXPECT_EQ(SimDevice().flashSlot(14).image, image);
}

// A FIFO would block the reader with the device open; a folder is no image: both are refused
// at once with the reason, and nothing reaches the device.
TEST_F(FlashOnMachine, AFileThatCannotBeOpenedIsSaidWithItsReason) {
    Boot(kMachines[0].device);
    ASSERT_EQ(mkfifo((m_dir / "fifo.fli").c_str(), 0600), 0);
    std::filesystem::create_directory(m_dir / "folder.fli");
    const struct {
        const char* name;
        const wchar_t* reason;
    } cases[] = {
        {"missing.fli", L"No such file or directory"}, {"fifo.fli", L"is a FIFO"}, {"folder.fli", L"is a folder"}};
    // Built up along with the loop, because each line holds the full path in this test's own
    // folder. The log isn't emptied between the files, so the comparison also shows that each
    // gives one line and no more.
    std::vector<std::wstring> expected;
    for (const auto& c : cases) {
        m_ui.file = PathOf(c.name);
        m_ops.OnUpdateFlash(m_log);
        expected.push_back(L"Error opening file " + m_ui.file + L": " + c.reason);
    }
    EXPECT_EQ(Logged(), expected);
    EXPECT_TRUE(m_ui.questions.empty());
}

TEST_F(FlashOnMachine, ADeviceThatNeverAnswersEndsTheWaitAfterAMinute) {
    // The fault keeps the flash busy without end. PassingSleeps lets the wait's sleeps go by at
    // once meanwhile, so the minute costs the test next to no time.
    Boot(
        R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="flash-busy" duration="never"/></device>)");
    EXPECT_FALSE(ClearAndWait());
    // Six runs of nine dots with the numbers 50 to 10 between them: every tenth mark is the count
    // of seconds left instead of a dot, and the time runs out before a sixth number is due.
    EXPECT_EQ(Logged(),
              (std::vector<std::wstring>{
                  L"Updating flash memory .........50.........40.........30.........20.........10......... timed out",
                  L"ZelkProbe has timed-out while waiting for the Zelk to finish its flash update",
                  L"The flash memory may have been updated successfully, or there may be a problem",
                  L"Switch the Zelk off, then on again, before checking for correct operation",
                  L"Set the rear-panel rotary switch to select the factory settings if there are problems",
                  L"Contact Kiv for support if you have difficulties getting your Zelk to work"}));
}

TEST_F(FlashOnMachine, ASlowDeviceShowsItsProgressAndItsResult) {
    Boot(
        R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="flash-busy" duration="12500"/></device>)");
    // Gives the clear an image to erase; the slot would be empty after the boot.
    ASSERT_TRUE(SimDevice().writeFlashSlot(5, {"OLD", Bytes(300, 7)}));
    EXPECT_TRUE(ClearAndWait());
    // The clock runs on while the result comes up: a mark more or less.
    std::vector<std::wstring> lines = Logged();
    // Stops here on another count, since the lines are read by index below. The third line isn't
    // compared.
    ASSERT_EQ(lines.size(), 3u) << Joined();
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. It asks for twelve marks, nine dots, the 50 and two dots, which fits a device busy
    // for 12.5 seconds; later marks are left open.
    EXPECT_EQ(lines[0].rfind(L"Updating flash memory .........50..", 0), 0u) << Joined();
    EXPECT_EQ(lines[0].substr(lines[0].size() - 5), L" Done");
    EXPECT_EQ(lines[1], L"Erase slot 5: success!");
    EXPECT_EQ(m_errors, 0);
}

TEST_F(FlashOnMachine, ResultsAndDevicesWithoutFlashCommands) {
    // Each case boots a machine of its own, and its lines are the whole log apart from the
    // progress line.
    struct Case {
        const char* device;
        std::vector<std::wstring> lines;
    } cases[] = {
        {R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="flash-error" code="-7"/></device>)",
         {L"Erase slot 5: data did not compare after write"}},
        {R"(<device number="1" connection="usb-high" model="LUMO4"/>)",
         {L"Erase slot 1: cannot modify slot you are running from",
          L"The flash memory may have been updated successfully, or there may be a problem",
          L"Switch the Zelk off, then on again, before checking for correct operation",
          L"Set the rear-panel rotary switch to select the factory settings if there are problems",
          L"Contact Kiv for support if you have difficulties getting your Zelk to work"}},
        {R"(<device number="1" connection="amcc-pci" model="LUMO1"/>)", {L"The Zelk does not support this operation."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        Boot(c.device);
        ASSERT_GE(Open(), 0) << Joined();
        m_edit.RemoveAll();
        // Slot 1 is for the LUMO4, which runs from it and has five lines; the others clear slot 5.
        // The choice hangs on the number of lines, so a new case with more than three would be
        // given slot 1 as well.
        m_ops.ClearFlashSlot(c.lines.size() > 3 ? 1 : 5);
        std::vector<std::wstring> lines = Logged();
        // The progress line depends on timing and is dropped before the comparison. It is looked
        // for first because the LUMO1 never gets as far as showing one.
        if (!lines.empty() && lines[0].find(L" Done") != std::wstring::npos) lines.erase(lines.begin());
        EXPECT_EQ(lines, c.lines);
        // The handle is closed while its machine still exists; then the machine is taken down so
        // that the next case can boot another.
        m_tester.Close();
        nt::ShutdownKernel();
    }
}

TEST_F(FlashOnMachine, FlashCommandsBelowTheBravaZelkSaySo) {
    Boot(R"(<device number="1" connection="amcc-pci" model="LUMO1"/>)");
    // The menu command answers with a box and stops before asking for a file. ClearFlashSlot,
    // called directly in the test above, puts its refusal for the same model in the log.
    m_ops.OnUpdateFlash(m_log);
    EXPECT_EQ(m_ui.messages, std::vector<std::wstring>{L"Flash memory options only available for BravaZelk and above"});
    EXPECT_TRUE(m_ui.fileDialogs.empty());
}

TEST_F(FlashOnMachine, AFailedSaveLeavesTheFileAsItWas) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    ASSERT_TRUE(SimDevice().writeFlashSlot(5, {"IMAGE", Image({.size = 70000})}));
    // Set once the slot is filled and tied to the TOHOST command, so it strikes when the save
    // fetches the image.
    SimDevice().setFault({"transfer-short", {{"command", "TOHOST"}, {"bytes", "100"}}});
    const Bytes before(500, 0x3C);
    WriteFile(m_dir / "kept.fli", before);
    ASSERT_GE(Open(), 0) << Joined();
    // Keeps the wait for the missing bytes short.
    ZkSetTimeout(m_tester.m_hDevice, 200);
    // SaveFlashSlot is called directly here, so the test reads the slot directory itself
    // beforehand.
    ASSERT_TRUE(ReadFlashDirectory(m_tester));
    EXPECT_FALSE(m_ops.SaveFlashSlot(PathOf("kept.fli"), 5));
    // The old 500 bytes must survive, so the file may not be opened for writing over its contents
    // before the image has arrived whole.
    EXPECT_EQ(ReadFile(m_dir / "kept.fli"), before);
    EXPECT_EQ(m_errors, 1) << Joined();
    EXPECT_NE(Joined().find("Zelk Block transfer failed"), std::string::npos) << Joined();
    // A partly written file under another name would be found here; folders in the test's
    // directory are allowed.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
        EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "kept.fli") << "left behind: " << entry.path();
}

TEST_F(FlashOnMachine, TheTrimImageIsSavedFirstWhenTheUserAsks) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3A"/>)");
    const Bytes trims = Image({.slot = 13, .type = 5, .size = 2048, .name = "ADC TRIMS"});
    // Slot 13 holds trims only on this pairing of model and type; that is what brings up the
    // question with three answers.
    ASSERT_TRUE(SimDevice().writeFlashSlot(13, {"ADC TRIMS", trims}));
    ASSERT_GE(Open(), 0) << Joined();
    ASSERT_TRUE(ReadFlashDirectory(m_tester));
    const std::wstring question =
        L"You are about to erase image 13: ADC TRIMS\n\nDo you want to save the image first, so you could restore it "
        L"later?\nYes = Save and Erase, No = Erase, Cancel = take no action. [cancel]";

    // Each round sets the list afresh, because an answer is removed once it is used. A round left
    // without one would fall back to Yes.
    m_ui.answers = {kAnswerCancel};
    m_ops.ClearFlashSlot(13);
    EXPECT_EQ(m_ui.questions, std::vector<std::wstring>{question});
    EXPECT_EQ(SimDevice().flashSlot(13).image, trims) << "Cancel does nothing";

    // A save that fails keeps the image.
    m_ui.answers = {kAnswerYes};
    // The folder doesn't exist, so the file can't be created. The Yes asked for save and erase
    // together, and without the save the erase must not happen.
    m_ui.file = (m_dir / "no such folder" / "trims.fli").wstring();
    m_ops.ClearFlashSlot(13);
    EXPECT_EQ(SimDevice().flashSlot(13).image, trims);

    m_ui.answers = {kAnswerYes};
    m_ui.file = PathOf("trims.fli");
    // The failed round has recorded a dialog already; without this the list would hold two.
    m_ui.fileDialogs.clear();
    m_ops.ClearFlashSlot(13);
    // The name, the revision letter and the serial the device's header gives.
    EXPECT_EQ(m_ui.fileDialogs, std::vector<std::wstring>{L"save:ADC TRIMS H-7717.fli"});
    EXPECT_EQ(ReadFile(m_dir / "trims.fli"), trims);
    EXPECT_TRUE(SimDevice().flashSlot(13).image.empty());
    EXPECT_TRUE(LogHas(L"Erase slot 13: success!")) << Joined();
}

// ---- The LumoZelk-4 -------------------------------------------------------------------------------

class Lumo4 : public FlashOnMachine, public ::testing::WithParamInterface<MachineCase> {
protected:
    void SetUp() override {
        // The base has to be set up first, since Boot belongs to it.
        FlashOnMachine::SetUp();
        Boot(GetParam().device);
    }
    int32_t SwitchWord() {
        // Opens a handle of its own, because the update has left the tester closed, and closes it
        // again so that nothing holds the device afterwards.
        int16_t hand = static_cast<int16_t>(ZkOpenZelk(1));
        EXPECT_GE(hand, 0);
        // Starts at a value that no test expects.
        int32_t word = -1;
        ZkSendString(hand, "INFO,S,40;");
        ZkLongsFromZelk(hand, &word, 1);
        ZkCloseZelk(hand);
        return word;
    }
};

TEST_P(Lumo4, TheSlotItRunsFromIsWrittenFromItsOtherImage) {
    // Slot 2 must hold an image for the device to run from while slot 1 is written; the next test
    // leaves it empty and is refused.
    ASSERT_TRUE(SimDevice().writeFlashSlot(2, {"SPARE", Image({.slot = 2, .type = 6})}));
    const Bytes image = Image({.slot = 1, .type = 6, .size = 40000, .name = "monitor"});
    WriteFile(m_dir / "monitor.fli", image);
    m_ui.file = PathOf("monitor.fli");
    m_ops.OnUpdateFlash(m_log);
    EXPECT_TRUE(LogHas(L"Write " + m_ui.file + L" to slot 1: success!")) << Joined();
    // Success alone isn't enough: the restart into the other image and the one back must not have
    // logged a failure either.
    EXPECT_EQ(Joined().find("Failed"), std::string::npos) << Joined();
    EXPECT_EQ(SimDevice().flashSlot(1).image, image);
    EXPECT_EQ(SwitchWord(), 0x8102) << "back on the slot it ran from, with its switch byte";
}

TEST_P(Lumo4, WithoutAnOtherImageNothingIsWritten) {
    const Bytes image = Image({.slot = 1, .type = 6});
    WriteFile(m_dir / "monitor.fli", image);
    m_ui.file = PathOf("monitor.fli");
    m_ops.OnUpdateFlash(m_log);
    wchar_t text[255] = {};
    // The library supplies the wording, so the test needn't repeat it; the number -530 is spelled
    // out in the expected line and has to stay the value of this constant.
    ZkGetErrorString(ZK_ERR_NOT_POSSIBLE, text, 255);
    std::vector<std::wstring> lines = Logged();
    // Must stop the test when lines are missing, since stepping three back from the end of a
    // shorter list is undefined. Lines that come before the last three are not looked at.
    ASSERT_GE(lines.size(), 3u) << Joined();
    EXPECT_EQ(std::vector<std::wstring>(lines.end() - 3, lines.end()),
              (std::vector<std::wstring>{L"To program slot 1 we must run from slot 2, which does not hold an image.",
                                         L"Load the slot 2 image, then try again. Do not change the rotary switch.",
                                         L"Failed to load. Error code: -530, " + std::wstring(text)}));
    EXPECT_TRUE(SimDevice().flashSlot(1).image.empty());
}

TEST_P(Lumo4, ADeviceThatDoesNotComeBackEndsTheUpdateAfterItsWait) {
    // With an image in slot 2 the update gets past the check of the test above and as far as the
    // restart.
    ASSERT_TRUE(SimDevice().writeFlashSlot(2, {"SPARE", Image({.slot = 2, .type = 6})}));
    SimDevice().setFault({"restart-lost", {}});
    WriteFile(m_dir / "monitor.fli", Image({.slot = 1, .type = 6}));
    m_ui.file = PathOf("monitor.fli");
    {
        // Held in a block of its own so that sleeps pass at once only during the update, whose
        // wait for the lost device would otherwise take its full time.
        PassingSleeps passing;
        m_ops.OnUpdateFlash(m_log);
    }
    EXPECT_EQ(m_tester.m_hDevice, -1);
    EXPECT_NE(Joined().find("Failed to load. Error code: -504"), std::string::npos) << Joined();
    // The restart comes before the write, so a device lost there leaves slot 1 as empty as it was.
    EXPECT_TRUE(SimDevice().flashSlot(1).image.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Machines, Lumo4,
    ::testing::Values(MachineCase{"Usb", R"(<device number="1" connection="usb-high" model="LUMO4"/>)", 6},
                      MachineCase{"Card", R"(<device number="1" connection="second-pci" model="LUMO4"/>)", 6}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
