/*
 * Asks the user whether crash files may be sent, mails them on consent and then ends the process.
 * SendCrashReport runs the dialog, whose result is a button id, and passes the files to MailReport
 * only for the send button. It does not return to its caller, as each path ends in ExitProcess.
 */
#include "Engine/CrashHandler.h"
#include "Engine/MimeMail.h"

#include "Diagnostics/DiagnosticsSettings.h"
#include "Engine/Log.h"

#include <ctime>

namespace
{
const int CrashReportDialogId = 199;
const int DontSendButtonId = 200;
const int SendButtonId = 202;

bool MailReport(const std::vector<std::string>& files);
}

// A log goes out as ".txt", which mail programs open.
std::string GetCrashReportAttachmentName(const std::string& strPath)
{
    size_t nSlash = strPath.rfind('\\');
    std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    size_t nDot = strName.rfind('.');
    // The comparison is case-sensitive: "run.log" becomes "run.txt", while "run.LOG" keeps its
    // name.
    if (nDot != std::string::npos && strName.compare(nDot, std::string::npos, ".log") == 0)
        strName.replace(nDot, std::string::npos, ".txt");
    return strName;
}

namespace
{
bool MailReport(const std::vector<std::string>& files)
{
    char szTime[16];
    // Masked to 32 bits, the seconds take at most ten digits and fit the buffer.
    wsprintfA(szTime, "%u", static_cast<unsigned>(std::time(nullptr) & 0xFFFFFFFF));
    std::string strSenderName = DiagnosticsSettings::SenderWord() + "_" + szTime;
    std::string strLocalPart = strSenderName;
    // A blank is not allowed in a plain mail address, so only the address part is changed; the
    // display name keeps its blanks.
    for (char& c : strLocalPart)
        if (c == ' ')
            c = '_';

    CMimeMail mail;
    mail.SetTo(DiagnosticsSettings::SupportMailbox());
    mail.SetFrom(strLocalPart + "@" + DiagnosticsSettings::SenderDomain(), strSenderName);
    mail.SetSubject("Crash report data");
    for (const std::string& strPath : files)
        mail.AddAttachment(strPath, GetCrashReportAttachmentName(strPath));
    return mail.Send();
}
}

INT_PTR CALLBACK CrashReportDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM)
{
    switch (uMsg)
    {
    case WM_INITDIALOG:
    {
        RECT rc;
        GetWindowRect(hDlg, &rc);
        // Centres the dialog: a 1920-pixel screen and a 400-pixel dialog give 960 - 200 = 760.
        int nLeft = static_cast<int>(GetSystemMetrics(SM_CXSCREEN) * 0.5 - (rc.right - rc.left) / 2);
        int nTop = static_cast<int>(GetSystemMetrics(SM_CYSCREEN) * 0.5 - (rc.bottom - rc.top) / 2);
        SetWindowPos(hDlg, nullptr, nLeft, nTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == SendButtonId)
        {
            EndDialog(hDlg, SendButtonId);
            return TRUE;
        }
        // Escape, like closing the window, counts as a refusal.
        if (LOWORD(wParam) == DontSendButtonId || LOWORD(wParam) == IDCANCEL)
        {
            EndDialog(hDlg, DontSendButtonId);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(hDlg, DontSendButtonId);
        return TRUE;
    default:
        return FALSE;
    }
}

void SendCrashReport(const std::vector<std::string>& files)
{
    INT_PTR nChoice = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(CrashReportDialogId), nullptr,
                                      CrashReportDialogProc, 0);
    // A dialog that could not be created returns another value, so nothing is sent without a clear
    // yes.
    if (nChoice != SendButtonId)
        ExitProcess(1);
    if (!MailReport(files))
    {
        MessageBoxA(nullptr, "The error report could not be sent.", "Error report not sent",
                    MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
        ExitProcess(CrashReportNotSentExitCode);
    }
    // Only a report that went out counts as the day's report.
    if (g_PreSendCallback)
        g_PreSendCallback();
    ExitProcess(1);
}
