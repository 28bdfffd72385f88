#include "Engine/XmlGuard.h"

#include <cstring>

namespace
{
// The longest UTF-8 sequence TinyXML steps over in one go.
const size_t c_nLongestSequence = 4;

bool StartsWith(const char* pText, size_t nSize, size_t nPos, const char* szPrefix)
{
    size_t nLength = strlen(szPrefix);
    return nLength <= nSize - nPos && memcmp(pText + nPos, szPrefix, nLength) == 0;
}

// The position just past the first szEnd at or after nPos; nSize when the text ends first.
size_t SkipPast(const char* pText, size_t nSize, size_t nPos, const char* szEnd)
{
    size_t nLength = strlen(szEnd);
    for (; nLength <= nSize - nPos; ++nPos)
    {
        if (memcmp(pText + nPos, szEnd, nLength) == 0)
            return nPos + nLength;
    }
    return nSize;
}

// The position just past the '>' that closes a tag, quoted values skipped, and whether a '/'
// came right before that '>'.
size_t SkipTag(const char* pText, size_t nSize, size_t nPos, bool& bSelfClosing)
{
    char cQuote = 0;
    char cLast = 0;
    for (; nPos < nSize; ++nPos)
    {
        char c = pText[nPos];
        if (cQuote)
        {
            if (c == cQuote)
                cQuote = 0;
            continue;
        }
        if (c == '>')
        {
            bSelfClosing = cLast == '/';
            return nPos + 1;
        }
        if (c == '"' || c == '\'')
            cQuote = c;
        cLast = c;
    }
    bSelfClosing = false;
    return nSize;
}
}

size_t MeasureXmlNesting(const char* pText, size_t nSize, size_t nLimit)
{
    size_t nDepth = 0;
    size_t nDeepest = 0;
    size_t nPos = 0;
    while (nPos < nSize && nDeepest <= nLimit)
    {
        const void* pOpen = memchr(pText + nPos, '<', nSize - nPos);
        if (!pOpen)
            break;
        nPos = size_t(static_cast<const char*>(pOpen) - pText) + 1;
        bool bSelfClosing = false;
        if (StartsWith(pText, nSize, nPos, "!--"))
            nPos = SkipPast(pText, nSize, nPos + 3, "-->");
        else if (StartsWith(pText, nSize, nPos, "![CDATA["))
            nPos = SkipPast(pText, nSize, nPos + 8, "]]>");
        else if (StartsWith(pText, nSize, nPos, "?"))
            nPos = SkipPast(pText, nSize, nPos + 1, "?>");
        else if (StartsWith(pText, nSize, nPos, "!"))
            nPos = SkipTag(pText, nSize, nPos, bSelfClosing);
        else if (StartsWith(pText, nSize, nPos, "/"))
        {
            nPos = SkipTag(pText, nSize, nPos, bSelfClosing);
            if (nDepth > 0)
                --nDepth;
        }
        else
        {
            nPos = SkipTag(pText, nSize, nPos, bSelfClosing);
            if (!bSelfClosing && ++nDepth > nDeepest)
                nDeepest = nDepth;
        }
    }
    return nDeepest;
}

std::string MakeXmlParserText(const char* pText, size_t nSize)
{
    std::string strText(pText, nSize);
    // A text cut after a lead byte makes TinyXML step up to three bytes past the end before it
    // looks for the terminator again; every one of those bytes is a zero here.
    strText.append(c_nLongestSequence, '\0');
    return strText;
}
