// The flash commands' windows offscreen: the slot list in both modes, the file dialogs as the
// commands set them up, a whole save and clear through the menu commands on a simulated
// machine, and the gallery's pictures of the slot list.
// The simulated device before Qt: its interpreter has a member that Qt's keywords would eat.
#include "sim/device/device.h"
#include "sim/usb/function.h"

#include "probe/flashdlg.h"
#include "probe/frame.h"
#include "probe/tests/file_dialog_answer.h"

#include "sim/device/tests/flash_images.h"

#include "machine/boot/machine_boot.h"
#include "machine/boot/usb_bus.h"
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/boot.h"
#include "platform/nt/usb.h"
#include "platform/ui/tests/gallery.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>

namespace {

using namespace flash_test;

// A tester that knows a BravaZelk-3A with images in four slots, two of them factory ones.
void FillDirectory(CZelkTester& tester) {
    // Type 7 with firmware 5 makes slots 0 and 14 factory ones and 13 the trim slot, which decides
    // what the clear list leaves out.
    tester.m_nType = 7;
    tester.m_nFirmware = 5;
    // The blanks after USER CODE are there to be trimmed; the expected entries have none.
    const std::pair<int, const char*> filled[] = {{0, "MONITOR"}, {3, "USER CODE   "}, {13, "ADC TRIMS"}, {14, "FPGA"}};
    for (const auto& [slot, name] : filled) {
        // Gives each slot a size that tells it apart: slot 3 has 16,384, slot 13 has 57,344.
        tester.m_flashSlots[static_cast<size_t>(slot)].size = 4096 * (slot + 1);
        std::snprintf(tester.m_flashSlots[static_cast<size_t>(slot)].name, 20, "%s", name);
    }
}

QStringList Entries(CReadFlashDlg& dialog) {
    QStringList texts;
    // Reads the texts from the window's own list in the order shown, so the tests see what the
    // user sees.
    for (int i = 0; i < dialog.Count(probe::IDC_FLASH_LIST); ++i) texts << dialog.ItemText(probe::IDC_FLASH_LIST, i);
    return texts;
}

class FlashWindows : public ::testing::Test {
protected:
    // Stays above the tester, which is built from it.
    ProbeSettings m_settings{};
    CZelkTester m_tester{m_settings};
};

TEST_F(FlashWindows, TheSaveListShowsEveryFilledSlot) {
    FillDirectory(m_tester);
    CReadFlashDlg dialog(&m_tester, false, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Flash ROM contents");
    EXPECT_EQ(dialog.Text(probe::IDC_FLASH_HEADING), " #     Size   Name");
    EXPECT_EQ(Entries(dialog), (QStringList{"00     4096   MONITOR", "03    16384   USER CODE",
                                            "13    57344   ADC TRIMS", "14    61440   FPGA"}));
    EXPECT_EQ(dialog.Text(ui::IDOK), "&Save");
    EXPECT_TRUE(dialog.IsEnabled(ui::IDOK));
    // The first row is chosen from the start, so Save can be pressed without picking anything.
    EXPECT_EQ(dialog.CurSel(probe::IDC_FLASH_LIST), 0);
    // Row 1 is slot 3. Taking a row whose number differs from its slot shows that m_nSlot holds
    // the slot and not the row.
    dialog.SetCurSel(probe::IDC_FLASH_LIST, 1);
    // The window was opened with show(), so there is no loop of its own to leave: the click is
    // handled before the call returns and the results can be read at once.
    dialog.ItemAs<QAbstractButton>(ui::IDOK)->click();
    EXPECT_EQ(dialog.result(), ui::IDOK);
    EXPECT_EQ(dialog.m_nSlot, 3);
}

// The heading's words stand over their columns: in characters of the fixed font, and in pixels
// from the dialog's edge, where the heading's text and the entries' text start.
TEST_F(FlashWindows, TheHeadingStandsOverItsColumns) {
    FillDirectory(m_tester);
    CReadFlashDlg dialog(&m_tester, false, nullptr);
    dialog.show();
    const QString heading = dialog.Text(probe::IDC_FLASH_HEADING);
    for (const QString& entry : Entries(dialog)) {
        SCOPED_TRACE(entry.toStdString());
        EXPECT_EQ(heading.indexOf(u'#'), 1) << "over the slot's last digit";
        // Finds the last digit of the size: a digit, blanks, then the name. The search starts at 3
        // because the slot number, also followed by blanks and a character, would match first. In
        // "00     4096   MONITOR" the result is 10, where "Size", starting at 7, has its last
        // letter.
        const qsizetype sizeEnd = entry.indexOf(QRegularExpression(R"(\d\s+\S)"), 3);
        EXPECT_EQ(heading.indexOf(QStringLiteral("Size")) + 3, sizeEnd) << "Size ends where the sizes end";
        EXPECT_EQ(heading.indexOf(QStringLiteral("Name")), 14) << "Name starts where the names start";
        EXPECT_EQ(entry.indexOf(QRegularExpression(R"([A-Z])")), 14);
    }
    auto* list = dialog.ItemAs<QListWidget>(probe::IDC_FLASH_LIST);
    auto* label = dialog.ItemAs<QLabel>(probe::IDC_FLASH_HEADING);
    ASSERT_NE(label, nullptr);
    // Equal character positions mean equal places on the screen only when both use the same font.
    EXPECT_EQ(QFontInfo(label->font()).family(), QFontInfo(list->font()).family());
    // The entries' text starts at the item's rectangle plus the view's text margin.
    const int entryText = list->viewport()->mapTo(&dialog, list->visualItemRect(list->item(0)).topLeft()).x() +
                          list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    const int headingText = label->mapTo(&dialog, label->contentsRect().topLeft()).x();
    // One pixel either way is allowed.
    EXPECT_NEAR(headingText, entryText, 1);
}

TEST_F(FlashWindows, TheClearListLeavesOutWhatMayNotBeClearedAndAnEmptyOneCannotBeConfirmed) {
    FillDirectory(m_tester);
    {
        CReadFlashDlg dialog(&m_tester, true, nullptr);
        dialog.show();
        // Slots 0, 13 and 14 are filled as well but may not be cleared here.
        EXPECT_EQ(Entries(dialog), QStringList{"03    16384   USER CODE"});
        EXPECT_EQ(dialog.Text(ui::IDOK), "&Clear");
    }
    // A size of 0 makes the last clearable slot an empty one. The list is filled when the dialog
    // is made, so this has to come before the next one.
    m_tester.m_flashSlots[3].size = 0;
    CReadFlashDlg dialog(&m_tester, true, nullptr);
    dialog.show();
    EXPECT_TRUE(Entries(dialog).isEmpty());
    EXPECT_FALSE(dialog.IsEnabled(ui::IDOK));
    dialog.ItemAs<QAbstractButton>(ui::IDCANCEL)->click();
    // Cancel leaves no slot chosen, so the caller can tell it from slot 0.
    EXPECT_EQ(dialog.m_nSlot, -1);
}

TEST_F(FlashWindows, TheFileDialogsAreSetUpAsTheCommandsNeedThem) {
    // The dialog is given no parent that would delete it, so the test owns it.
    std::unique_ptr<QFileDialog> load(MakeFlashFileDialog(nullptr, true, QString()));
    EXPECT_EQ(load->windowTitle(), "File holding the flash image to load");
    EXPECT_EQ(load->nameFilters(), (QStringList{"Flash files (*.fli)", "All files (*.*)"}));
    EXPECT_EQ(load->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(load->fileMode(), QFileDialog::ExistingFile) << "the file must exist";
    EXPECT_EQ(load->defaultSuffix(), "fli") << "as the filter spells it";
    EXPECT_TRUE(load->isSizeGripEnabled());

    std::unique_ptr<QFileDialog> save(MakeFlashFileDialog(nullptr, false, "MONITOR.fli"));
    EXPECT_EQ(save->windowTitle(), "File to hold the saved flash image");
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(save->testOption(QFileDialog::DontConfirmOverwrite)) << "it asks before replacing a file";
    EXPECT_EQ(save->defaultSuffix(), "fli");
    // Shown first, as the commands do, so the suggested name is checked as the dialog presents it.
    save->show();
    ASSERT_FALSE(save->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(save->selectedFiles().front()).fileName(), "MONITOR.fli");
    // A name typed without an extension gets the filter's.
    save->selectFile(QStringLiteral("image"));
    ASSERT_FALSE(save->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(save->selectedFiles().front()).fileName(), "image.fli");
}

// ---- The commands on a machine ---------------------------------------------------------------

class FlashCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the real name in place of the X's. Each test gets
        // a folder that nobody else uses.
        char folder[] = "/tmp/zelk-probe-flash-ui-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        // Set before the machine and the frame are made, so that whatever they look up there is
        // found in this folder.
        setenv("ZELK_STATE_DIR", folder, 1);
        zmachine::BootMachine(zsim::parseMachine(
            R"(<machine><device number="1" connection="usb-high" model="BRAVA3"/></machine>)", "flash ui"));
        m_frame = std::make_unique<CProbeFrame>();
    }
    void TearDown() override {
        // The order matters: the frame goes while its machine still runs, then the machine, then
        // the clock is put back for the next test, and the folder last, when nothing uses it any
        // more.
        m_frame.reset();
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
    }
    // Each modal window that shows is handed to the next step, in order.
    void WhenModalsShow(std::deque<std::function<void(QWidget*)>> steps) {
        m_steps = std::move(steps);
        // A timer is needed because a modal window keeps the caller waiting inside its own event
        // loop, where timers still fire. It belongs to the frame and goes with it.
        auto* timer = new QTimer(m_frame.get());
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer] {
            QWidget* modal = QApplication::activeModalWidget();
            // The window handled last is passed over, so a dialog that takes several ticks to
            // close doesn't use up the next window's step.
            if (modal == nullptr || modal == m_last || m_steps.empty()) return;
            m_last = modal;
            auto step = std::move(m_steps.front());
            // Taken off before it runs: a step may let further ticks through, and these must find
            // the following step and not the same one again.
            m_steps.pop_front();
            step(modal);
            if (m_steps.empty()) timer->stop();
        });
        timer->start(10);
    }
    zsim::Device& Device() { return zmachine::UsbFunctionOf(1)->device(); }
    // The command runs off the window's thread.
    void WaitForTheCommand() {
        // Keeps handling events while it waits, which the window needs to receive what the
        // command's thread sends. After 60,000 ms it gives up and prints the log.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_frame->DeviceBusy(); }, 60000))
            << m_frame->View()->toPlainText().toStdString();
    }

    std::filesystem::path m_dir;
    // Message boxes go into this list instead of opening as windows, so they never count as a
    // step. It is declared first because m_scoped is built on it.
    ui::RecordingNotifier m_notifier;
    ui::ScopedNotifier m_scoped{m_notifier};
    // Declared after the notifiers and made only in SetUp, once the machine runs.
    std::unique_ptr<CProbeFrame> m_frame;
    std::deque<std::function<void(QWidget*)>> m_steps;
    QWidget* m_last = nullptr;
};

TEST_F(FlashCommands, SaveAndClearThroughTheirWindows) {
    // The slot's name and the name in the image header are the same here, so the suggested file
    // name is USER CODE.fli.
    const Bytes image = Image({.slot = 5, .size = 40000, .name = "USER CODE"});
    ASSERT_TRUE(Device().writeFlashSlot(5, {"USER CODE", image}));
    // The default name in the test's folder: the dialog may take its name field back from a path
    // given while it still reads the folder.
    const QString path = QString::fromStdString((m_dir / "USER CODE.fli").string());
    // The steps have to be in place before the command starts, since Execute opens the first
    // window. The list comes first, then the file dialog.
    WhenModalsShow({
        [](QWidget* w) {
            auto* list = dynamic_cast<CReadFlashDlg*>(w);
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(Entries(*list), QStringList{"05    40000   USER CODE"});
            // The only entry is already chosen, so confirming takes slot 5.
            list->ItemAs<QAbstractButton>(ui::IDOK)->click();
        },
        [&](QWidget* w) {
            auto* files = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(files, nullptr);
            EXPECT_EQ(files->windowTitle(), "File to hold the saved flash image");
            EXPECT_EQ(QFileInfo(files->selectedFiles().value(0)).fileName(), "USER CODE.fli");
            files->setDirectory(QString::fromStdString(m_dir.string()));
            probe_test::AcceptWith(files, path);
        },
    });
    ASSERT_TRUE(m_frame->Router().Execute(probe::ID_SAVE_FLASH));
    // The file may be incomplete until the command has ended, so it is opened only after this.
    WaitForTheCommand();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << m_frame->View()->toPlainText().toStdString();
    EXPECT_EQ(saved.readAll(),
              QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size())));
    EXPECT_TRUE(m_frame->View()->toPlainText().contains("Wrote flash 5 size 40000 to " + path));

    // The pointer belongs to a window that is gone by now. A new dialog could be given the same
    // address and would then be passed over as already handled.
    m_last = nullptr;
    WhenModalsShow({[](QWidget* w) {
        auto* list = dynamic_cast<CReadFlashDlg*>(w);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->Text(ui::IDOK), "&Clear");
        list->ItemAs<QAbstractButton>(ui::IDOK)->click();
    }});
    ASSERT_TRUE(m_frame->Router().Execute(probe::ID_CLEAR_FLASH));
    WaitForTheCommand();
    EXPECT_TRUE(m_frame->View()->toPlainText().contains("Erase slot 5: success!"));
    EXPECT_TRUE(Device().flashSlot(5).image.empty());
    // Neither the save nor the clear of an ordinary slot may bring up a message box.
    EXPECT_TRUE(m_notifier.boxes.empty());
}

TEST_F(FlashCommands, AnUpdateAsksBeforeItWrites) {
    const Bytes image = Image({.slot = 6, .size = 5000, .name = "NEW"});
    const std::filesystem::path file = m_dir / "new.fli";
    QFile out(QString::fromStdString(file.string()));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    // Closing writes out what is still buffered; the command opens the same file by its path.
    out.close();
    // Queued in advance because the question comes in the middle of the command. Only the file
    // dialog needs a step.
    m_notifier.Answer(ui::IDYES);
    WhenModalsShow({[&](QWidget* w) {
        auto* files = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files->windowTitle(), "File holding the flash image to load");
        files->setDirectory(QString::fromStdString(m_dir.string()));
        probe_test::AcceptWith(files, QString::fromStdString(file.string()));
    }});
    ASSERT_TRUE(m_frame->Router().Execute(probe::ID_UPDATE_FLASH));
    WaitForTheCommand();
    ASSERT_EQ(m_notifier.boxes.size(), 1u);
    EXPECT_TRUE(m_notifier.boxes[0].text.startsWith("This operation will overwrite flash memory block 6\n"));
    // The mask leaves just the set of buttons, so icon or default button bits don't matter to the
    // comparison.
    EXPECT_EQ(m_notifier.boxes[0].type & ui::MB_TYPEMASK, ui::MB_YESNO);
    EXPECT_EQ(Device().flashSlot(6).image, image);
}

// ---- Gallery ---------------------------------------------------------------------------------

TEST_F(FlashWindows, GalleryOfTheSlotList) {
    // One directory serves both pictures: the save list shows all four slots, the clear list only
    // slot 3.
    FillDirectory(m_tester);
    CReadFlashDlg save(&m_tester, false, nullptr);
    ui::test::SaveGalleryPicture(&save, ZELK_SCREENSHOT_DIR, "probe_flash_slots_save");
    CReadFlashDlg clear(&m_tester, true, nullptr);
    ui::test::SaveGalleryPicture(&clear, ZELK_SCREENSHOT_DIR, "probe_flash_slots_clear");
}

}  // namespace
