// The log: the one text record of a run.
//
// Every component writes through CLog::Printf on the global CLogFile g_log. Each line starts with
// the local time of day; the whole text is also kept in memory for the crash report and the
// shell. Until the shell opens the file (or when logging is switched off) messages stay in memory
// only. Safe to call from any thread: each message reaches the text and the file whole.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <cstdio>

class CLog
{
public:
    CLog() = default;
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;
    virtual ~CLog() = default;

    virtual bool Write(const char* szText) = 0;
    // The text up to its first zero character.
    bool Write(const std::string& strText) { return Write(strText.c_str()); }
    virtual bool Close() { return true; }
    virtual std::string GetText() { return std::string(); }
    virtual std::string GetFileName() { return m_strPath; }

    // printf-style; the formatted text is cut to 14997 characters before the time stamps go in.
    bool Printf(const char* szFormat, ...) __attribute__((format(gnu_printf, 2, 3)));

    // Puts the stamp "hh:mm:ss:mmmm - " at the start of every line of strMessage (the first only
    // when bLineStart is set; never after a final newline). Returns whether the message ended
    // with a newline, which is the next message's line-start flag.
    static bool AddTimeStamps(bool bLineStart, std::string& strMessage);

    static const size_t MaxMessageLength = 14997;
    // The stamped messages that Printf builds without allocating (the stamped text and its zero).
    static const size_t StampedOnStack = 1024;

    // AddTimeStamps into pOut (uSize bytes, zero-terminated); false, with pOut undefined, when the
    // stamped text does not fit. bEndsLine: whether the message ended with a newline.
    static bool StampInto(bool bLineStart, const char* szMessage, char* pOut, size_t uSize, bool& bEndsLine);

protected:
    bool m_bLineStart = true;
    bool m_bFileOpen = false;
    std::string m_strPath;
    // Held around formatting, stamping and writing, so that messages from the audio threads
    // never interleave with the main thread's. Recursive: Printf calls the virtual Write.
    std::recursive_mutex m_mutex;
};

class CLogFile : public CLog
{
public:
    CLogFile() = default;
    ~CLogFile() override;

    using CLog::Write;
    bool Write(const char* szText) override;
    bool Close() override;
    std::string GetText() override;
    // A negative limit writes without limit; a positive one is the number of messages still to
    // be written, after which writing is suspended and the latest ten messages are kept. -1 also
    // writes the kept messages out.
    virtual void SetMaxLines(int iMaxLines);

    // Opens (creates or empties) the file. On failure the messages stay in memory only.
    bool Open(const char* szFileName);
    bool Open(const std::string& strFileName) { return Open(strFileName.c_str()); }
    // Appends to the in-memory text and, while the file is open, to the file with a flush.
    bool WriteRaw(const char* szText);

private:
    static const int KeptMessageCapacity = 10;
    // Room the in-memory text takes at a time.
    static const size_t TextGrowthStep = 256 * 1024;

    FILE* m_pFile = nullptr;
    std::string m_strText;
    int m_iMaxLines = -1;
    int m_iKeptCapacity = KeptMessageCapacity;
    std::deque<std::string> m_kept;
};

// A log that hands everything to another log.
class CExternLog : public CLogFile
{
public:
    explicit CExternLog(CLog* pTarget) : m_pTarget(pTarget) {}

    using CLog::Write;
    bool Write(const char* szText) override;
    bool Close() override;
    std::string GetText() override;
    void SetMaxLines(int iMaxLines) override;

    // Writes szMessage unchanged to the target as one stamped message; the first three arguments
    // (a source, a level and a code of an outside library's log callback) are not used.
    void Forward(const char* szSource, int iLevel, int iCode, const char* szMessage);

private:
    CLog* m_pTarget;
};

extern CLogFile g_log;
extern CExternLog g_externLog;

// Where the application's log goes: "<LogsRootDir>\<name>.log" when the maker-level value
// "LogsRootDir" is set, else "<system directory>\<name>.log"; empty when "DisableLogging" is "1".
std::string GetLogFilePath(const std::string& strAppName);
// Opens g_log at that path unless logging is switched off. Returns whether a file was opened.
bool OpenLogFile(const std::string& strAppName);

// Ten rotating 15000-byte buffers for formatting short-lived texts.
char* FormatToRingBuffer(const char* szFormat, ...) __attribute__((format(gnu_printf, 1, 2)));
char* GetCurrentRingBuffer();
char* AdvanceRingBuffer();
