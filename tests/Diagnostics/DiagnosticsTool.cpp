// The Windows side of the crash-report and analytics peer tests (tests/Diagnostics/PeerTests.py).
//   root add|remove FILE.pem         the local machine's "Root" store
//   settings set NAME=VALUE...       values under the maker key (64-bit view)
//   settings clear NAME...
//   run [--tmp DIR] [--press "TITLE|ACTION"]... -- PROGRAM ARGS...
//                                    starts a child with TMP/TEMP set, presses its windows in turn
//                                    (ACTION: click:ID, esc, close), prints "exit N"
//   crash MODE [report LOG]          installs the crash handler and crashes (null-main,
//                                    null-thread, overflow, cxx); with report, the callback mails
//   filter                           calls the filter with a made-up access violation
//   analytics SCENARIO STOPFILE      sends a scenario's hits, then waits for STOPFILE (60 s at most)
#include "Engine/AnalyticsIdentity.h"
#include "Engine/CrashHandler.h"
#include "Engine/GoogleAnalytics4.h"

#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Opened under HKEY_LOCAL_MACHINE by Settings, so changing it needs rights on the machine's hive,
// not just the user's.
const char* const MakerKey = "Software\\Quorvantis";

// Turns the PEM text into DER bytes and then adds that certificate to the store or deletes the
// stored copy equal to it. The exit code tells the stages apart: 2 when the text does not decode,
// 3 when the store does not open, 4 when the change itself fails, 0 on success.
int Root(const std::string& strAction, const std::string& strPem)
{
    std::ifstream file(strPem, std::ios::binary);
    std::string strText((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DWORD nDer = 0;
    // The first call passes no buffer and only asks for the size; a length of 0 means the text
    // ends at its null.
    if (!CryptStringToBinaryA(strText.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &nDer, nullptr, nullptr))
        return 2;
    std::vector<BYTE> der(nDer);
    // nDer goes in as the buffer's size and comes back as the number of bytes written, which is
    // the length used from here on.
    CryptStringToBinaryA(strText.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &nDer, nullptr, nullptr);
    HCERTSTORE hStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
    if (!hStore)
        return 3;
    bool bOk = false;
    if (strAction == "add")
        bOk = CertAddEncodedCertificateToStore(hStore, X509_ASN_ENCODING, der.data(), nDer, CERT_STORE_ADD_REPLACE_EXISTING,
                                               nullptr) != FALSE;
    else
    {
        PCCERT_CONTEXT pWanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), nDer);
        PCCERT_CONTEXT pFound =
            pWanted ? CertFindCertificateInStore(hStore, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, pWanted, nullptr)
                    : nullptr;
        // A certificate that is not in the store counts as removed, so the clean-up can run twice
        // or without an earlier add.
        bOk = !pFound || CertDeleteCertificateFromStore(pFound);   // deleting frees the found context
        if (pWanted)
            CertFreeCertificateContext(pWanted);
    }
    CertCloseStore(hStore, 0);
    std::printf("root %s %s\n", strAction.c_str(), bOk ? "ok" : "failed");
    return bOk ? 0 : 4;
}

// Every argument from argv[3] on is handled on its own, and results of the single writes and
// deletes are not looked at. Clearing a value that does not exist therefore still ends with 0; 2
// means the key could not be opened or created.
int Settings(int argc, char** argv)
{
    HKEY hKey = nullptr;
    // RegCreateKeyEx opens the key when it exists and creates it otherwise. KEY_WOW64_64KEY
    // matters because a 32-bit process would otherwise be redirected to the 32-bit view of
    // Software.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, MakerKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &hKey,
                        nullptr) != ERROR_SUCCESS)
        return 2;
    bool bSet = std::strcmp(argv[2], "set") == 0;
    for (int i = 3; i < argc; ++i)
    {
        std::string strArg = argv[i];
        if (bSet)
        {
            // The first '=' divides the argument, so A=b=c stores "b=c" under the name A.
            size_t nEq = strArg.find('=');
            std::string strValue = strArg.substr(nEq + 1);
            // The size of a REG_SZ value includes its terminating null, hence the + 1.
            RegSetValueExA(hKey, strArg.substr(0, nEq).c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(strValue.c_str()), static_cast<DWORD>(strValue.size() + 1));
        }
        else
        {
            RegDeleteValueA(hKey, strArg.c_str());
        }
    }
    RegCloseKey(hKey);
    return 0;
}

struct TPress
{
    std::string strTitle;
    std::string strAction;
};

// Carries the search into the EnumWindows callback through its LPARAM and the result back out.
// szTitle is borrowed from the TPress, which must outlive the enumeration.
struct TFind
{
    DWORD dwProcessId;
    const char* szTitle;
    HWND hFound;
};

// Matches a visible top-level window by owner process and exact, case-sensitive title. Returning
// FALSE ends the enumeration at the first match; TRUE asks for the next window.
BOOL CALLBACK FindWindowOfProcess(HWND hWnd, LPARAM lParam)
{
    TFind* pFind = reinterpret_cast<TFind*>(lParam);
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hWnd, &dwProcessId);
    char szTitle[256] = "";
    GetWindowTextA(hWnd, szTitle, sizeof(szTitle));
    if (dwProcessId == pFind->dwProcessId && IsWindowVisible(hWnd) && std::strcmp(szTitle, pFind->szTitle) == 0)
    {
        pFind->hFound = hWnd;
        return FALSE;
    }
    return TRUE;
}

// Polls every 100 ms until the child shows a window with the title, then sends it the action. It
// gives up with false when the child has ended, when the time is over or when the dialog has no
// control with the given ID.
bool Press(const PROCESS_INFORMATION& pi, const TPress& press)
{
    for (int i = 0; i < 600; ++i)   // 60 s
    {
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0)
            return false;
        // Built afresh on each pass, so hFound is null unless this enumeration found the window.
        TFind find = {pi.dwProcessId, press.strTitle.c_str(), nullptr};
        EnumWindows(FindWindowOfProcess, reinterpret_cast<LPARAM>(&find));
        if (find.hFound)
        {
            Sleep(300);   // let the dialog finish its start-up
            if (press.strAction.compare(0, 6, "click:") == 0)
            {
                // The ID starts after the six characters of "click:", so "click:2" looks for
                // control 2.
                HWND hButton = GetDlgItem(find.hFound, std::atoi(press.strAction.c_str() + 6));
                if (!hButton)
                    return false;
                // SendMessage returns only after the button has handled the click, while the other
                // two actions are posted and return at once.
                SendMessageA(hButton, BM_CLICK, 0, 0);
            }
            else if (press.strAction == "esc")
            {
                PostMessageA(find.hFound, WM_KEYDOWN, VK_ESCAPE, 0);
                // The two top bits of lParam say that the key was down before and is now being
                // released, as a real WM_KEYUP does.
                PostMessageA(find.hFound, WM_KEYUP, VK_ESCAPE, 0xC0000000);
            }
            else
            {
                PostMessageA(find.hFound, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            std::printf("pressed %s %s\n", press.strTitle.c_str(), press.strAction.c_str());
            std::fflush(stdout);
            return true;
        }
        Sleep(100);
    }
    return false;
}

// The environment block of this process with TMP and TEMP replaced.
std::vector<char> EnvironmentWithTemp(const std::string& strTemp)
{
    // An environment block is a run of null-terminated strings closed by an empty one. With "T" as
    // the folder, A=1, TMP=x becomes A=1, TMP=T, TEMP=T and the closing null.
    std::vector<char> block;
    char* pStrings = GetEnvironmentStringsA();
    for (const char* p = pStrings; *p; p += std::strlen(p) + 1)
    {
        // Names of environment variables ignore case on Windows. Comparing up to and including the
        // '=' leaves longer names such as TMPDIR= alone.
        if (_strnicmp(p, "TMP=", 4) == 0 || _strnicmp(p, "TEMP=", 5) == 0)
            continue;
        block.insert(block.end(), p, p + std::strlen(p) + 1);
    }
    FreeEnvironmentStringsA(pStrings);
    for (const char* szName : {"TMP=", "TEMP="})
    {
        std::string strEntry = szName + strTemp;
        block.insert(block.end(), strEntry.c_str(), strEntry.c_str() + strEntry.size() + 1);
    }
    block.push_back(0);
    return block;
}

// Reads the options up to "--", starts the rest as a child, works through the presses in the order
// given and waits for the end. The child's exit code is only printed; Run itself returns 0 once
// the child has started and 2 if it could not be started.
int Run(int argc, char** argv)
{
    std::string strTemp;
    std::vector<TPress> presses;
    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    {
        if (std::strcmp(argv[i], "--tmp") == 0 && i + 1 < argc)
            strTemp = argv[++i];
        else if (std::strcmp(argv[i], "--press") == 0 && i + 1 < argc)
        {
            std::string strPress = argv[++i];
            size_t nBar = strPress.find('|');
            presses.push_back({strPress.substr(0, nBar), strPress.substr(nBar + 1)});
        }
    }
    std::string strCommand;
    // Only what needs them is quoted: a program that matches whole arguments (the renderer's
    // switches) sees its switches as they were given.
    for (++i; i < argc; ++i)
    {
        // An empty argument needs quotes too, or it would vanish from the command line.
        const bool bQuote = !*argv[i] || std::strpbrk(argv[i], " \t") != nullptr;
        strCommand += std::string(strCommand.empty() ? "" : " ") + (bQuote ? "\"" : "") + argv[i] + (bQuote ? "\"" : "");
    }
    std::vector<char> environment = EnvironmentWithTemp(strTemp);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    // The child writes into this program's output, where the harness reads it.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Passing TRUE for handle inheritance below hands on only handles that are marked inheritable,
    // so the three standard ones are marked first.
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Text still in this process's buffer would otherwise come out after what the child writes to
    // the same output.
    std::fflush(stdout);
    PROCESS_INFORMATION pi = {};
    // CreateProcessA takes the command line through a non-const pointer, so it gets a writable,
    // null-terminated copy.
    std::vector<char> commandLine(strCommand.begin(), strCommand.end());
    commandLine.push_back(0);
    // With no program name given, the first word of the command line names the program. Without
    // --tmp the null environment lets the child inherit this one's unchanged.
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                        strTemp.empty() ? nullptr : environment.data(), nullptr, &si, &pi))
    {
        std::printf("start failed %lu\n", GetLastError());
        return 2;
    }
    // A press that fails is reported and the next one is still tried.
    for (const TPress& press : presses)
        if (!Press(pi, press))
            std::printf("not found %s\n", press.strTitle.c_str());
    if (WaitForSingleObject(pi.hProcess, 90000) != WAIT_OBJECT_0)
    {
        // A child that is still running after 90 s is ended with code 99, which then shows up as
        // "exit 99". TerminateProcess does not wait for the end, so the wait after it keeps
        // GetExitCodeProcess from reporting a process that is still active.
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    DWORD dwExit = 0;
    GetExitCodeProcess(pi.hProcess, &dwExit);
    std::printf("exit %lu\n", dwExit);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}

// Set by Crash before the fault; a global because the callback takes no arguments.
std::string g_strReportLog;

void ReportCallback()
{
    SendCrashReport({g_strReportLog, GetMiniDumpPath()});
}

// Leaves an empty presend.txt in the current folder as the trace that the callback ran.
void PreSendCallback()
{
    std::FILE* pFile = std::fopen("presend.txt", "w");
    if (pFile)
        std::fclose(pFile);
}

// Both the pointer and its target are volatile, so the compiler can neither assume the null nor
// drop the write through it.
volatile int* volatile g_pNull = nullptr;

DWORD WINAPI NullWriteThread(LPVOID)
{
    // Printed by the thread that is about to fault, and flushed because buffered text would be
    // lost with the process.
    std::printf("thread %lu\n", GetCurrentThreadId());
    std::fflush(stdout);
    *g_pNull = 1;
    return 0;
}

// Deep enough to overflow any stack; the depth test keeps the compiler from seeing an endless loop.
int Recurse(int nDepth)
{
    // Each call takes at least 4 KB of stack, so 1 MB is gone after at most 256 calls. Adding
    // buffer[0] after the inner call keeps the frame in use, so the recursion cannot become a
    // loop.
    volatile char buffer[4096];
    buffer[0] = static_cast<char>(nDepth);
    if (nDepth > 1000000000)
        return buffer[0];
    return Recurse(nDepth + 1) + buffer[0];
}

// The handler and any callbacks are in place before the fault is raised. A mode that is not known
// prints the thread and returns 0 without crashing.
int Crash(int argc, char** argv)
{
    InstallCrashHandler();
    if (argc >= 5 && std::strcmp(argv[3], "report") == 0)
    {
        g_strReportLog = argv[4];
        g_CrashCallback = ReportCallback;
        g_PreSendCallback = PreSendCallback;
    }
    std::string strMode = argv[2];
    if (strMode == "null-thread")
    {
        // The new thread prints its own ID, so this branch leaves before the main thread's is
        // printed.
        HANDLE hThread = CreateThread(nullptr, 0, NullWriteThread, nullptr, 0, nullptr);
        WaitForSingleObject(hThread, INFINITE);
        return 0;
    }
    std::printf("thread %lu\n", GetCurrentThreadId());
    std::fflush(stdout);
    if (strMode == "null-main")
        *g_pNull = 1;
    else if (strMode == "overflow")
        return Recurse(0);
    else if (strMode == "cxx")
        throw std::runtime_error("uncaught");
    return 0;
}

int Filter()
{
    // Nothing faults here: the record is filled in by hand around the real registers of this
    // moment, so the context describes a live stack. Eip exists only in the 32-bit x86 context,
    // which ties this code to that build.
    CONTEXT context = {};
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.ExceptionAddress = reinterpret_cast<PVOID>(context.Eip);
    EXCEPTION_POINTERS pointers = {&record, &context};
    std::printf("filter %ld\n", WriteMiniDump(&pointers));
    return 0;
}

// The client as the renderer's start-up sets it up.
void RendererSession()
{
    ClientGuidResult guid = GetClientGuid();
    auto pClient = std::make_shared<GoogleAnalytics4>(guid.strClientId, UpdateSessionCount(), guid.bFirstVisit);
    pClient->SetAppName("Marivelo_3D_Screensaver");
    pClient->SetAppVersion("1.4.abc");
    pClient->SetScreenResolution("1024x768");
    pClient->SetUserLanguage("en");
    pClient->SetUserProperty("language", "en");
    pClient->SetUserProperty("is_wallpaper", "False");
    pClient->SetUserProperty("screen_count", "1");
    pClient->SetUserProperty("screen_size", "1024x768");
    pClient->SendTiming(1234);
    pClient->SendScreenView("Marivelo_3D_Screensaver/Screensaver");
    pClient->SendNamedEvent("supportSession");
}

void EdgeCases()
{
    // Covers values that are easy to change on the way: leading zeros, an empty string, a decimal,
    // the separators & and =, and a byte outside ASCII. The same values go out as user properties
    // and as event parameters, and the resolution is set twice before the first send.
    GoogleAnalytics4 client("edge-client", 7, true);
    client.SetScreenResolution("640x480");
    client.SetScreenResolution("800x600");
    client.SetUserProperty("pnum", "007");
    client.SetUserProperty("pempty", "");
    client.SetUserProperty("pdec", "1.5");
    client.SetUserProperty("pesc", "a&b=c \xE4");
    client.SendEvent("edge", {{"num", "007"}, {"empty", ""}, {"dec", "1.5"}, {"esc", "a&b=c \xE4"}, {"debug_mode", "x"}});
    client.SendNamedEvent("supportSession");
    client.SendScreenView("Screen");
    client.SendEvent("after", {});
}

// Any name other than "renderer" and "edge" sends a single event without parameters. In each
// scenario the client object is already destroyed when "sent" is printed.
int Analytics(const std::string& strScenario, const std::string& strStopFile)
{
    if (strScenario == "renderer")
        RendererSession();
    else if (strScenario == "edge")
        EdgeCases();
    else
        GoogleAnalytics4("many-client", 1, false).SendEvent("one", {});
    std::printf("sent\n");
    std::fflush(stdout);
    // The process stays alive until the file appears, looking every 100 ms up to 600 times.
    for (int i = 0; i < 600 && GetFileAttributesA(strStopFile.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    return 0;
}
}

int main(int argc, char** argv)
{
    // The argument counts checked here are what lets the commands read argv[2] and argv[3] without
    // tests of their own; Run bounds its own loops by argc.
    std::string strCommand = argc > 1 ? argv[1] : "";
    if (strCommand == "root" && argc == 4)
        return Root(argv[2], argv[3]);
    if (strCommand == "settings" && argc >= 3)
        return Settings(argc, argv);
    if (strCommand == "run")
        return Run(argc, argv);
    if (strCommand == "crash" && argc >= 3)
        return Crash(argc, argv);
    if (strCommand == "filter")
        return Filter();
    if (strCommand == "analytics" && argc == 4)
        return Analytics(argv[2], argv[3]);
    std::fprintf(stderr, "usage: see the head of DiagnosticsTool.cpp\n");
    return 2;
}
