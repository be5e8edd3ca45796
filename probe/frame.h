// The main frame: the log view, the test bar at the top, the status bar with its pass and
// error panes, and the frame's commands. The frame owns the test settings (all zeros at
// start, never saved) and the tester; a run opens the device, logs what it is and closes it.
#pragma once

#include "probe/logview.h"
#include "probe/pluginmenus.h"
#include "probe/resources.h"
#include "probe/settings.h"
#include "probe/tester.h"
#include "probe/testbar.h"

#include "platform/ui/docview.h"
#include "platform/win32/win32.h"

#include <QLabel>

#include <array>
#include <cstdint>

// The message of string `id` for a web-site open that the shell answered with `result`
// (32 or less is a failure); 0 when it opened.
int WebSiteFailureString(int result);

class CProbeFrame : public ui::SdiFrame {
public:
    CProbeFrame();
    ~CProbeFrame() override;

    CZelkProbeDoc* Doc() { return &m_doc; }
    CZelkProbeView* View() { return m_view; }
    CProbeDlgBar* TestBar() { return m_bar; }
    ProbeSettings& Settings() { return m_settings; }
    CZelkTester& Tester() { return m_tester; }
    bool IsEnabled(int state) const { return m_bEnabled[state] != 0; }
    int16_t WorkingSetStatus() const { return m_nWorkingSetStatus; }
    QString PaneText(int pane) const;
    CProbePluginMenus& PluginMenus() { return m_pluginMenus; }

    // One run of the tests that exist so far: open the device, log its identity, close it.
    void RunIdentityPass();

protected:
    bool OnClose() override;

private:
    void OnCreate();
    void SetChecks();
    void SetAll(bool on);
    void OnClearAll();
    void OnWebSite();
    void ShowStatus();
    // Adds the errors counted in a test to its count and the total, and shows them.
    void BookErrors(int state);

    ProbeSettings m_settings{};
    CZelkTester m_tester{m_settings};
    CZelkProbeDoc m_doc;
    CZelkProbeView* m_view;
    CProbeDlgBar* m_bar;
    QLabel* m_passesPane;
    QLabel* m_errorsPane;
    // Open, DMA test and Close start on; Open and Close stay on.
    std::array<int32_t, probe::kTestStates> m_bEnabled = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1};
    std::array<int32_t, probe::kTestStates> m_nErrors = {};
    int32_t m_nTotalErrors = 0;
    int32_t m_nStepErrors = 0;
    int16_t m_hDevice = -1;
    int16_t m_nWorkingSetStatus = 0;
    win32::HANDLE m_hErrorEvent = nullptr;
    // A run is active exactly while Stop Tests is enabled.
    CProbePluginMenus m_pluginMenus{this, [this] { return Router().Query(probe::ID_STOP_TESTS).Enabled(); }};
};
