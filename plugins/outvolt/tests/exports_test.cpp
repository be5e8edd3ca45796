// The plug-in as the host takes it: found in its folder, its texts read and its wizard run
// through the host's loader, over a simulated machine of the test's own.
#include <gtest/gtest.h>

#include "plugins/tests/host_folder.h"
#include "probe/frame.h"
#include "probe/pluginhost.h"
#include "probe/resources.h"

#include "platform/ui/commands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <string>

namespace {

class HostLoader : public PluginHostFolder {
protected:
    void SetUp() override {
        PluginHostFolder::SetUp();
        AddPlugin(ZELK_OUTVOLT_PLUGIN, "OutvoltW.zkt");
    }
};

TEST_F(HostLoader, TextsForTheTestsMenu) {
    ASSERT_EQ(m_host.ScanPlugins(), 1);
    const probe::PluginEntry& entry = m_host.Entry(0);
    EXPECT_EQ(entry.strName, L"ADC and DAC Test");
    EXPECT_EQ(entry.strFileName, L"OutvoltW");
    EXPECT_EQ(entry.strCaption, L"ADC && DAC Test");
    ASSERT_EQ(m_host.LoadPlugin(0), 0);
    auto count = reinterpret_cast<FTGetFilesCountProc>(win32::GetProcAddress(m_host.LoadedModule(), "FTGetFilesCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), 2);
    m_host.UnloadPlugin();
}

// ZelkProbe32's Tests menu lists the plug-in; its item runs the wizard modally over the main
// window on the simulated device, and Quit ends it.
TEST_F(HostLoader, TheTestsMenuRunsTheWizardUntilQuit) {
    Machine(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    CProbeFrame frame;
    frame.setWindowTitle(QStringLiteral("Kiv ZelkProbe"));
    PointAtFolder(frame.PluginMenus().Host());
    frame.show();
    QMenu* tests = frame.menuBar()->actions()[3]->menu();
    emit tests->aboutToShow();
    QAction* item = ui::FindCommand(tests, probe::ID_PLUGIN_FIRST);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("ADC && DAC Test"));
    EXPECT_EQ(RunAndQuitWizard(item, &frame), QStringLiteral(" Test and calibrate Zelk DACs and ADC"));
}

}  // namespace
