/*
 * Stamps log messages with the local time and stores them in memory and, while one is open, in a
 * file. Printf formats, stamps through StampInto or AddTimeStamps and hands the result to Write,
 * which CLogFile passes to WriteRaw or holds back once the line limit is used up. CExternLog
 * passes its output to a target log if it has one. m_bLineStart carries over between calls, so a
 * line built from several messages gets one stamp. The ring buffers at the end are separate and
 * lend out short-lived formatted text.
 */
#include "Engine/Log.h"
#include "Engine/WinUtils.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

// The log objects are built before every other global, so that constructors of other globals
// may already log, and destroyed after them.
CLogFile g_log __attribute__((init_priority(101)));
// Within one file, equal priorities follow the order of definition, so g_log exists before its
// address is taken here.
CExternLog g_externLog __attribute__((init_priority(101))) (&g_log);

namespace
{
const char c_szSuspendedWarning[] = "WARNING! Maximum lines count was reached. Logging was suspended.\n";
const char c_szMakerKey[] = "Software\\Quorvantis";
}

// ------------------------------------------------------------------------------------------------
// CLog

bool CLog::Printf(const char* szFormat, ...)
{
    // The formatting area lives on the stack of the call, so concurrent callers never share it.
    char szBuffer[MaxMessageLength + 1];
    va_list args;
    va_start(args, szFormat);
    // Longer text is cut to MaxMessageLength characters and still logged; only a formatting error
    // empties it.
    int iLength = vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
    va_end(args);
    if (iLength < 0)
        szBuffer[0] = 0;

    // Held through Write, so that m_bLineStart and the output order stay in step between threads.
    // The mutex is recursive because CLogFile::Write locks it again.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Messages are logged from frames that must not allocate (a camera cut): a short one is
    // stamped on the stack, a long one or one of many lines through a string.
    char szStamped[StampedOnStack];
    bool bEndsLine = false;
    if (StampInto(m_bLineStart, szBuffer, szStamped, sizeof(szStamped), bEndsLine))
    {
        m_bLineStart = bEndsLine;
        return Write(szStamped);
    }
    // A failed StampInto has not changed m_bLineStart, so the stamping starts afresh from the same
    // state.
    std::string strMessage(szBuffer);
    m_bLineStart = AddTimeStamps(m_bLineStart, strMessage);
    return Write(strMessage.c_str());
}

// Returns false when the stamped text does not fit; pOut then holds an unterminated part and
// bEndsLine is not set.
bool CLog::StampInto(bool bLineStart, const char* szMessage, char* pOut, size_t uSize, bool& bEndsLine)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    char szStamp[32];
    const int iStamp = snprintf(szStamp, sizeof(szStamp), "%02u:%02u:%02u:%04u - ", unsigned(st.wHour),
                                unsigned(st.wMinute), unsigned(st.wSecond), unsigned(st.wMilliseconds));
    const size_t uStamp = iStamp > 0 ? size_t(iStamp) : 0;
    size_t uAt = 0;
    // The same text as AddTimeStamps: a stamp at a line start, and after every line break that
    // is not the message's last character.
    auto put = [&](const char* p, size_t n) {
        // The comparison keeps one byte free for the final zero: with uSize 8, at most 7
        // characters are accepted.
        if (uAt + n >= uSize)
            return false;
        memcpy(pOut + uAt, p, n);
        uAt += n;
        return true;
    };
    if (bLineStart && !put(szStamp, uStamp))
        return false;
    for (const char* p = szMessage; *p; ++p)
    {
        if (!put(p, 1))
            return false;
        if (*p == '\n' && p[1] && !put(szStamp, uStamp))
            return false;
    }
    pOut[uAt] = 0;
    // An empty message gives false even if a stamp was written, so the next message continues that
    // line.
    bEndsLine = szMessage[0] && szMessage[strlen(szMessage) - 1] == '\n';
    return true;
}

// Returns whether the next message starts a new line.
bool CLog::AddTimeStamps(bool bLineStart, std::string& strMessage)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    char szStamp[32];
    snprintf(szStamp, sizeof(szStamp), "%02u:%02u:%02u:%04u - ", unsigned(st.wHour), unsigned(st.wMinute),
             unsigned(st.wSecond), unsigned(st.wMilliseconds));

    std::string strResult;
    strResult.reserve(strMessage.size() + sizeof(szStamp));
    if (bLineStart)
        strResult += szStamp;

    size_t pos = 0;
    // For "a\nb\n" the break at index 1 is followed by text, so "a\n" and a stamp are added; the
    // break at 3 ends the message, the loop stops and "b\n" is appended below without another
    // stamp.
    for (size_t nl = strMessage.find('\n'); nl != std::string::npos && nl + 1 < strMessage.size();
         nl = strMessage.find('\n', pos))
    {
        strResult.append(strMessage, pos, nl + 1 - pos);
        strResult += szStamp;
        pos = nl + 1;
    }
    strResult.append(strMessage, pos, std::string::npos);

    bool bEndsWithNewline = !strMessage.empty() && strMessage.back() == '\n';
    strMessage.swap(strResult);
    return bEndsWithNewline;
}

// ------------------------------------------------------------------------------------------------
// CLogFile

CLogFile::~CLogFile()
{
    if (m_bFileOpen && m_pFile)
        fclose(m_pFile);
}

bool CLogFile::Open(const char* szFileName)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_pFile)
    {
        fclose(m_pFile);
        m_pFile = nullptr;
        m_bFileOpen = false;
    }

    // "w+" empties an existing file. Text logged before this call stays in memory and is not
    // written to the file.
    m_pFile = fopen(szFileName, "w+");
    if (!m_pFile)
        return false;
    m_bFileOpen = true;

    std::vector<char> fullPath(65535);
    // The absolute path stays right if the current directory changes later. A result not below the
    // buffer size is the size needed, not a path, so the given name is used instead.
    DWORD dwLength = GetFullPathNameA(szFileName, DWORD(fullPath.size()), fullPath.data(), nullptr);
    if (dwLength > 0 && dwLength < fullPath.size())
        m_strPath.assign(fullPath.data(), dwLength);
    else
        m_strPath = szFileName;
    return true;
}

bool CLogFile::WriteRaw(const char* szText)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The text grows in large steps: a session's log (tens of kilobytes) fits the first, so a
    // frame that logs (a camera cut) neither reallocates nor copies it.
    const size_t uLength = strlen(szText);
    if (m_strText.size() + uLength > m_strText.capacity())
        m_strText.reserve(std::max(2 * m_strText.capacity(), m_strText.size() + uLength + TextGrowthStep));
    m_strText.append(szText, uLength);
    if (m_bFileOpen && m_pFile)
    {
        // Write errors are ignored: the log must never stop the program.
        fputs(szText, m_pFile);
        // Flushing each time hands the text to the system, so it survives a crash of the program.
        fflush(m_pFile);
    }
    return true;
}

bool CLogFile::Write(const char* szText)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // m_iMaxLines counts Write calls, not line breaks; a negative value means no limit and 0 means
    // suspended. From 2, two messages are written, the second followed by the warning, and the
    // third goes to m_kept.
    if (m_iMaxLines != 0)
    {
        WriteRaw(szText);
        if (m_iMaxLines > 0 && --m_iMaxLines == 0)
            WriteRaw(c_szSuspendedWarning);
    }
    else
    {
        // At capacity the oldest message makes way, so the latest ones remain.
        if (int(m_kept.size()) >= m_iKeptCapacity)
            m_kept.pop_front();
        m_kept.emplace_back(szText);
    }
    return true;
}

// Only the file is closed: GetText still works, and later messages are added in memory alone.
bool CLogFile::Close()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_pFile)
    {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_bFileOpen = false;
    return true;
}

std::string CLogFile::GetText()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_strText;
}

void CLogFile::SetMaxLines(int iMaxLines)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_iMaxLines = iMaxLines;
    if (iMaxLines == -1)
    {
        // Lifting the limit writes the kept messages, oldest first. WriteRaw bypasses the counting
        // in Write. Other limits leave them waiting.
        for (const std::string& strKept : m_kept)
            WriteRaw(strKept.c_str());
        m_kept.clear();
    }
}

// ------------------------------------------------------------------------------------------------
// CExternLog

bool CExternLog::Write(const char* szText)
{
    // Without a target this object acts as a log of its own.
    return m_pTarget ? m_pTarget->Write(szText) : CLogFile::Write(szText);
}

bool CExternLog::Close()
{
    return m_pTarget ? m_pTarget->Close() : CLogFile::Close();
}

std::string CExternLog::GetText()
{
    return m_pTarget ? m_pTarget->GetText() : CLogFile::GetText();
}

void CExternLog::SetMaxLines(int iMaxLines)
{
    // The limit applies to this object's own log; the target keeps its own.
    CLogFile::SetMaxLines(iMaxLines);
}

void CExternLog::Forward(const char*, int, int, const char* szMessage)
{
    // Goes through the target's Printf, so the target's line state decides about the stamp. The
    // "%s" keeps percent signs in the message from being read as format codes.
    if (m_pTarget && szMessage)
        m_pTarget->Printf("%s", szMessage);
}

// ------------------------------------------------------------------------------------------------
// Log file location

std::string GetLogFilePath(const std::string& strAppName)
{
    std::string strDisable;
    ReadRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, "DisableLogging", strDisable, true);
    // An empty path means that logging is disabled; OpenLogFile then opens nothing and returns
    // false.
    if (strDisable == "1")
        return std::string();

    std::string strFolder;
    ReadRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, "LogsRootDir", strFolder, true);
    if (strFolder.empty())
    {
        char szSystem[MAX_PATH] = {};
        UINT uLength = GetSystemDirectoryA(szSystem, MAX_PATH);
        if (uLength > 0 && uLength < MAX_PATH)
            strFolder = szSystem;
    }
    // Adds the separator only where needed: folder "D:\Logs" and name "Game" give
    // "D:\Logs\Game.log". If no folder was found, the name stays relative to the current
    // directory.
    if (!strFolder.empty() && strFolder.back() != '\\')
        strFolder += '\\';
    return strFolder + strAppName + ".log";
}

bool OpenLogFile(const std::string& strAppName)
{
    std::string strPath = GetLogFilePath(strAppName);
    return !strPath.empty() && g_log.Open(strPath.c_str());
}

// ------------------------------------------------------------------------------------------------
// Ring buffers

namespace
{
const int c_iRingBufferCount = 10;
const int c_iRingBufferSize = 15000;

// The methods do not lock; callers must hold mutex.
struct TRingBuffers
{
    std::vector<std::vector<char>> buffers;
    int iPosition = 0;
    std::mutex mutex;

    char* Current()
    {
        // Allocated on first use and never resized afterwards, so pointers handed out stay valid
        // although their text gets overwritten.
        if (buffers.empty())
            buffers.assign(c_iRingBufferCount, std::vector<char>(c_iRingBufferSize, 0));
        return buffers[iPosition].data();
    }
    void Advance() { iPosition = (iPosition + 1) % c_iRingBufferCount; }
};

TRingBuffers g_ringBuffers;
}

char* FormatToRingBuffer(const char* szFormat, ...)
{
    std::lock_guard<std::mutex> lock(g_ringBuffers.mutex);
    // The buffer is taken before the position moves on. With ten buffers, the tenth further
    // advance brings the position back, and the next formatting call overwrites this text.
    char* pBuffer = g_ringBuffers.Current();
    g_ringBuffers.Advance();
    va_list args;
    va_start(args, szFormat);
    // The bound comes from CLog, so MaxMessageLength + 1 must not exceed c_iRingBufferSize.
    if (vsnprintf(pBuffer, CLog::MaxMessageLength + 1, szFormat, args) < 0)
        pBuffer[0] = 0;
    va_end(args);
    return pBuffer;
}

// Returns the buffer that the next FormatToRingBuffer call will fill, not the one it filled last.
char* GetCurrentRingBuffer()
{
    std::lock_guard<std::mutex> lock(g_ringBuffers.mutex);
    return g_ringBuffers.Current();
}

// Moves on first and returns the new buffer; the lock ends on return and does not cover what the
// caller writes there.
char* AdvanceRingBuffer()
{
    std::lock_guard<std::mutex> lock(g_ringBuffers.mutex);
    g_ringBuffers.Advance();
    return g_ringBuffers.Current();
}
