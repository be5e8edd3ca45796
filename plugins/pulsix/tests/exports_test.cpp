// The plug-in as the host takes it: found beside the DAC and ADC plug-in, its texts read, its
// wizard run over the main window through the host's loader and the plug-in unloaded again, on
// a simulated machine of the test's own.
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
        AddPlugin(ZELK_PULSIX_PLUGIN, "PulsixW.zkt");
        AddPlugin(ZELK_OUTVOLT_PLUGIN, "OutvoltW.zkt");
    }
};

TEST_F(HostLoader, BothPluginsAreListedWithTheirTexts) {
    ASSERT_EQ(m_host.ScanPlugins(), 2);
    EXPECT_EQ(m_host.Entry(0).strCaption, L"ADC && DAC Test");
    const probe::PluginEntry& entry = m_host.Entry(1);
    EXPECT_EQ(entry.strName, L"Event and Clock Test");
    EXPECT_EQ(entry.strFileName, L"PulsixW");
    EXPECT_EQ(entry.strCaption, L"Event && Clock Test");
    ASSERT_EQ(m_host.LoadPlugin(1), 0);
    auto count = reinterpret_cast<FTGetFilesCountProc>(win32::GetProcAddress(m_host.LoadedModule(), "FTGetFilesCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), 1);
    m_host.UnloadPlugin();
    EXPECT_EQ(m_host.LoadedIndex(), -1);
}

// The Tests menu's item runs the wizard modally over the main window; Quit ends it and the
// plug-in is unloaded.
TEST_F(HostLoader, TheTestsMenuRunsTheWizardUntilQuit) {
    Machine(R"(<device number="1" connection="usb-high" model="LUMO3"/>)");
    CProbeFrame frame;
    PointAtFolder(frame.PluginMenus().Host());
    frame.show();
    QMenu* tests = frame.menuBar()->actions()[3]->menu();
    emit tests->aboutToShow();
    QAction* item = ui::FindCommand(tests, probe::ID_PLUGIN_FIRST + 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Event && Clock Test"));
    EXPECT_EQ(RunAndQuitWizard(item, &frame), QStringLiteral("  TEST Zelk EVENTS & CLOCKS"));
    EXPECT_EQ(frame.PluginMenus().Host().LoadedIndex(), -1);
}

}  // namespace
