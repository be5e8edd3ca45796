#include "probe/pluginmenus.h"

#include "probe/resources.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

using namespace probe;

const wchar_t* const CProbePluginMenus::kEepromSetupCaption = L"Zelk EEPROM Setup";

CProbePluginMenus::CProbePluginMenus(ui::FrameWindow* frame, std::function<bool()> runActive)
    : m_frame(frame), m_runActive(std::move(runActive)) {
    frame->OnCommandRange(ID_PLUGIN_FIRST, ID_PLUGIN_LAST, [this](int id) { OnPluginTest(id); });
    frame->OnUpdateCommandUIRange(ID_PLUGIN_FIRST, ID_PLUGIN_LAST, [this](ui::CmdUI& cmd) {
        cmd.Enable(cmd.Id() - ID_PLUGIN_FIRST < m_nMenuPlugins && !m_runActive());
    });
}

void CProbePluginMenus::OnInitMenuPopup(QMenu* menu) {
    m_nMenuPlugins = 0;
    const QList<QAction*> actions = menu->actions();
    const int first = actions.isEmpty() ? 0 : ui::CommandIdOf(actions.front());
    if (first != ID_ALL_ON && first != ID_ZELK_INFO) return;

    for (auto* texts : {&m_names, &m_fileNames, &m_captions}) texts->fill(QString());
    const int count = m_host.ScanPlugins();
    for (int n = 0; n < count; ++n) {
        const PluginEntry& entry = m_host.Entry(n);
        m_names[static_cast<size_t>(n)] = QString::fromStdWString(entry.strName);
        m_fileNames[static_cast<size_t>(n)] = QString::fromStdWString(entry.strFileName);
        m_captions[static_cast<size_t>(n)] = QString::fromStdWString(entry.strCaption);
    }
    m_nMenuPlugins = count;

    if (first == ID_ALL_ON) {
        const qsizetype settings = actions.indexOf(ui::FindCommand(menu, ID_SETTINGS));
        for (qsizetype i = settings + 1; settings >= 0 && i < actions.size(); ++i) {
            menu->removeAction(actions[i]);
            if (actions[i]->parent() == menu) delete actions[i];
        }
        if (count > 0) menu->addSeparator();
        // The caption is the menu text as it stands: "&&" shows one "&".
        for (int n = 0; n < count; ++n)
            menu->addAction(m_frame->Router().MakeAction(ID_PLUGIN_FIRST + n, m_captions[static_cast<size_t>(n)], menu));
        return;
    }

    const bool present = std::find(m_captions.begin(), m_captions.begin() + count,
                                   QString::fromWCharArray(kEepromSetupCaption)) != m_captions.begin() + count;
    const qsizetype update = actions.indexOf(ui::FindCommand(menu, ID_UPDATE_FLASH));
    if (update < 0) return;
    QAction* next = update + 1 < actions.size() ? actions[update + 1] : nullptr;
    const bool shown = ui::CommandIdOf(next) == ID_SAVE_FLASH;
    if (present && !shown) {
        menu->insertAction(next, m_frame->Router().MakeAction(ID_SAVE_FLASH, QStringLiteral("&Save Flash Slot to File..."), menu));
    } else if (!present && shown) {
        menu->removeAction(next);
        if (next->parent() == menu) delete next;
    }
}

void CProbePluginMenus::OnPluginTest(int id) {
    // The wizard runs modally over the main window and is gone when this returns.
    m_host.RunTest(id - ID_PLUGIN_FIRST, m_frame);
}
