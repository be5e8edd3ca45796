// The main frame: the log view, the test bar at the top, the status bar with its pass and
// error panes, and the frame's commands. The frame owns the test settings (all zeros at
// start, never saved), the tester and the runner, which shows its work in the frame.
#pragma once

#include "probe/device_tests.h"
#include "probe/device_thread.h"
#include "probe/logview.h"
#include "probe/pluginmenus.h"
#include "probe/resources.h"
#include "probe/runner.h"
#include "probe/settings.h"
#include "probe/testbar.h"
#include "probe/tester.h"

#include "platform/ui/docview.h"
#include "platform/ui/notifier.h"
#include "platform/ui/timers.h"

#include <QLabel>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The message of string `id` for a web-site open that the shell answered with `result`
// (32 or less is a failure); 0 when it opened.
int WebSiteFailureString(int result);

class CProbeFrame : public ui::SdiFrame, private RunnerView {
public:
    CProbeFrame();
    ~CProbeFrame() override;

    CZelkProbeDoc* Doc() { return &m_doc; }
    CZelkProbeView* View() { return m_view; }
    CProbeDlgBar* TestBar() { return m_bar; }
    ProbeSettings& Settings() { return m_settings; }
    CZelkTester& Tester() { return m_tester; }
    TestRunner& Runner() { return m_runner; }
    bool IsEnabled(int state) const { return m_runner.IsEnabled(state); }
    int16_t WorkingSetStatus() const { return m_nWorkingSetStatus; }
    QString PaneText(int pane) const;
    // The word ZkInitLib gave at start, for the information report.
    void SetLibraryVersion(uint32_t version) { m_nLibVersion = version; }
    CProbePluginMenus& PluginMenus() { return m_pluginMenus; }
    // A run, a stop or a long command has the device: the commands that would touch it wait.
    bool DeviceBusy() const { return m_runner.IsRunning() || m_device.Busy(); }
    // The message pane's text ("Ready", or what the device work in hand is doing).
    QString MessageText() const { return m_messagePane->text(); }
    // The window's title: the program's, after the log's file name once it has one.
    static QString MainTitle();

protected:
    bool OnClose() override;

private:
    void OnCreate();
    void SetChecks();
    void SetAll(bool on);
    void OnClearAll();
    void OnWebSite();
    // The device work of a long command, off the window's thread; nothing starts while the
    // device is busy.
    void RunDeviceCommand(std::function<void()> work);
    // After each piece of device work: the buttons, the busy cursor and message, a close
    // that waited.
    void AfterDeviceWork();
    void ShowBusy();
    void UpdateTitle();
    void OnFileOpen();

    // RunnerView
    void SetMarker(int controlId) override;
    int32_t ShownNumber(int controlId) const override;
    void SetItemText(int controlId, const std::wstring& text) override;
    void SetPaneText(int pane, const std::wstring& text) override;
    unsigned SetTimer(int id, int milliseconds) override;
    void KillTimer(int id) override;
    void SetExecutionState(uint32_t flags) override;
    void Pause(int milliseconds) override;
    void RunDeviceWork(const std::function<void()>& work, const std::function<void()>& done) override;

    ProbeSettings m_settings{};
    CZelkTester m_tester{m_settings};
    CZelkProbeDoc m_doc;
    CZelkProbeView* m_view;
    CProbeDlgBar* m_bar;
    QLabel* m_messagePane;
    QLabel* m_passesPane;
    QLabel* m_errorsPane;
    int16_t m_nWorkingSetStatus = 0;
    uint32_t m_nLibVersion = 0;
    DeviceTests m_tests{m_tester};
    ui::TimerHost m_timers;
    TestRunner m_runner;
    CProbePluginMenus m_pluginMenus{this, [this] { return DeviceBusy(); }};
    bool m_commandBusy = false;
    bool m_closeWhenIdle = false;
    std::optional<ui::WaitCursor> m_waitCursor;
    // Last: its work, which uses all of the above, ends before they go.
    DeviceThread m_device;
};
