// The renderer's last-chance crash handling: the unhandled-exception filter that writes
// "minidump.dmp" into the temporary folder and then runs the shell's crash callback, and the
// crash-report dialog that mails the log and the dump. The shell installs the filter once at
// start-up and stores the callbacks; the filter runs on whichever thread crashed, the report on
// the thread that calls it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Run by the filter after the dump, whatever became of it. The shell's callback ends the process.
extern void (*g_CrashCallback)();
// Run by SendCrashReport once a report has gone out (the shell records the day of the report).
extern void (*g_PreSendCallback)();

// The SEH code raised by the terminate handler, so that an uncaught C++ exception reaches the
// filter like any other crash.
const DWORD CrashTerminateExceptionCode = 0xE04D5654;

// The top-level exception filter. Writes the dump and runs g_CrashCallback on a helper thread of
// its own (a thread that overflowed its stack cannot do either) and waits for it. 1 when the dump
// was written (EXCEPTION_EXECUTE_HANDLER), else 0 (EXCEPTION_CONTINUE_SEARCH).
LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* pExceptionPointers);

// Sets SEM_NOGPFAULTERRORBOX, installs WriteMiniDump and a terminate handler that raises
// CrashTerminateExceptionCode. The caller stores g_CrashCallback itself.
void InstallCrashHandler();

// The dump's path: the temporary folder, or ".\" when that cannot be had, and "minidump.dmp".
std::string GetMiniDumpPath();

// Shows dialog 199 ("Error") of the program's own module; on "Send Error Report" mails the files
// (full paths, log first, dump second). Ends the process: exit code 1 when the report went out
// or the user chose not to send it, 2 when sending failed (the user is told).
[[noreturn]] void SendCrashReport(const std::vector<std::string>& files);
INT_PTR CALLBACK CrashReportDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// The name a file is mailed under: the part after its last backslash, ".log" sent as ".txt".
std::string GetCrashReportAttachmentName(const std::string& strPath);

// The exit code of SendCrashReport when the mail could not be sent.
const UINT CrashReportNotSentExitCode = 2;
