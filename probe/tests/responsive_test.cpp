// The window while the device waits: a flash write on a device that takes 15 s over it, Stop
// during a self test that never ends, a transfer that stalls. A timer on the window's thread
// records the largest gap between its ticks: the device's waits must not show in it. Each
// test prints the figures it measured.
// The simulated device before Qt: its interpreter has a member that Qt's keywords would eat.
#include "sim/device/device.h"
#include "sim/usb/function.h"

#include "probe/frame.h"
#include "probe/tests/file_dialog_answer.h"

#include "sim/device/tests/flash_images.h"

#include "library/include/zkapi.h"
#include "machine/boot/machine_boot.h"
#include "machine/boot/usb_bus.h"
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/boot.h"
#include "platform/nt/usb.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace probe;

namespace {

// Ticks every 10 ms on the window's thread and keeps the largest gap between two ticks.
class GapMeter {
public:
    GapMeter() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_largest = std::max(m_largest, m_clock.restart());
            ++m_ticks;
        });
        m_clock.start();
        m_timer.start(10);
    }
    qint64 Largest() const { return m_largest; }
    int Ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_largest = 0;
    int m_ticks = 0;
};

// Far below every device wait here (15 s, the self test's time-out, 6 s for a stalled transfer),
// and far above what a busy machine makes of a 10 ms timer.
constexpr qint64 kLargestGapMs = 1000;

class Responsive : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-probe-responsive-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
    }
    void TearDown() override {
        m_frame.reset();
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
    }
    void Boot(const std::string& device) {
        zmachine::BootMachine(zsim::parseMachine("<machine>" + device + "</machine>", "probe responsive test"));
        m_frame = std::make_unique<CProbeFrame>();
        m_frame->resize(860, 520);
        m_frame->show();
        // The window's first painting is not the device's doing: it is over before the meters run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
        m_frame->repaint();
    }
    CProbeFrame& Frame() { return *m_frame; }
    bool Enabled(int id) { return Frame().Router().Query(id).Enabled(); }
    QString Log() const { return m_frame->View()->toPlainText(); }
    bool WaitCursorShown() const {
        return QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    }
    // The device work has ended and the window is idle again.
    void WaitForIdle(int milliseconds) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Frame().DeviceBusy(); }, milliseconds)) << Log().toStdString();
    }
    static void Print(const char* what, qint64 largest, qint64 elapsed) {
        std::printf("%s: largest gap of the window's timer %lld ms over %lld ms\n", what,
                    static_cast<long long>(largest), static_cast<long long>(elapsed));
    }

    std::filesystem::path m_dir;
    ui::RecordingNotifier m_notifier;
    ui::ScopedNotifier m_scoped{m_notifier};
    std::unique_ptr<CProbeFrame> m_frame;
};

TEST_F(Responsive, AFlashWriteOfFifteenSecondsShowsItsProgressAsItGoes) {
    Boot(
        R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="flash-busy" duration="15000"/></device>)");
    const flash_test::Bytes image = flash_test::Image({.slot = 6, .size = 5000, .name = "NEW"});
    const QString file = QString::fromStdString((m_dir / "new.fli").string());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    out.close();
    m_notifier.Answer(ui::IDYES);
    // The file dialog, when the command asks for it from the device thread.
    QTimer answer;
    bool answered = false;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            probe_test::AcceptWith(files, file);
            answered = true;
            answer.stop();
        }
    });
    answer.start(10);

    ASSERT_TRUE(Frame().Router().Execute(ID_UPDATE_FLASH));
    // From the user's answer on, the command is the device's work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 30000));
    GapMeter meter;
    QElapsedTimer elapsed;
    elapsed.start();
    // Three marks of the wait in the log while the device still works.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains("Updating flash memory ..."); }, 30000))
        << Log().toStdString();
    EXPECT_TRUE(Frame().DeviceBusy()) << "the marks show as they come, not at the end";
    EXPECT_TRUE(WaitCursorShown());
    EXPECT_EQ(Frame().MessageText(), "Working with the Zelk...");
    for (int id : {ID_RUN_ONCE, ID_RUN_CONTINUOUS, ID_ZELK_INFO, ID_UPDATE_FLASH, ID_SAVE_FLASH, ID_CLEAR_FLASH,
                   ID_ZELK_OPTIONS, ID_SETTINGS, ID_CLEAR_ALL})
        EXPECT_FALSE(Enabled(id)) << id << " waits for the device";
    // A close meanwhile waits for the write's end, then goes through.
    EXPECT_FALSE(Frame().close());
    EXPECT_EQ(Frame().MessageText(), "Closing once the Zelk has ended its work...");
    WaitForIdle(90000);
    const qint64 took = elapsed.elapsed();
    Print("Update Flash, flash-busy 15000 ms", meter.Largest(), took);
    EXPECT_GE(took, 14000) << "the device's wait was not cut short";
    EXPECT_LT(meter.Largest(), kLargestGapMs);
    EXPECT_TRUE(Log().contains(QRegularExpression(R"(Updating flash memory \.{9}50\.+ Done)"))) << Log().toStdString();
    EXPECT_EQ(zmachine::UsbFunctionOf(1)->device().flashSlot(6).image, image);
    EXPECT_FALSE(WaitCursorShown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Frame().isVisible(); }, 30000)) << "the close that waited";
}

TEST_F(Responsive, StopDuringASelfTestThatNeverEndsWaitsForItsTimeoutWithTheWindowAlive) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3">
      <fault name="selftest-fault" code="17" p1="0x104" p2="0x380" at="0" duration="never"/></device>)");
    Frame().TestBar()->ItemAs<QCheckBox>(134)->click();  // Self test
    GapMeter meter;
    ASSERT_TRUE(Frame().Router().Execute(ID_RUN_ONCE));
    // The fault's line shows that the self test runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains("Self test  17"); }, 30000)) << Log().toStdString();
    // The USB driver gives a self test 30 s of platform time; here they pass five times as fast.
    zclock::Clock::instance().setScale(5);
    const uint32_t stopped = zclock::Clock::instance().tickCount();
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(Frame().Router().Execute(ID_STOP_TESTS));
    EXPECT_TRUE(Frame().Runner().IsStopping());
    EXPECT_FALSE(Enabled(ID_STOP_TESTS)) << "Stop was taken";
    EXPECT_FALSE(Enabled(ID_RUN_ONCE));
    EXPECT_TRUE(WaitCursorShown());
    EXPECT_EQ(Frame().MessageText(), "Stopping the tests: the Zelk ends the test in hand...");
    WaitForIdle(120000);
    const uint32_t waited = zclock::Clock::instance().tickCount() - stopped;
    Print("Stop during a self test that never ends", meter.Largest(), elapsed.elapsed());
    std::printf("  the stop waited %u ms of platform time for the self test's time-out\n", waited);
    EXPECT_LT(meter.Largest(), kLargestGapMs);
    EXPECT_TRUE(Log().contains("Timeout during self-test")) << Log().toStdString();
    EXPECT_FALSE(Frame().Runner().IsRunning());
    EXPECT_EQ(ZkTypeOfZelk(0), ZK_TYPE_NONE) << "the stop closed the device";
    EXPECT_EQ(Frame().MessageText(), "Ready");
    EXPECT_FALSE(WaitCursorShown());
    EXPECT_TRUE(Enabled(ID_RUN_ONCE));
}

TEST_F(Responsive, AStalledTransferFailsWithTheWindowAliveAndStopTakesEffectAfterIt) {
    Boot(
        R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="transfer-stall" after="0x100"/></device>)");
    GapMeter meter;
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(Frame().Router().Execute(ID_RUN_CONTINUOUS));  // Open, DMA test and Close
    // The first failed transfer of the first pass, then Stop while the next pass's transfer stalls.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Frame().PaneText(1).section(u' ', 1).toInt() >= 1; }, 60000))
        << Log().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Frame().TestBar()->MarkerId() == 109; }, 60000));
    ASSERT_TRUE(Frame().Router().Execute(ID_STOP_TESTS));
    EXPECT_TRUE(Frame().Runner().IsStopping());
    EXPECT_EQ(Frame().MessageText(), "Stopping the tests: the Zelk ends the test in hand...");
    WaitForIdle(60000);
    Print("DMA test on a stalled transfer, two passes and a stop", meter.Largest(), elapsed.elapsed());
    EXPECT_LT(meter.Largest(), kLargestGapMs);
    EXPECT_FALSE(Frame().Runner().IsRunning());
    EXPECT_TRUE(Log().contains("Pass     0:")) << Log().toStdString();
    EXPECT_EQ(ZkTypeOfZelk(0), ZK_TYPE_NONE) << "the stop closed the device";
}

}  // namespace
