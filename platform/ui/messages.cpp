/*
 * Gives names process-wide message ids and carries messages as custom events, which a filter on
 * the receiver passes to the handler for their id.
 */
#include "platform/ui/messages.h"

#include <QCoreApplication>
#include <QHash>

#include <mutex>

namespace ui {

uint32_t RegisterWindowMessage(const QString& name) {
    if (name.isEmpty()) return 0;
    static std::mutex lock;
    static QHash<QString, uint32_t> ids;
    std::lock_guard guard(lock);
    QString key = name.toCaseFolded();
    auto it = ids.find(key);
    if (it != ids.end()) return *it;
    // Entries are not removed, so the size is the next free offset: the first name gets 0xC000,
    // the second 0xC001.
    uint32_t id = kFirstRegisteredMessage + static_cast<uint32_t>(ids.size());
    ids.insert(key, id);
    return id;
}

QEvent::Type MessageEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

intptr_t SendMessage(QObject* receiver, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    MessageEvent event(message, wParam, lParam);
    QCoreApplication::sendEvent(receiver, &event);
    return event.result;
}

void PostMessage(QObject* receiver, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // The event queue owns and deletes the event, so a handler's answer is lost.
    QCoreApplication::postEvent(receiver, new MessageEvent(message, wParam, lParam));
}

MessageHandlers::MessageHandlers(QObject* owner) : QObject(owner) { owner->installEventFilter(this); }

bool MessageHandlers::eventFilter(QObject*, QEvent* event) {
    if (event->type() != MessageEvent::EventType()) return false;
    auto* message = static_cast<MessageEvent*>(event);
    auto it = handlers_.find(message->message);
    // An unhandled message goes on to the receiver itself, and its result stays 0 unless that sets
    // it.
    if (it == handlers_.end()) return false;
    // A copy, so a handler may replace itself through On while it runs.
    auto handler = it->second;
    message->result = handler(message->wParam, message->lParam);
    return true;
}

}  // namespace ui
