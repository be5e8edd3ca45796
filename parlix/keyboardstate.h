// What the desktop tells of the keyboard while the program is busy: the lights of the lock keys
// and whether Ctrl+Break is held. Only an X11 desktop tells it; elsewhere (Wayland, offscreen)
// nothing is known and each answer says so.
#pragma once

#include <memory>
#include <optional>

class CKeyboardState {
public:
    enum class Lock { Caps, Num, Scroll };

    virtual ~CKeyboardState() = default;
    // The lock key's light, or nothing where the platform does not tell.
    virtual std::optional<bool> LockOn(Lock lock) = 0;
    // Ctrl+Break (or the Cancel key) is held now; nothing where the platform does not tell.
    virtual std::optional<bool> BreakHeld() = 0;
};

// The state of the desktop the application runs on.
std::unique_ptr<CKeyboardState> DesktopKeyboardState();
