#include "Utils/ProcessHandles.h"

#include <winternl.h>

#include <vector>

namespace
{
const NTSTATUS StatusInfoLengthMismatch = NTSTATUS(0xC0000004);
// Slots asked for past the reported table size: Windows reports the number of handles there,
// not the table's size, and the handles need not be packed at its start.
const ULONG ExtraSlots = 256;

// The handle-table size the process list gives for dwProcessId; false when it is not listed.
bool HandleTableSize(DWORD dwProcessId, ULONG& uSize)
{
    std::vector<BYTE> buffer(1 << 16);
    NTSTATUS status;
    ULONG uNeeded = 0;
    while ((status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(), ULONG(buffer.size()),
                                              &uNeeded)) == StatusInfoLengthMismatch)
        buffer.resize(buffer.size() * 2 > uNeeded ? buffer.size() * 2 : uNeeded + 4096);
    if (status < 0)
        return false;
    for (size_t uAt = 0; uAt + sizeof(SYSTEM_PROCESS_INFORMATION) <= buffer.size();)
    {
        const SYSTEM_PROCESS_INFORMATION* pInfo = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + uAt);
        if (DWORD(ULONG_PTR(pInfo->UniqueProcessId)) == dwProcessId)
        {
            uSize = pInfo->HandleCount;
            return true;
        }
        if (pInfo->NextEntryOffset == 0)
            break;
        uAt += pInfo->NextEntryOffset;
    }
    return false;
}
}

long CountProcessHandles(HANDLE hProcess)
{
    const bool bSelf = hProcess == GetCurrentProcess();
    ULONG uSize = 0;
    if (!HandleTableSize(bSelf ? GetCurrentProcessId() : GetProcessId(hProcess), uSize))
        return -1;
    long lCount = 0;
    // Handle values are the table's slot numbers from 1, times four.
    for (ULONG uSlot = 1; uSlot <= uSize + ExtraSlots; ++uSlot)
    {
        const HANDLE hValue = reinterpret_cast<HANDLE>(ULONG_PTR(uSlot) * 4);
        if (bSelf)
        {
            DWORD dwFlags = 0;
            lCount += GetHandleInformation(hValue, &dwFlags) ? 1 : 0;
            continue;
        }
        HANDLE hCopy = nullptr;
        if (DuplicateHandle(hProcess, hValue, GetCurrentProcess(), &hCopy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        {
            ++lCount;
            CloseHandle(hCopy);
        }
    }
    return lCount;
}
