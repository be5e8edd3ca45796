// Events with a name, shared between processes: the state, a process-shared robust mutex and a
// condition live in a POSIX shared-memory object. "Global\" names are the machine's, other
// names ("Local\" or none) the user's; the object is the owner's only (mode 0600). The last
// close in any process removes it; a process that died with the event open counts as closed.
// At most 64 processes hold one event at a time.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

namespace win32::named_event {

struct Segment;

// One process's mapping of a named event. Plain data: it lives in a kernel object's body.
struct Mapping {
    Segment* segment;
    char objectName[NAME_MAX + 1];  // of the shared-memory object
};

// Opens the event of `name`, creating it with `manualReset` and `initialState` when no process
// holds it. Returns 0 or a Win32 error number; `existed` tells whether it was already there.
uint32_t Open(const std::wstring& name, bool manualReset, bool initialState, Mapping& mapping, bool& existed);
void Close(Mapping& mapping);

void Set(const Mapping& mapping);
void Reset(const Mapping& mapping);
// True when the event was (or became) signalled within `milliseconds` of platform time
// (0xFFFFFFFF: no limit); an auto-reset event is then reset.
bool Wait(const Mapping& mapping, uint32_t milliseconds);

// The shared-memory object name for an event name; empty when the name is too long.
std::string ObjectName(const std::wstring& name);

}  // namespace win32::named_event
