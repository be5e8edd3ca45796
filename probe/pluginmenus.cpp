/*
 * Rebuilds the plug-in entries of two menus each time one of them opens. OnInitMenuPopup tells the
 * menus apart by their first command, rescans the host and copies its table into arrays by index.
 * A command's ID less ID_PLUGIN_FIRST is that same index, which the update handler uses to enable
 * an item and OnPluginTest to run it, so both depend on the latest scan.
 */
#include "probe/pluginmenus.h"

#include "probe/resources.h"

#include "platform/ui/notifier.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

using namespace probe;

const wchar_t* const CProbePluginMenus::kEepromSetupCaption = L"Zelk EEPROM Setup";

CProbePluginMenus::CProbePluginMenus(ui::FrameWindow* frame, std::function<bool()> runActive)
    : m_frame(frame), m_runActive(std::move(runActive)) {
    // Both handlers capture this object, so it must live as long as the frame can call them.
    frame->OnCommandRange(ID_PLUGIN_FIRST, ID_PLUGIN_LAST, [this](int id) { OnPluginTest(id); });
    frame->OnUpdateCommandUIRange(ID_PLUGIN_FIRST, ID_PLUGIN_LAST, [this](ui::CmdUI& cmd) {
        const int index = cmd.Id() - ID_PLUGIN_FIRST;
        // The count is tested first because it keeps the index within m_available.
        cmd.Enable(index < m_nMenuPlugins && m_available[static_cast<size_t>(index)] && !m_runActive());
    });
}

void CProbePluginMenus::OnInitMenuPopup(QMenu* menu) {
    // Opening any other menu leaves the count at 0, which disables the plug-in commands until the
    // next scan.
    m_nMenuPlugins = 0;
    const QList<QAction*> actions = menu->actions();
    const int first = actions.isEmpty() ? 0 : ui::CommandIdOf(actions.front());
    if (first != ID_ALL_ON && first != ID_ZELK_INFO) return;

    for (auto* texts : {&m_names, &m_fileNames, &m_captions}) texts->fill(QString());
    m_available.fill(false);
    const int count = m_host.ScanPlugins();
    for (int n = 0; n < count; ++n) {
        const PluginEntry& entry = m_host.Entry(n);
        m_names[static_cast<size_t>(n)] = QString::fromStdWString(entry.strName);
        m_fileNames[static_cast<size_t>(n)] = QString::fromStdWString(entry.strFileName);
        m_captions[static_cast<size_t>(n)] = QString::fromStdWString(entry.strCaption);
        m_available[static_cast<size_t>(n)] = entry.strUnavailable.empty();
    }
    m_nMenuPlugins = count;

    if (first == ID_ALL_ON) {
        const qsizetype settings = actions.indexOf(ui::FindCommand(menu, ID_SETTINGS));
        // Walks a list taken before the removals, so the positions stay valid. If the settings
        // item is not found, nothing is removed.
        for (qsizetype i = settings + 1; settings >= 0 && i < actions.size(); ++i) {
            menu->removeAction(actions[i]);
            // Only an action the menu owns is deleted; one owned elsewhere is just taken out.
            if (actions[i]->parent() == menu) delete actions[i];
        }
        if (count > 0) menu->addSeparator();
        // The caption is the menu text as it stands: "&&" shows one "&".
        for (int n = 0; n < count; ++n)
            menu->addAction(m_frame->Router().MakeAction(ID_PLUGIN_FIRST + n, ItemText(n), menu));
        return;
    }

    // The match is exact, including case. A plug-in that failed its examination has an empty
    // caption and so does not count as present.
    const bool present = std::find(m_captions.begin(), m_captions.begin() + count,
                                   QString::fromWCharArray(kEepromSetupCaption)) != m_captions.begin() + count;
    const qsizetype update = actions.indexOf(ui::FindCommand(menu, ID_UPDATE_FLASH));
    if (update < 0) return;
    // Null when the update item is the last; insertAction then appends.
    QAction* next = update + 1 < actions.size() ? actions[update + 1] : nullptr;
    // Read from the menu itself, so repeated openings do not add the item twice.
    const bool shown = ui::CommandIdOf(next) == ID_SAVE_FLASH;
    if (present && !shown) {
        menu->insertAction(
            next, m_frame->Router().MakeAction(ID_SAVE_FLASH, QStringLiteral("&Save Flash Slot to File..."), menu));
    } else if (!present && shown) {
        menu->removeAction(next);
        if (next->parent() == menu) delete next;
    }
}

// A file "R&D.zkt" yields "R&&D.zkt (unavailable: ...)", which the menu shows with a single "&".
QString CProbePluginMenus::ItemText(int index) const {
    const PluginEntry& entry = m_host.Entry(index);
    if (entry.strUnavailable.empty()) return m_captions.at(static_cast<size_t>(index));
    // A file name is no menu text: its "&" would mark a key.
    return QString::fromStdWString(entry.strFile).replace(u'&', QStringLiteral("&&")) +
           QStringLiteral(" (unavailable: ") +
           QString::fromStdWString(entry.strUnavailable).replace(u'&', QStringLiteral("&&")) + u')';
}

void CProbePluginMenus::OnPluginTest(int id) {
    // The wizard runs modally over the main window and is gone when this returns.
    const int index = id - ID_PLUGIN_FIRST;
    std::wstring failure;
    // No box appears when the test could not be loaded or when it ended normally.
    if (!m_host.RunTest(index, m_frame, &failure) || failure.empty()) return;
    // Box text has no key marks, so a caption "Read && Write" is turned back into "Read & Write".
    ui::MessageBox(
        m_frame,
        QStringLiteral("The test \"%1\" (%2) stopped with an error:\n%3")
            .arg(QString(m_captions.at(static_cast<size_t>(index))).replace(QStringLiteral("&&"), QStringLiteral("&")),
                 QString::fromStdWString(m_host.Entry(index).strFile), QString::fromStdWString(failure)),
        QStringLiteral("ZelkProbe"), ui::MB_OK | ui::MB_ICONERROR);
}
