// A stand-in DBGHELP.DLL for the test that the crash handler prefers the copy beside the program:
// its "dump" is a marker text.
#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI MiniDumpWriteDump(HANDLE, DWORD, HANDLE hFile, int, void*, void*, void*)
{
    DWORD nWritten = 0;
    return WriteFile(hFile, "FAKEDUMP", 8, &nWritten, nullptr);
}
