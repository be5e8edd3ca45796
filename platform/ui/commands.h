// Commands by id: menus, accelerators and tool bars built from tables, and one router that
// runs a command's handler and asks its update handler (enable, check, text) whenever a menu
// opens and, for tool bars and bound buttons, on idle.
#pragma once

#include "platform/ui/strings.h"

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QAbstractButton;
class QAction;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

namespace ui {

// A menu entry: a popup when it has items, a separator when it has neither id nor text.
struct MenuItem {
    int id;
    const char* text;  // UTF-8; "\t" is followed by the accelerator's name
    std::vector<MenuItem> items = {};
};
using MenuTable = std::vector<MenuItem>;

struct Accelerator {
    const char* keys;  // "Ctrl+N", "Alt+Backspace", "Shift+F6"
    int id;
};

// What an update handler sets for one command.
class CmdUI {
public:
    explicit CmdUI(int id, bool enabled) : id_(id), enabled_(enabled) {}
    int Id() const { return id_; }
    void Enable(bool on = true) { enabled_ = on; }
    void SetCheck(int check = 1) {
        checked_ = check != 0;
        checkSet_ = true;
    }
    void SetText(const QString& text) {
        text_ = text;
        textSet_ = true;
    }

    bool Enabled() const { return enabled_; }
    bool CheckSet() const { return checkSet_; }
    bool Checked() const { return checked_; }
    bool TextSet() const { return textSet_; }
    const QString& Text() const { return text_; }

private:
    int id_;
    bool enabled_;
    bool checkSet_ = false;
    bool checked_ = false;
    bool textSet_ = false;
    QString text_;
};

// Handlers of commands and of their updates, by id or by range of ids.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    void OnCommand(int id, std::function<void()> handler);
    void OnCommandRange(int first, int last, std::function<void(int id)> handler);
    void OnUpdateCommandUI(int id, std::function<void(CmdUI&)> handler);
    void OnUpdateCommandUIRange(int first, int last, std::function<void(CmdUI&)> handler);

    bool HandlesCommand(int id) const;
    bool HandlesUpdate(int id) const;
    // Runs the handler of `id`; false when there is none.
    bool RunCommand(int id);
    bool RunUpdate(CmdUI& cmd);

private:
    struct Command {
        int first, last;
        std::function<void(int)> handler;
    };
    struct Update {
        int first, last;
        std::function<void(CmdUI&)> handler;
    };
    std::vector<Command> commands_;
    std::vector<Update> updates_;
};

// Sends a command along a chain of targets (the active view first, the frame last): the
// first target with a handler runs it. A command whose update handler disables it is not run.
// Without an update handler a command is enabled exactly when some target handles it.
class CommandRouter : public QObject {
public:
    using Chain = std::function<std::vector<CommandTarget*>()>;
    explicit CommandRouter(Chain chain, QObject* parent = nullptr);

    bool Execute(int id);
    CmdUI Query(int id) const;

    // Status-bar prompts: the text of a command's string, up to its first "\n".
    void SetPrompts(const StringTable* prompts) { prompts_ = prompts; }
    // Runs before the update handlers each time a menu opens, so the menu can be changed.
    void SetMenuOpenHook(std::function<void(QMenu*)> hook) { menuOpenHook_ = std::move(hook); }
    // Icons of tool-bar buttons, by command id.
    void SetIconProvider(std::function<QIcon(int id)> icons) { icons_ = std::move(icons); }

    void BuildMenuBar(QMenuBar* bar, const MenuTable& table);
    // A popup (for a context menu, or one level of a menu bar).
    QMenu* BuildMenu(const MenuItem& popup, QWidget* parent);
    // An entry that routes `id`, for menus changed while they open.
    QAction* MakeAction(int id, const QString& text, QObject* parent);
    // Accelerators of a window; they win over the keys its controls would take.
    void AddAccelerators(QWidget* window, const std::vector<Accelerator>& table);
    // Tool-bar buttons; 0 is a separator.
    void BuildToolBar(QToolBar* bar, const std::vector<int>& ids, const StringTable* tips = nullptr);
    // A push button that sends `id`, kept up to date on idle.
    void Bind(QAbstractButton* button, int id);

    // Applies the update handlers to entries of a menu or a bar.
    void UpdateActions(const QList<QAction*>& actions) const;
    // One idle pass: tool bars and bound buttons.
    void UpdateIdle() const;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void StartIdle();

    Chain chain_;
    const StringTable* prompts_ = nullptr;
    std::function<void(QMenu*)> menuOpenHook_;
    std::function<QIcon(int)> icons_;
    std::vector<QPointer<QToolBar>> bars_;
    std::vector<std::pair<QPointer<QAbstractButton>, int>> buttons_;
    std::vector<std::pair<QPointer<QWidget>, QList<QKeySequence>>> accelerators_;
    QTimer idle_;
};

// The command id an entry routes, 0 for none.
int CommandIdOf(const QAction* action);
QAction* FindCommand(const QMenu* menu, int id);

}  // namespace ui
