// The shell's services that deal with the program's place on disk and with its own processes:
// the places an installation can be, the crash callbacks that turn a crash into the offer of a
// crash report made by a fresh instance (at most once a day), and whether the Windows shell
// started the program. The crash callbacks run on the crash handler's thread or after a fatal
// start-up error; the rest on the main thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Where a data file of the installation may be, before any of it is looked at.
struct TInstallPlaces
{
    std::string strModuleFolder;   // the program file's folder with its final "\" ("" when unknown)
    std::string strAppPath;        // "AppPath" of the product key
    std::string strInstallLocation;         // the uninstall entry's "InstallLocation"
    std::string strCombinedInstallLocation; // the same of the combined installation
    std::string strProgramFiles;   // the Program Files folder
    std::string strAppNameLower;
    std::string strCurrentFolder;
};

// The candidates for a file, in the order they are tried: the program's folder, "AppPath" (or,
// only when it is empty, the two install locations), Program Files + name, the current folder.
// A "\" is appended to each folder as it is, so a folder ending in "\" gives "\\".
std::vector<std::string> ListInstallCandidates(const TInstallPlaces& places, const std::string& strFileName);

// One record of a process snapshot.
struct TProcessRecord
{
    DWORD dwProcessId;
    DWORD dwParentId;
    std::string strExeFile;
};
// The walk over a snapshot: the own process's parent against the first "explorer.exe" (case
// ignored), decided as soon as both are known; false when the walk ends first.
bool IsParentTheShell(const std::vector<TProcessRecord>& records, DWORD dwOwnProcessId);
// The same over the system's snapshot of the processes.
bool IsStartedByShell();

// "\"<path>\" <switch>" for a program path that GetModuleFileNameA returned with dwLength
// characters into a buffer of dwCapacity; empty when the call failed or the path was cut (it
// filled the buffer), so a cut path is never started.
std::string MakeRelaunchCommand(const char* szPath, DWORD dwLength, DWORD dwCapacity, const char* szSwitch);
// The same for this program; empty when its path cannot be had whole.
std::string GetRelaunchCommand(const char* szSwitch);

// Today as "ddMMyy", the form of "LastErrorReportTime".
std::string GetCrashReportDay();
// The crash callback: ends the process with exit code 1, after starting the program again with
// " /SHOWEXCEPTION" unless a report was sent today; when that start fails, the report is offered
// from this process. Never returns.
[[noreturn]] void WriteCrashReportRequest();
// The crash-report dialog's callback before a report goes out: today into "LastErrorReportTime"
// under the product key of g_strAppDisplayName.
void RecordCrashReportDate();
// The crash callback of a testing run: the dump is written; the run ends at once with
// APPEXIT_CRASHED, relaunching nothing and showing nothing.
[[noreturn]] void EndCrashedTestingRun();
