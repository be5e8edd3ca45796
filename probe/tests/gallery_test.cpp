// Pictures of the program's windows for a person to look at: the main window after a run, the
// test bar with its marker and a count, About and the settings dialog.
#include "probe/app.h"
#include "probe/dialogs.h"
#include "probe/frame.h"

#include "machine/boot/machine_boot.h"
#include "machine/machine.h"
#include "platform/nt/boot.h"
#include "platform/ui/tests/gallery.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

void Save(QWidget* w, const char* name) { ui::test::SaveGalleryPicture(w, ZELK_SCREENSHOT_DIR, name); }

class Gallery : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-probe-gallery-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
        zmachine::BootMachine(zsim::parseMachine(R"(<machine>
  <device number="1" connection="usb-high" model="BRAVA3"/>
  <device number="2" connection="isa" model="LUMO3"><fault name="switched-off"/></device>
  <device number="3" connection="amcc-pci" model="BRAVA2"><fault name="err-on-command" command="DAC" code="254" detail="32"/></device>
</machine>)",
                                                 "probe gallery"));
        m_frame.resize(860, 520);
    }
    void TearDown() override {
        nt::ShutdownKernel();
        std::filesystem::remove_all(m_dir);
    }
    std::filesystem::path m_dir;
    CProbeFrame m_frame;
};

// Runs the tests once on device `number` (0 the first free) and waits for the run's end.
void RunOnceOn(CProbeFrame& frame, int number) {
    frame.TestBar()->ItemAs<QComboBox>(probe::IDC_DEVICE_LIST)->setCurrentIndex(number);
    frame.Router().Execute(probe::ID_RUN_ONCE);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.Runner().IsRunning(); }, 120000));
}

// A pass of the character tests that passes, one on a device that refuses its DAC commands,
// one on a device that is switched off.
TEST_F(Gallery, MainWindowAfterARun) {
    for (int box : {106, 101, 102, 108}) m_frame.TestBar()->ItemAs<QCheckBox>(box)->click();
    RunOnceOn(m_frame, 1);
    m_frame.TestBar()->ItemAs<QCheckBox>(106)->click();  // Char send off
    m_frame.Tester().m_bShowTime = true;
    RunOnceOn(m_frame, 3);
    RunOnceOn(m_frame, 2);
    Save(&m_frame, "probe_main_window");
}

// Counts of a run on the device that refuses its DAC commands, a seven-digit count beside the
// marker's box, and the marker.
TEST_F(Gallery, TestBarWithItsMarker) {
    m_frame.Router().Execute(probe::ID_ALL_ON);
    RunOnceOn(m_frame, 3);
    m_frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_frame));
    m_frame.TestBar()->SetText(probe::kTestRows[4].label, "Errors");
    m_frame.TestBar()->SetText(probe::kTestRows[4].count, "1234567");
    m_frame.TestBar()->SetMarker(probe::kTestRows[5].box);
    QDir().mkpath(ZELK_SCREENSHOT_DIR);
    ASSERT_TRUE(m_frame.TestBar()->grab().save(QDir(ZELK_SCREENSHOT_DIR).filePath("probe_test_bar.png")));
}

TEST_F(Gallery, About) {
    CAboutDlg about(&m_frame);
    Save(&about, "probe_about");
}

TEST_F(Gallery, Settings) {
    ProbeSettings& s = m_frame.Settings();
    s.nSizeMode = 2;
    s.nSize = 65536;
    s.nHostAlign = 1;
    s.nBoundaryOffset = -12;
    s.nZelkAlign = 2;
    s.nAlignOffset = 3;
    s.nDataValues = 6;
    s.nDataValue = 1234;
    s.bShowSpeeds = 1;
    CDMADlg dialog(&s, &m_frame);
    Save(&dialog, "probe_settings");
}

}  // namespace
