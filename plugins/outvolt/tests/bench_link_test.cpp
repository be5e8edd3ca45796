// The scripted technician of a simulated bench, reached as the plug-in reaches it: over the
// control link that the device's description switches on, found from the device's number
// alone. A test dialog's requests (cables, the shorting plug, the probe, pots turned on the
// test's own reading or the DAC's volts) change that device's bench, and no other's. This test
// links no technician of its own.
#include <gtest/gtest.h>

// The simulated device's headers before Qt's, whose keywords are macros.
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/boot.h"
#include "platform/nt/usb.h"
#include "sim/bench/control.h"
#include "sim/device/device.h"
#include "sim/usb/function.h"

#include "platform/ui/notifier.h"
#include "plugins/outvolt/bench_link.h"
#include "plugins/outvolt/bench_technician.h"
#include "plugins/outvolt/resources.h"
#include "plugins/outvolt/testdlg.h"
#include "plugins/outvolt/testsheet.h"

#include "library/include/zkapi.h"
#include "machine/boot/machine_boot.h"
#include "machine/boot/usb_bus.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace outvolt {
namespace {

// Two devices: the first a bench without the technician, the second with it and an offset
// error on DAC 0 for its pot to take out.
constexpr const char* kMachine = R"(<machine>
  <device number="1" connection="usb-high" model="BRAVA3"/>
  <device number="2" connection="usb-high" model="BRAVA3">
    <bench><dac n="0" offset-error="0.03"/><technician scripted="yes"/></bench>
  </device>
</machine>)";

class BenchLinkOnMachine : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-outvolt-link-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
        setenv("XDG_CONFIG_HOME", folder, 1);  // a profile without a voltmeter port
        zmachine::BootMachine(zsim::parseMachine(kMachine, "bench link machine"));
    }
    void TearDown() override {
        m_sheet.reset();
        if (m_held >= 0) ZkCloseZelk(m_held);
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
    }
    zsim::AnalogBench& Bench(int number) { return zmachine::UsbFunctionOf(number)->device().bench(); }
    // The wizard on device 2: this test holds device 1, so the first device that opens is 2.
    void SheetOnDeviceTwo() {
        m_held = ZkOpenZelk(1);
        ASSERT_EQ(m_held, 0);
        m_sheet = std::make_unique<CTestPropSheet>(IDS_SHEET_CAPTION, nullptr);
        ASSERT_EQ(m_sheet->GetHand(), 1);
    }

    std::filesystem::path m_dir;
    ui::RecordingNotifier m_boxes;
    ui::ScopedNotifier m_scoped{m_boxes};
    std::unique_ptr<CTestPropSheet> m_sheet;
    ZkStatus m_held = -1;
};

TEST_F(BenchLinkOnMachine, OnlyTheSwitchPublishesTheLinkAndItGoesWithTheMachine) {
    const std::filesystem::path two = zsim::benchControlPath(2);
    EXPECT_EQ(two, m_dir / "bench" / "kiv2-technician");
    EXPECT_EQ(std::filesystem::status(two).type(), std::filesystem::file_type::socket);
    EXPECT_FALSE(std::filesystem::exists(zsim::benchControlPath(1))) << "no switch, no link";
    EXPECT_EQ(BenchLink::Open(1), nullptr);
    EXPECT_NE(BenchLink::Open(2), nullptr);

    m_sheet = std::make_unique<CTestPropSheet>(IDS_SHEET_CAPTION, nullptr);
    ASSERT_EQ(m_sheet->GetHand(), 0);
    EXPECT_EQ(m_sheet->GetTechnician(), nullptr) << "device 1's prompts are for a person";
    m_sheet.reset();

    nt::ShutdownKernel();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(two))) << "the link goes with the machine";
    EXPECT_EQ(BenchLink::Open(2), nullptr);
}

// A pot turn as a test asks for it.
BenchRequest Turn(std::string pot, int dac, double target, double tolerance, std::function<double()> reading = {}) {
    BenchRequest request;
    request.kind = BenchRequest::Kind::TurnPot;
    request.pot = std::move(pot);
    request.dac = dac;
    request.target = target;
    request.tolerance = tolerance;
    request.reading = std::move(reading);
    return request;
}

// A test in miniature, one request per tick: the shorting plug, a cable on two inputs with
// the probe on its DAC, DAC 0's offset pot turned until the ADC reads 0 (the test's reading),
// DAC 1's gain pot turned until it gives 2.52 V (the DAC's volts, over the link), unplugged.
class BenchWork : public TestSteps {
public:
    explicit BenchWork(TConfigZelk& config) : m_config(config) {}
    void TimerStep(CTestDlg& dlg) override {
        BenchRequest request;
        switch (dlg.m_nStep++) {
        case 0:
            request.kind = BenchRequest::Kind::ShortingPlug;
            dlg.AskBench(QStringLiteral("Plug the shorting connector in."), request);
            break;
        case 1:
            request.kind = BenchRequest::Kind::Connect;
            request.channels = {0, 3};
            dlg.AskBench(QStringLiteral("Connect DAC 0 to ADC 0 and ADC 3."), request);
            request.kind = BenchRequest::Kind::ProbeDac;
            request.dac = 1;
            dlg.AskBench(QStringLiteral("Connect the DVM to the DAC 1 output."), request);
            break;
        case 2:
            m_config.WriteDac(0, 0);
            dlg.AskBench(QStringLiteral("Adjust the flashing pot until ADC 0 reads 0."),
                         Turn("dac0-offset", 0, 0, 2, [this] {
                             bool ok = false;
                             return m_config.ReadAdcMean(0, false, ok, CTestDlg::ShowAdcStats);
                         }));
            break;
        case 3:
            m_config.WriteDac(1, 16384);
            dlg.AskBench(QStringLiteral("Adjust the DAC 1 gain pot for 2.520 V."), Turn("dac1-gain", 1, 2.52, 0.0005));
            break;
        default:
            request.kind = BenchRequest::Kind::Unplug;
            dlg.AskBench(QStringLiteral("Remove the cables."), request);
            break;
        }
    }
    void Next(CTestDlg& dlg) override { dlg.OnCancel(); }

private:
    TConfigZelk& m_config;
};

TEST_F(BenchLinkOnMachine, TheDevicesTechnicianCarriesOutADialogsRequestsOverTheLink) {
    SheetOnDeviceTwo();
    auto* technician = dynamic_cast<BenchTechnician*>(m_sheet->GetTechnician());
    ASSERT_NE(technician, nullptr) << "the sheet found device 2's link by its number";
    zsim::AnalogBench& bench = Bench(2);
    CTestDlg dlg(3, 7671, *m_sheet->GetConfig(), m_sheet.get(), m_sheet.get(),
                 std::make_unique<BenchWork>(*m_sheet->GetConfig()));
    dlg.SetTechnician(m_sheet->GetTechnician());
    dlg.show();

    dlg.OnTimer(IDT_TEST_STEP);
    EXPECT_EQ(bench.inputVolts(5), 0) << "the shorting plug is in";
    EXPECT_EQ(Bench(1).inputVolts(5), zsim::kFloatingVolts) << "device 1's bench is left alone";

    dlg.OnTimer(IDT_TEST_STEP);
    EXPECT_EQ(bench.cableOn(0), 0);
    EXPECT_EQ(bench.cableOn(3), 0);
    EXPECT_EQ(bench.inputVolts(5), zsim::kFloatingVolts) << "the cable came with the plug out";
    EXPECT_EQ(bench.voltmeterProbe(), 1);

    dlg.OnTimer(IDT_TEST_STEP);
    ASSERT_EQ(technician->Turns().size(), 1u);
    EXPECT_TRUE(technician->Turns()[0].reached);
    EXPECT_NEAR(technician->Turns()[0].reading, 0, 2);
    EXPECT_LT(bench.pot("dac0-offset"), -0.3) << "30 mV of offset taken out by the pot";
    EXPECT_DOUBLE_EQ(bench.pot("dac0-offset"), technician->Turns()[0].position) << "the pot stands where it was left";
    EXPECT_TRUE(dlg.Text(IDC_ADC_STATS).startsWith(QStringLiteral("ADC   0"))) << "the reading was the test's";

    dlg.OnTimer(IDT_TEST_STEP);
    ASSERT_EQ(technician->Turns().size(), 2u);
    EXPECT_TRUE(technician->Turns()[1].reached);
    EXPECT_NEAR(bench.dacVolts(1), 2.52, 0.0005);
    EXPECT_GT(bench.pot("dac1-gain"), 0.5) << "0.8 % more gain";

    dlg.OnTimer(IDT_TEST_STEP);
    EXPECT_EQ(bench.cableOn(0), std::nullopt);
    EXPECT_EQ(bench.cableOn(3), std::nullopt);
    EXPECT_TRUE(dlg.Text(IDC_RESULT2).startsWith(QStringLiteral("Remove the cables.")));
    dlg.OnNext();
}

// The external convert test's cable, as its picture asks, goes on over the link before the run.
TEST_F(BenchLinkOnMachine, TheExternalConvertCableGoesOnBeforeTheRun) {
    SheetOnDeviceTwo();
    zsim::Device& device = zmachine::UsbFunctionOf(2)->device();
    ASSERT_FALSE(device.pulseFixture().wiredTo("box-adc"));
    CTestDlg dlg(9, 7699, *m_sheet->GetConfig(), m_sheet.get(), m_sheet.get());
    dlg.SetTechnician(m_sheet->GetTechnician());
    dlg.show();
    dlg.OnTimer(IDT_TEST_STEP);
    EXPECT_TRUE(device.pulseFixture().wired("do0", "box-adc")) << "digital output 0 to the box's ADC input";
    dlg.OnNext();  // Execute
    dlg.OnTimer(IDT_TEST_STEP);
    EXPECT_EQ(dlg.Text(IDC_RESULT2), QStringLiteral("Passed test"));
    EXPECT_FALSE(zmachine::UsbFunctionOf(1)->device().pulseFixture().wiredTo("box-adc"))
        << "device 1's fixture is left alone";
    dlg.OnCancel();
}

// What the bench lacks: the prompt stands, and a name never smuggles in another request.
TEST_F(BenchLinkOnMachine, RequestsTheBenchCannotCarryOutLeaveThePrompt) {
    SheetOnDeviceTwo();
    auto* technician = dynamic_cast<BenchTechnician*>(m_sheet->GetTechnician());
    ASSERT_NE(technician, nullptr);
    technician->Serve(Turn("dac9-offset", 9, 0, 0));
    BenchRequest probe;
    probe.kind = BenchRequest::Kind::ProbeDac;
    probe.dac = 9;
    technician->Serve(probe);
    EXPECT_EQ(Bench(2).voltmeterProbe(), 0) << "the probe stays where it was";
    technician->Serve(Turn("dac0-gain\nplug in", 0, 0, 0));
    EXPECT_EQ(Bench(2).inputVolts(5), zsim::kFloatingVolts) << "a name never carries a second request";
    ASSERT_EQ(technician->Turns().size(), 2u);
    EXPECT_FALSE(technician->Turns()[0].reached);
    EXPECT_FALSE(technician->Turns()[1].reached);
}

// A bench at number 3 that the test plays: a reply that is none fails the link, and so does a
// bench that goes; every later request fails at once.
TEST_F(BenchLinkOnMachine, ALinkThatFailsStaysFailed) {
    const std::string path = zsim::benchControlPath(3).string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 2), 0);
    auto serve = [&](const std::string& answer) {
        std::unique_ptr<BenchLink> link = BenchLink::Open(3);
        EXPECT_NE(link, nullptr);
        const int bench = ::accept(listener, nullptr, nullptr);
        EXPECT_GE(bench, 0);
        if (answer.empty())
            ::close(bench);
        else
            EXPECT_EQ(::write(bench, answer.data(), answer.size()), ssize_t(answer.size()));
        std::vector<std::string> failures;
        for (int i = 0; i < 2; ++i) {
            try {
                link->SetShortingPlug(true);
            } catch (const BenchLinkError& e) {
                failures.push_back(e.what());
            }
        }
        if (!answer.empty()) ::close(bench);
        return failures;
    };
    EXPECT_EQ(serve("hello\n"), (std::vector<std::string>{"bench link: a reply that is none", "bench link: lost"}));
    EXPECT_EQ(serve(std::string(300, 'x')),
              (std::vector<std::string>{"bench link: a reply that is none", "bench link: lost"}));
    const auto gone = serve("");
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0], "bench link: the bench is gone");
    EXPECT_EQ(gone[1], "bench link: lost");
    ::close(listener);
    ::unlink(path.c_str());
}

// "Zelk test" hands the sheet's technician to the page's dialog.
TEST_F(BenchLinkOnMachine, ZelkTestGivesThePagesDialogTheBenchsTechnician) {
    SheetOnDeviceTwo();
    m_sheet->show();
    m_sheet->PressButton(ui::ID_WIZNEXT);
    Technician* given = nullptr;
    QTimer exit;
    exit.setInterval(20);
    QObject::connect(&exit, &QTimer::timeout, [&] {
        auto* dlg = dynamic_cast<CTestDlg*>(QApplication::activeModalWidget());
        if (!dlg) return;
        given = dlg->GetTechnician();
        QTest::mouseClick(dlg->ItemAs<QPushButton>(ui::IDCANCEL), Qt::LeftButton);
    });
    exit.start();
    QTest::mouseClick(static_cast<CTestPageOne*>(m_sheet->GetActivePage())->ItemAs<QPushButton>(IDC_ZELK_TEST),
                      Qt::LeftButton);
    exit.stop();
    EXPECT_NE(given, nullptr);
    EXPECT_EQ(given, m_sheet->GetTechnician());
}

}  // namespace
}  // namespace outvolt
