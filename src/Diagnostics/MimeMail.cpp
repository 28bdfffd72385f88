/*
 * Builds a mail with base64 attachments as a list of text lines and sends it over SMTP with
 * libcurl. The Set methods append header lines in the order they are called, and AddAttachment
 * reads and encodes its file at once. When data is first asked for, BuildBody adds the attachments
 * after the headers, so both must be in place before Send. During the transfer FillCallback fills
 * libcurl's buffer through ReadCallback, which takes its text from NextLine.
 */
#include "Engine/MimeMail.h"

#include "Diagnostics/DiagnosticsSettings.h"
#include "Engine/Log.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
const char* const Boundary = "cd42448edf10bca4640bc7d6365e1961";
// A multiple of four, so a full line holds whole base64 groups: 72 characters carry 54 bytes.
const size_t Base64LineLength = 72;
const long ConnectTimeoutSeconds = 30;
const long TransferTimeoutSeconds = 120;

// An empty file succeeds with an empty vector. After a short read the vector keeps its full size,
// so its contents count only when true is returned.
bool ReadWholeFile(const std::string& strPath, std::vector<unsigned char>& bytes)
{
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (!pFile)
        return false;
    bool bOk = std::fseek(pFile, 0, SEEK_END) == 0;
    long nSize = bOk ? std::ftell(pFile) : -1;
    bOk = nSize >= 0 && std::fseek(pFile, 0, SEEK_SET) == 0;
    if (bOk)
    {
        bytes.resize(static_cast<size_t>(nSize));
        bOk = bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), pFile) == bytes.size();
    }
    std::fclose(pFile);
    return bOk;
}
}

// Three bytes become four characters, with = standing for missing bytes: "Man" gives "TWFu", "Ma"
// gives "TWE=" and "M" gives "TQ==". For "M" the group is 77 << 16, whose top six-bit pieces are
// 19 and 16, the letters T and Q.
std::string Base64Encode(const unsigned char* pData, size_t nLength)
{
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strOut;
    strOut.reserve((nLength + 2) / 3 * 4);
    for (size_t i = 0; i < nLength; i += 3)
    {
        unsigned nGroup = static_cast<unsigned>(pData[i]) << 16;
        if (i + 1 < nLength)
            nGroup |= static_cast<unsigned>(pData[i + 1]) << 8;
        if (i + 2 < nLength)
            nGroup |= pData[i + 2];
        strOut += Alphabet[(nGroup >> 18) & 63];
        strOut += Alphabet[(nGroup >> 12) & 63];
        strOut += i + 1 < nLength ? Alphabet[(nGroup >> 6) & 63] : '=';
        strOut += i + 2 < nLength ? Alphabet[nGroup & 63] : '=';
    }
    return strOut;
}

CMimeMail::CMimeMail() = default;

CMimeMail::~CMimeMail()
{
    if (m_pCurl)
        curl_easy_cleanup(m_pCurl);
}

void CMimeMail::SetTo(const std::string& strAddress)
{
    m_strTo = strAddress;
    m_Lines.push_back("To: <" + strAddress + ">\r\n");
}

void CMimeMail::SetFrom(const std::string& strAddress, const std::string& strName)
{
    m_Lines.push_back("From: " + strName + " <" + strAddress + ">\r\n");
}

void CMimeMail::SetSubject(const std::string& strText)
{
    m_Lines.push_back("Subject: " + strText + "\r\n");
}

void CMimeMail::AddAttachment(const std::string& strPath, const std::string& strName)
{
    std::vector<unsigned char> bytes;
    // A file that cannot be read adds nothing, and the mail goes on without it.
    if (!ReadWholeFile(strPath, bytes))
        return;
    std::string strEncoded = Base64Encode(bytes.data(), bytes.size());
    TAttachment attachment;
    attachment.strName = strName;
    if (attachment.strName.empty())
    {
        size_t nSlash = strPath.rfind('\\');
        attachment.strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    }
    // For 100 bytes the 136 encoded characters split into lines of 72 and 64, each with its own
    // CRLF.
    for (size_t i = 0; i < strEncoded.size(); i += Base64LineLength)
        attachment.lines.push_back(strEncoded.substr(i, Base64LineLength) + "\r\n");
    m_Attachments.push_back(std::move(attachment));
}

// With two or more attachments the mail becomes multipart: a boundary line opens each part and the
// closing form follows the last. A single attachment needs no parts, so its Content-Type lines
// join the mail's own headers and its encoded text becomes the body. Callers test m_bBuilt first,
// because a second run would append the attachments again.
void CMimeMail::BuildBody()
{
    m_bBuilt = true;
    const bool bMultipart = m_Attachments.size() >= 2;
    const std::string strBoundary = std::string("==") + Boundary + "==";
    if (bMultipart)
    {
        m_Lines.push_back("Content-Type: multipart/mixed; boundary=\"" + strBoundary + "\"\r\n");
        m_Lines.push_back("\r\n");
    }
    for (const TAttachment& attachment : m_Attachments)
    {
        if (bMultipart)
            m_Lines.push_back("--" + strBoundary + "\r\n");
        m_Lines.push_back("Content-Type: application/x-msdownload; name=\"" + attachment.strName + "\"\r\n");
        m_Lines.push_back("Content-Transfer-Encoding: base64\r\n");
        m_Lines.push_back("Content-Disposition: attachment; filename=\"" + attachment.strName + "\"\r\n\r\n");
        m_Lines.insert(m_Lines.end(), attachment.lines.begin(), attachment.lines.end());
        m_Lines.push_back("\r\n\r\n");
    }
    if (bMultipart)
        m_Lines.push_back("--" + strBoundary + "--\r\n");
}

std::string CMimeMail::NextLine()
{
    if (!m_bBuilt)
        BuildBody();
    if (!HasMoreLines())
        return std::string();
    return m_Lines[m_nNextLine++];
}

bool CMimeMail::HasMoreLines() const
{
    return m_nNextLine < static_cast<int>(m_Lines.size());
}

size_t CMimeMail::ReadCallback(char* pBuffer, size_t nSize, size_t nCount, void* pMailPointer)
{
    CMimeMail* pMail = static_cast<CMimeMail*>(pMailPointer);
    if (nSize == 0 || nCount == 0 || !pMail)
        return 0;
    const size_t nRoom = nSize * nCount;
    // A new line is fetched only when the pending one is used up. With room for 50, a line of 74
    // characters goes out as 50 and then 24.
    if (pMail->m_nPendingOffset >= pMail->m_strPending.size())
    {
        if (!pMail->m_bBuilt)
            pMail->BuildBody();
        if (!pMail->HasMoreLines())
            return 0;
        pMail->m_strPending = pMail->NextLine();
        pMail->m_nPendingOffset = 0;
    }
    // A line longer than the buffer goes out in pieces over the next calls.
    size_t nCopy = std::min(nRoom, pMail->m_strPending.size() - pMail->m_nPendingOffset);
    std::memcpy(pBuffer, pMail->m_strPending.data() + pMail->m_nPendingOffset, nCopy);
    pMail->m_nPendingOffset += nCopy;
    return nCopy;
}

// libcurl takes a return of 0 as the end of the upload, so the loop goes on past empty lines until
// the buffer is full or the mail is used up.
size_t CMimeMail::FillCallback(char* pBuffer, size_t nSize, size_t nCount, void* pMailPointer)
{
    CMimeMail* pMail = static_cast<CMimeMail*>(pMailPointer);
    if (nSize == 0 || nCount == 0 || !pMail)
        return 0;
    const size_t nRoom = nSize * nCount;
    size_t nFilled = 0;
    while (nFilled < nRoom)
    {
        const size_t nCopied = ReadCallback(pBuffer + nFilled, 1, nRoom - nFilled, pMail);
        // An empty line hands out nothing but is no end of the mail.
        if (nCopied == 0 && pMail->m_nPendingOffset >= pMail->m_strPending.size() && !pMail->HasMoreLines())
            break;
        nFilled += nCopied;
    }
    return nFilled;
}

bool CMimeMail::Send()
{
    if (!m_pCurl)
        m_pCurl = curl_easy_init();
    if (!m_pCurl)
    {
        g_log.Printf("Crash report: no mail transfer handle\n");
        return false;
    }
    std::string strHost;
    unsigned nPort = 0;
    DiagnosticsSettings::SplitHostPort(DiagnosticsSettings::MailExchanger(), strHost, nPort);
    std::string strUrl = "smtp://" + strHost + ":" + std::to_string(nPort ? nPort : 25);
    std::string strCaFile = DiagnosticsSettings::MailCaFile();

    curl_slist* pRecipients = curl_slist_append(nullptr, m_strTo.c_str());
    // libcurl writes into this buffer, so it must live until the handle has been cleaned up. It
    // stays empty when there is no detail to give, and the log line then uses curl_easy_strerror.
    char szError[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(m_pCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_MAIL_FROM, m_strTo.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_MAIL_RCPT, pRecipients);
    // Each read goes out as a TLS record of its own: a line a read, the mail of a two-megabyte
    // dump took minutes under Wine.
    curl_easy_setopt(m_pCurl, CURLOPT_READFUNCTION, &CMimeMail::FillCallback);
    curl_easy_setopt(m_pCurl, CURLOPT_READDATA, this);
    curl_easy_setopt(m_pCurl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_ERRORBUFFER, szError);
    // The dump holds the process's memory: it travels only inside TLS, to a verified peer.
    curl_easy_setopt(m_pCurl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // The smtp scheme starts in plain text; CURLUSESSL_ALL above makes the transfer fail unless
    // the server upgrades to TLS.
    curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!strCaFile.empty())
        curl_easy_setopt(m_pCurl, CURLOPT_CAINFO, strCaFile.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, TransferTimeoutSeconds);

    CURLcode nResult = curl_easy_perform(m_pCurl);
    curl_easy_cleanup(m_pCurl);
    // Cleared so that the destructor does not clean up the handle again and a later Send makes a
    // new one.
    m_pCurl = nullptr;
    // libcurl keeps a pointer to the list and makes no copy, so it can be freed only after the
    // transfer.
    curl_slist_free_all(pRecipients);
    if (nResult != CURLE_OK)
    {
        g_log.Printf("Crash report not sent: curl error %d (%s)\n", static_cast<int>(nResult),
                     szError[0] ? szError : curl_easy_strerror(nResult));
        return false;
    }
    return true;
}
