#include "Engine/CrashHandler.h"

#include <dbghelp.h>

#include <cstdlib>
#include <exception>

void (*g_CrashCallback)() = nullptr;
void (*g_PreSendCallback)() = nullptr;

namespace
{
typedef BOOL(WINAPI* PFN_MiniDumpWriteDump)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                            PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// A copy shipped beside the program comes first; otherwise the system folder's, by its full path,
// so that no other folder of the search order can slip a library in.
HMODULE LoadDbgHelp()
{
    char szPath[MAX_PATH];
    DWORD nLength = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    if (nLength > 0 && nLength < MAX_PATH)
    {
        std::string strPath(szPath, nLength);
        size_t nSlash = strPath.rfind('\\');
        if (nSlash != std::string::npos)
        {
            HMODULE hModule = LoadLibraryA((strPath.substr(0, nSlash + 1) + "DBGHELP.DLL").c_str());
            if (hModule)
                return hModule;
        }
    }
    UINT nSystem = GetSystemDirectoryA(szPath, MAX_PATH);
    if (nSystem == 0 || nSystem >= MAX_PATH)
        return nullptr;
    return LoadLibraryA((std::string(szPath, nSystem) + "\\DBGHELP.DLL").c_str());
}

struct TDumpJob
{
    EXCEPTION_POINTERS* pExceptionPointers;
    DWORD dwCrashedThreadId;
    LONG nResult;
};

LONG WriteDumpFile(EXCEPTION_POINTERS* pExceptionPointers, DWORD dwCrashedThreadId)
{
    HMODULE hDbgHelp = LoadDbgHelp();   // never freed: the process is ending
    if (!hDbgHelp)
        return 0;
    auto pfnWrite = reinterpret_cast<PFN_MiniDumpWriteDump>(
        reinterpret_cast<void*>(GetProcAddress(hDbgHelp, "MiniDumpWriteDump")));
    if (!pfnWrite)
        return 0;
    HANDLE hFile = CreateFileA(GetMiniDumpPath().c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return 0;
    MINIDUMP_EXCEPTION_INFORMATION info;
    info.ThreadId = dwCrashedThreadId;
    info.ExceptionPointers = pExceptionPointers;
    info.ClientPointers = FALSE;
    BOOL bWritten = pfnWrite(GetCurrentProcess(), GetCurrentProcessId(), hFile, MiniDumpNormal, &info, nullptr, nullptr);
    CloseHandle(hFile);
    return bWritten ? 1 : 0;
}

DWORD WINAPI DumpThread(LPVOID pParameter)
{
    TDumpJob* pJob = static_cast<TDumpJob*>(pParameter);
    pJob->nResult = WriteDumpFile(pJob->pExceptionPointers, pJob->dwCrashedThreadId);
    if (g_CrashCallback)
        g_CrashCallback();
    return 0;
}

[[noreturn]] void RaiseTerminateException()
{
    RaiseException(CrashTerminateExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}
}

std::string GetMiniDumpPath()
{
    char szTemp[MAX_PATH];
    DWORD nLength = GetTempPathA(MAX_PATH, szTemp);
    std::string strFolder = (nLength == 0 || nLength >= MAX_PATH) ? std::string(".\\") : std::string(szTemp, nLength);
    return strFolder + "minidump" + ".dmp";
}

LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* pExceptionPointers)
{
    TDumpJob job = {pExceptionPointers, GetCurrentThreadId(), 0};
    // The crashing thread may have no stack left (an overflow): the dump and the callback get a
    // fresh thread of their own. Its stack size is the program's default.
    HANDLE hThread = CreateThread(nullptr, 0, DumpThread, &job, 0, nullptr);
    if (hThread)
    {
        WaitForSingleObject(hThread, INFINITE);
        CloseHandle(hThread);
    }
    else
    {
        DumpThread(&job);
    }
    return job.nResult;
}

void InstallCrashHandler()
{
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(WriteMiniDump);
    // An uncaught C++ exception ends in std::terminate, which would end the process without
    // passing the filter.
    std::set_terminate(RaiseTerminateException);
}
