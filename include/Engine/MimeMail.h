// The crash-report mail: a MIME message of base64 attachments held as lines and handed to
// libcurl's SMTP upload a buffer at a time. One short-lived mail per report, on the reporting thread.
// Where it goes (mailbox, mail exchanger, sender domain and word, CA file) are settings under the
// maker key, read when the mail is sent (DiagnosticsSettings).
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <vector>

typedef void CURL;

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const unsigned char* pData, size_t nLength);

class CMimeMail
{
public:
    struct TAttachment
    {
        std::string strName;
        std::vector<std::string> lines;   // 72 characters and "\r\n" each, the last one shorter
    };

    CMimeMail();
    ~CMimeMail();
    CMimeMail(const CMimeMail&) = delete;
    CMimeMail& operator=(const CMimeMail&) = delete;

    // Header lines, in this order, before anything is read.
    void SetTo(const std::string& strAddress);
    void SetFrom(const std::string& strAddress, const std::string& strName);
    void SetSubject(const std::string& strText);
    // Reads the file now; a file that cannot be opened adds nothing. An empty name takes the part
    // of the path after its last backslash.
    void AddAttachment(const std::string& strPath, const std::string& strName);

    void BuildBody();
    // Builds the body on first use; the next line, "" when none is left.
    std::string NextLine();
    bool HasMoreLines() const;

    // libcurl's read function: the next line, or the rest of a line that did not fit the last
    // buffer; never more than size × count bytes. 0 at the end.
    static size_t ReadCallback(char* pBuffer, size_t nSize, size_t nCount, void* pMail);
    // The read function Send gives libcurl: as many lines as fit the buffer, the last one cut
    // where the buffer ends and continued by the next call; never more than size × count bytes.
    // 0 at the end. Every read becomes a TLS record of its own, and a dump's mail holds tens of
    // thousands of lines.
    static size_t FillCallback(char* pBuffer, size_t nSize, size_t nCount, void* pMail);

    // The SMTP transfer with STARTTLS required and the peer verified. True when curl delivered
    // the mail; the curl result and error text are logged otherwise.
    bool Send();

    const std::list<TAttachment>& GetAttachments() const { return m_Attachments; }

private:
    CURL* m_pCurl = nullptr;
    std::string m_strTo;
    std::vector<std::string> m_Lines;
    std::list<TAttachment> m_Attachments;
    int m_nNextLine = 0;
    bool m_bBuilt = false;
    // What of the line being handed out did not fit the last buffer.
    std::string m_strPending;
    size_t m_nPendingOffset = 0;
};
