// Keeping the system awake during a long run, as a Windows program asks with
// SetThreadExecutionState: a logind inhibitor lock taken over the system bus.
#pragma once

#include "platform/win32/win32.h"

namespace win32 {

using EXECUTION_STATE = DWORD;
constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

// With ES_CONTINUOUS the flags hold until the next such call: ES_SYSTEM_REQUIRED holds a
// "sleep" inhibitor, ES_DISPLAY_REQUIRED an "idle" one; ES_CONTINUOUS alone lets both go.
// Without a system bus or logind nothing is held, and the call still succeeds. Without
// ES_CONTINUOUS there is no idle timer to reset here: nothing changes. Returns the state
// before the call. The state is the process's (its programs call this from one thread).
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

}  // namespace win32
