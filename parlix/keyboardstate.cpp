#include "parlix/keyboardstate.h"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>

#if defined(PARLIX_X11_KEYBOARD)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace {

// A platform that tells nothing.
class CUnknownKeyboardState : public CKeyboardState {
public:
    std::optional<bool> LockOn(Lock) override { return std::nullopt; }
    std::optional<bool> BreakHeld() override { return std::nullopt; }
};

#if defined(PARLIX_X11_KEYBOARD)

// Asks the X server: the keyboard's named indicators and the keys held at this moment, so the
// answer holds while the program's own event queue is not being read.
class CX11KeyboardState : public CKeyboardState {
public:
    explicit CX11KeyboardState(Display* display) : m_display(display) {
        const char* names[] = {"Caps Lock", "Num Lock", "Scroll Lock"};
        for (int i = 0; i < 3; ++i) m_indicators[i] = XInternAtom(m_display, names[i], True);
    }

    std::optional<bool> LockOn(Lock lock) override {
        const Atom atom = m_indicators[static_cast<int>(lock)];
        Bool on = False;
        if (atom == None || !XkbGetNamedIndicator(m_display, atom, nullptr, &on, nullptr, nullptr)) return std::nullopt;
        return on != False;
    }

    std::optional<bool> BreakHeld() override {
        char keys[32] = {};
        XQueryKeymap(m_display, keys);
        auto held = [&](KeySym sym) {
            const KeyCode code = XKeysymToKeycode(m_display, sym);
            return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
        };
        const bool ctrl = held(XK_Control_L) || held(XK_Control_R);
        return held(XK_Cancel) || (ctrl && (held(XK_Pause) || held(XK_Break)));
    }

private:
    Display* m_display;
    Atom m_indicators[3];  // the indicators' names, by Lock
};

#endif

}  // namespace

std::unique_ptr<CKeyboardState> DesktopKeyboardState() {
#if defined(PARLIX_X11_KEYBOARD)
    if (auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (Display* display = x11->display()) return std::make_unique<CX11KeyboardState>(display);
    }
#endif
    return std::make_unique<CUnknownKeyboardState>();
}
