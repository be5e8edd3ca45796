// The Monitor test in a run of the battery and the information command, through the frame on
// machines of the test's own.
#include "probe/frame.h"
#include "probe/resources.h"

#include "library/include/zkapi.h"
#include "machine/boot/machine_boot.h"
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/boot.h"
#include "platform/ui/notifier.h"

#include <QCheckBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace probe;

namespace {

// The fixture gives each test a private state folder, boots a machine from one line of XML and
// drives the program through its frame: tick a box or execute a command, wait while events are
// handled, then read the log and the panes. Boot must come first, since m_frame is empty until
// then. A test can boot several machines in turn if it drops the frame and shuts the kernel down
// in between.
class InfoCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-probe-info-XXXXXX";
        // mkdtemp writes the final name over the X's, so folder has to be a writable array and not
        // a pointer to a literal.
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
        setenv("ZelkDIR", ZELK_COMMANDS_DIR, 1);
    }
    void TearDown() override {
        // The frame goes before the kernel, so no frame outlives the machine it was made on. A
        // test that already dropped its frame leaves a null pointer here, and reset accepts that.
        m_frame.reset();
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        unsetenv("ZelkDIR");
        std::filesystem::remove_all(m_dir);
    }
    void Boot(const std::string& device) {
        zmachine::BootMachine(zsim::parseMachine("<machine>\n  " + device + "\n</machine>\n", "probe info test"));
        m_frame = std::make_unique<CProbeFrame>();
    }

    std::filesystem::path m_dir;
    ui::RecordingNotifier m_notifier;
    // Holds a reference to m_notifier, so it must stay declared after it: members are built in
    // this order and destroyed in reverse.
    ui::ScopedNotifier m_scoped{m_notifier};
    std::unique_ptr<CProbeFrame> m_frame;
};

TEST_F(InfoCommandTest, MonitorTestPassesInTheBattery) {
    // A card and a USB device; the standard model's long debug loop is the monitor tests' own.
    for (const char* device :
         {R"(<device number="1" connection="amcc-pci" model="LUMO3"/>)",
          R"(<device number="1" connection="usb-high" model="LUMO4"><topbox box="2"/></device>)"}) {
        Boot(device);
        m_frame->TestBar()->ItemAs<QCheckBox>(kTestRows[kMonitorState].box)->click();
        // A click toggles the box, so this checks that it ended up on before a run is spent on it.
        ASSERT_TRUE(m_frame->Runner().IsEnabled(kMonitorState));
        ASSERT_TRUE(m_frame->Router().Execute(ID_RUN_ONCE));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_frame->Runner().IsRunning(); }, 60000));
        EXPECT_EQ(m_frame->View()->RawText(), "") << device;
        EXPECT_EQ(m_frame->PaneText(1), "Passes 1");
        EXPECT_EQ(m_frame->PaneText(2), "Errors 0");
        EXPECT_GT(m_frame->Tester().m_nMonitorRev, 0) << "known to the later tests of the program run";
        m_frame.reset();
        // TearDown shuts the kernel down once more after the last round, so the call has to bear
        // being repeated.
        nt::ShutdownKernel();
    }
}

TEST_F(InfoCommandTest, InfoCommandWritesTheReportToTheLog) {
    Boot(R"(<device number="3" connection="usb-high" model="BRAVA3A"/>)");
    m_frame->SetLibraryVersion(ZkInitLib());
    ASSERT_TRUE(m_frame->Router().Execute(ID_ZELK_INFO));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_frame->DeviceBusy(); }, 60000))
        << "the report is made off the window's thread";
    QString log = m_frame->View()->RawText();
    EXPECT_TRUE(log.startsWith(QStringLiteral("Linux "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nZelkProbe version 3.61 (Zelkapi 1.0.1), 64-bit build\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nZelk type is BravaZelk-3A, unit 3, monitor revision 70.33\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nFPGA 25, built: ")));
    EXPECT_FALSE(log.contains(QStringLiteral("Pass "))) << "nothing failed";
    // The library counts units from 0, so index 2 is the device with number 3 that the report
    // calls unit 3.
    EXPECT_EQ(ZkTypeOfZelk(2), ZK_TYPE_NONE) << "closed again";
}

}  // namespace
