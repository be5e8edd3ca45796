// Registered window messages: a name gives the same id everywhere in the process (from 0xC000
// up, names compared without case), delivered to a window as a MessageEvent, sent (handled
// at once, with an answer) or posted (handled from the event loop).
#pragma once

#include <QEvent>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>

namespace ui {

constexpr uint32_t kFirstRegisteredMessage = 0xC000;

// 0 for an empty name.
uint32_t RegisterWindowMessage(const QString& name);

class MessageEvent : public QEvent {
public:
    static QEvent::Type EventType();
    MessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
        : QEvent(EventType()), message(message), wParam(wParam), lParam(lParam) {}

    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    intptr_t result = 0;
};

// The answer of the receiver's handler; 0 when it has none.
intptr_t SendMessage(QObject* receiver, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
void PostMessage(QObject* receiver, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

// The message handlers of one window.
class MessageHandlers : public QObject {
public:
    using Handler = std::function<intptr_t(uintptr_t wParam, intptr_t lParam)>;
    explicit MessageHandlers(QObject* owner);
    void On(uint32_t message, Handler handler) { handlers_[message] = std::move(handler); }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    std::map<uint32_t, Handler> handlers_;
};

}  // namespace ui
