// A process's open handles, counted in a way Wine 8 survives.
//
// GetProcessHandleCount answers 0 under Wine, and the system-wide handle list
// (NtQuerySystemInformation's SystemHandleInformation) crashes Wine 8's server whenever some
// process of the prefix has an empty handle table, as a process being started has for a moment:
// the server walks that table's entries up to its last index -1 in unsigned arithmetic. Every
// Wine program of the prefix then hangs or ends with it. The per-process list
// (SystemProcessInformation) is safe and gives each process's handle-table size; each entry of
// the table is then asked for on its own.
#pragma once

#include <windows.h>

// The handles open in hProcess (GetCurrentProcess() or a handle with PROCESS_DUP_HANDLE);
// -1 when the process is not in the system's process list.
long CountProcessHandles(HANDLE hProcess);
