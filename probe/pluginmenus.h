// The plug-ins in the frame's menus: each time the Tests or the File menu opens, the host
// scans again; the Tests menu lists one item per plug-in after "&Settings" (a plug-in that did
// not pass its examination as a disabled item that says why), and the File menu shows "&Save
// Flash Slot to File..." only while the EEPROM set-up plug-in is there. A click on an item runs
// that plug-in's test over the main window; an exception that ends it is shown in a box.
#pragma once

#include "probe/pluginhost.h"

#include "platform/ui/docview.h"

#include <QString>

#include <array>
#include <functional>

class QMenu;

class CProbePluginMenus {
public:
    // The caption of the plug-in whose presence shows the File menu's flash-save item.
    static const wchar_t* const kEepromSetupCaption;

    // Routes the plug-in items of `frame`; `runActive` tells whether a test run is going on.
    CProbePluginMenus(ui::FrameWindow* frame, std::function<bool()> runActive);

    // The frame's pop-up handling before the update handlers run.
    void OnInitMenuPopup(QMenu* menu);

    probe::PluginHost& Host() { return m_host; }
    int MenuPlugins() const { return m_nMenuPlugins; }
    const QString& Caption(int index) const { return m_captions.at(static_cast<size_t>(index)); }
    // The Tests menu's text of plug-in `index`: its caption, or what it is and why it cannot run.
    QString ItemText(int index) const;

private:
    void OnPluginTest(int id);

    ui::FrameWindow* m_frame;
    std::function<bool()> m_runActive;
    probe::PluginHost m_host;
    std::array<QString, probe::kMaxPlugins> m_names, m_fileNames, m_captions;
    std::array<bool, probe::kMaxPlugins> m_available{};
    int m_nMenuPlugins = 0;
};
