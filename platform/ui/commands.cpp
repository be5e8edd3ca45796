/*
 * Handlers sit in tables of id ranges, one table for running a command and one for describing its
 * state, and the router walks a chain of such tables to find the first that answers. Menu entries,
 * buttons and accelerators all end in Execute, which asks Query before it runs anything. Query
 * also feeds the look of entries and buttons: a menu's entries are refreshed as it opens, tool
 * bars and bound buttons by a timer. An action carries its command id in its data, which links it
 * back to the tables.
 */
#include "platform/ui/commands.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <map>

namespace ui {

// A single id is stored as a range of one, and the wrapper drops the id that the stored handler is
// passed.
void CommandTarget::OnCommand(int id, std::function<void()> handler) {
    commands_.push_back({id, id, [h = std::move(handler)](int) { h(); }});
}
// Both ends belong to the range, so 10 to 12 covers three ids. Where ranges overlap, the one
// registered first wins, since lookups stop at the first match.
void CommandTarget::OnCommandRange(int first, int last, std::function<void(int)> handler) {
    commands_.push_back({first, last, std::move(handler)});
}
void CommandTarget::OnUpdateCommandUI(int id, std::function<void(CmdUI&)> handler) {
    updates_.push_back({id, id, std::move(handler)});
}
void CommandTarget::OnUpdateCommandUIRange(int first, int last, std::function<void(CmdUI&)> handler) {
    updates_.push_back({first, last, std::move(handler)});
}

bool CommandTarget::HandlesCommand(int id) const {
    for (const Command& c : commands_) {
        if (id >= c.first && id <= c.last) return true;
    }
    return false;
}

bool CommandTarget::HandlesUpdate(int id) const {
    for (const Update& u : updates_) {
        if (id >= u.first && id <= u.last) return true;
    }
    return false;
}

bool CommandTarget::RunCommand(int id) {
    for (const Command& c : commands_) {
        if (id >= c.first && id <= c.last) {
            auto handler = c.handler;  // the handler may change this target's tables
            handler(id);
            return true;
        }
    }
    return false;
}

bool CommandTarget::RunUpdate(CmdUI& cmd) {
    for (const Update& u : updates_) {
        if (cmd.Id() >= u.first && cmd.Id() <= u.last) {
            // Copied as in RunCommand: a handler that registers another update could make the
            // vector reallocate and destroy the function while it runs.
            auto handler = u.handler;
            handler(cmd);
            return true;
        }
    }
    return false;
}

CommandRouter::CommandRouter(Chain chain, QObject* parent) : QObject(parent), chain_(std::move(chain)) {
    // Qt has no idle message; a short timer stands in for the pass that follows an empty queue.
    idle_.setInterval(100);
    connect(&idle_, &QTimer::timeout, this, [this] { UpdateIdle(); });
}

CmdUI CommandRouter::Query(int id) const {
    std::vector<CommandTarget*> chain = chain_();
    for (CommandTarget* target : chain) {
        if (target != nullptr && target->HandlesUpdate(id)) {
            // Starts enabled, so an update handler that sets only a check or a text leaves the
            // command available.
            CmdUI cmd(id, true);
            target->RunUpdate(cmd);
            return cmd;
        }
    }
    bool handled = false;
    for (CommandTarget* target : chain) handled = handled || (target != nullptr && target->HandlesCommand(id));
    return CmdUI(id, handled);
}

bool CommandRouter::Execute(int id) {
    // Accelerator actions are not refreshed by UpdateActions, so this test is what keeps a
    // disabled command from running by key.
    if (!Query(id).Enabled()) return false;
    for (CommandTarget* target : chain_()) {
        if (target != nullptr && target->RunCommand(id)) return true;
    }
    return false;
}

// An action without data yields 0, which is how separators and popup entries come to count as no
// command.
int CommandIdOf(const QAction* action) { return action != nullptr ? action->data().toInt() : 0; }

// Searches this menu's own level and does not descend into its popups.
QAction* FindCommand(const QMenu* menu, int id) {
    for (QAction* a : menu->actions()) {
        if (CommandIdOf(a) == id) return a;
    }
    return nullptr;
}

QAction* CommandRouter::MakeAction(int id, const QString& text, QObject* parent) {
    auto* action = new QAction(text, parent);
    action->setData(id);
    // For "Open a file\nOpen" the status tip is "Open a file". The prompts are read here, so they
    // must be set before the entries are built.
    if (prompts_ != nullptr && prompts_->Has(id)) action->setStatusTip(prompts_->Load(id).section(u'\n', 0, 0));
    connect(action, &QAction::triggered, this, [this, id] { Execute(id); });
    return action;
}

QMenu* CommandRouter::BuildMenu(const MenuItem& popup, QWidget* parent) {
    auto* menu = new QMenu(QString::fromUtf8(popup.text), parent);
    for (const MenuItem& item : popup.items) {
        if (!item.items.empty()) {
            menu->addMenu(BuildMenu(item, menu));
        } else if (item.id == 0 && (item.text == nullptr || *item.text == '\0')) {
            menu->addSeparator();
        } else {
            menu->addAction(MakeAction(item.id, QString::fromUtf8(item.text), menu));
        }
    }
    // The hook goes first and actions() is read after it, so entries it adds are updated in the
    // same opening. Each nested popup has its own connection and is refreshed when it opens
    // itself.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        if (menuOpenHook_) menuOpenHook_(menu);
        UpdateActions(menu->actions());
    });
    return menu;
}

void CommandRouter::BuildMenuBar(QMenuBar* bar, const MenuTable& table) {
    bar->clear();
    for (const MenuItem& top : table) {
        if (top.items.empty())
            bar->addAction(MakeAction(top.id, QString::fromUtf8(top.text), bar));
        else
            bar->addMenu(BuildMenu(top, bar));
    }
}

namespace {

// An entry or a button takes what the update handler set; what it did not set stays.
template <class Target>
void Apply(const CmdUI& cmd, Target* target) {
    target->setEnabled(cmd.Enabled());
    if (cmd.CheckSet()) {
        // Must come before setChecked, because a button that is not checkable ignores it.
        target->setCheckable(true);
        target->setChecked(cmd.Checked());
    }
    if (cmd.TextSet()) target->setText(cmd.Text());
}

}  // namespace

void CommandRouter::UpdateActions(const QList<QAction*>& actions) const {
    for (QAction* action : actions) {
        int id = CommandIdOf(action);
        if (id != 0 && action->menu() == nullptr) Apply(Query(id), action);
    }
}

void CommandRouter::AddAccelerators(QWidget* window, const std::vector<Accelerator>& table) {
    // Grouped by id so that several keys of one command, such as Ctrl+Z and Alt+Backspace, become
    // shortcuts of a single action.
    std::map<int, QList<QKeySequence>> byId;
    QList<QKeySequence> all;
    for (const Accelerator& a : table) {
        QKeySequence keys = QKeySequence::fromString(QString::fromUtf8(a.keys), QKeySequence::PortableText);
        if (keys.isEmpty() || keys[0].key() == Qt::Key_unknown) {
            qWarning("accelerator \"%s\" names no key", a.keys);
            continue;
        }
        byId[a.id].append(keys);
        all.append(keys);
    }
    for (const auto& [id, keys] : byId) {
        auto* action = new QAction(window);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, id = id] { Execute(id); });
        window->addAction(action);
    }
    // Tested before the table is added, so the application-wide filter is installed on the first
    // call and serves later windows too.
    if (accelerators_.empty()) qApp->installEventFilter(this);
    accelerators_.emplace_back(window, all);
}

// A focused control asks first whether it may take a key that is also a shortcut; saying no
// for the window's accelerators lets them win, as an accelerator table does.
bool CommandRouter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is removed so that a key pressed on the keypad equals the same key in the
    // table, which is parsed without that flag.
    QKeySequence pressed(QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
    QWidget* window = static_cast<QWidget*>(watched)->window();
    for (const auto& [w, keys] : accelerators_) {
        if (w == window && keys.contains(pressed)) return true;
    }
    return false;
}

void CommandRouter::BuildToolBar(QToolBar* bar, const std::vector<int>& ids, const StringTable* tips) {
    for (int id : ids) {
        if (id == 0) {
            bar->addSeparator();
            continue;
        }
        QString text = tips != nullptr ? tips->Load(id) : QString();
        QString tip = text.section(u'\n', 1, 1);
        // The tip is the second line of the string; with none, the button shows its id, so command
        // 12 reads "12".
        QAction* action = MakeAction(id, tip.isEmpty() ? QString::number(id) : tip, bar);
        // Replaces a status tip that MakeAction may have taken from the prompts.
        if (!text.isEmpty()) action->setStatusTip(text.section(u'\n', 0, 0));
        if (icons_) action->setIcon(icons_(id));
        bar->addAction(action);
    }
    bars_.emplace_back(bar);
    StartIdle();
}

void CommandRouter::Bind(QAbstractButton* button, int id) {
    connect(button, &QAbstractButton::clicked, this, [this, id] { Execute(id); });
    buttons_.emplace_back(button, id);
    StartIdle();
}

void CommandRouter::UpdateIdle() const {
    for (const auto& bar : bars_) {
        // The pointer turns null when Qt deletes the bar, so a closed window's entry is skipped.
        if (bar) UpdateActions(bar->actions());
    }
    for (const auto& [button, id] : buttons_) {
        if (button) Apply(Query(id), button.data());
    }
}

void CommandRouter::StartIdle() {
    // Starting a running timer would restart its interval and put off the next pass.
    if (!idle_.isActive()) idle_.start();
}

}  // namespace ui
