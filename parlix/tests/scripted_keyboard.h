// A keyboard whose lock lights and held Break key the test sets, as a desktop would tell them.
#pragma once

#include "parlix/keyboardstate.h"

class ScriptedKeyboard : public CKeyboardState {
public:
    std::optional<bool> LockOn(Lock lock) override { return locks[static_cast<int>(lock)]; }
    std::optional<bool> BreakHeld() override { return breakHeld; }

    std::optional<bool> locks[3] = {false, false, false};  // caps, num, scroll
    std::optional<bool> breakHeld = false;
};
