#include "Engine/XmlGuard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
// The longest UTF-8 sequence TinyXML steps over in one go.
const size_t c_nLongestSequence = 4;
// Where the reading ends: TinyXML gave up, or the text is over.
const size_t c_nStopped = size_t(-1);

// TinyXML's reading of a text, reduced to what decides how deep it descends: where each kind of
// markup ends, how text and quoted values step over characters and character references, and
// where the parser gives up. Wherever TinyXML goes on, this goes on in step with it; where
// TinyXML gives up, this gives up too or reads on (which can only count more). Iterative: the
// text that would take the parser down must not take this down.
class CNestingScan
{
public:
    CNestingScan(const char* pText, size_t nSize, size_t nLimit) : m_pText(pText), m_nSize(nSize), m_nLimit(nLimit) {}

    size_t Measure()
    {
        // TinyXML takes a byte-order mark for UTF-8, else reads bytes until the first
        // declaration of the document level names its encoding.
        m_bUtf8 = At(0) == 0xEF && At(1) == 0xBB && At(2) == 0xBF;
        return Run(m_bUtf8);
    }

private:
    unsigned char At(size_t nPos) const
    {
        // The parser reads the text through zero padding (MakeXmlParserText).
        return nPos < m_nSize ? static_cast<unsigned char>(m_pText[nPos]) : 0;
    }

    // The C locale's white space, as TinyXML's isspace test sees bytes.
    static bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    // TinyXML counts every byte from 127 up as a letter.
    static bool IsLetter(unsigned char c) { return c >= 127 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
    static bool IsHexDigit(unsigned char c)
    {
        return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    static bool IsNameStart(unsigned char c) { return IsLetter(c) || c == '_'; }
    static bool IsNameChar(unsigned char c)
    {
        return IsLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '.' || c == ':';
    }
    // The bytes TinyXML steps over at once from this lead byte while it reads UTF-8.
    static size_t SequenceLength(unsigned char c)
    {
        if (c < 0xC2 || c > 0xF4)
            return 1;
        return c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    }

    bool StartsWith(size_t nPos, const char* szPrefix, bool bIgnoreCase = false) const
    {
        for (; *szPrefix; ++szPrefix, ++nPos)
        {
            unsigned char c = At(nPos), p = static_cast<unsigned char>(*szPrefix);
            if (bIgnoreCase && c >= 'A' && c <= 'Z')
                c = static_cast<unsigned char>(c - 'A' + 'a');
            if (c != p)
                return false;
        }
        return true;
    }

    size_t SkipSpace(size_t nPos) const
    {
        for (;;)
        {
            // Reading UTF-8, the parser also passes over byte-order marks and the two
            // non-characters U+FFFE and U+FFFF.
            if (m_bUtf8 && At(nPos) == 0xEF && ((At(nPos + 1) == 0xBB && At(nPos + 2) == 0xBF) ||
                                                 (At(nPos + 1) == 0xBF && (At(nPos + 2) & 0xFE) == 0xBE)))
                nPos += 3;
            else if (IsSpace(At(nPos)))
                ++nPos;
            else
                return nPos;
        }
    }

    // Just past the first szEnd at or after nPos. Zero bytes do not stop the search: past one the
    // parser reads nothing more, so whatever is counted there is counted in excess only.
    size_t SkipPast(size_t nPos, const char* szEnd) const
    {
        const size_t nLength = strlen(szEnd);
        for (; nPos < m_nSize; ++nPos)
        {
            const void* pAt = memchr(m_pText + nPos, szEnd[0], m_nSize - nPos);
            if (!pAt)
                break;
            nPos = size_t(static_cast<const char*>(pAt) - m_pText);
            if (nLength <= m_nSize - nPos && memcmp(m_pText + nPos, szEnd, nLength) == 0)
                return nPos + nLength;
        }
        return c_nStopped;
    }

    // A character reference "&#x...;" or "&#...;" runs to the first ';' after it and is taken
    // when the digits back from that ';' to the nearest 'x' or '#' are all hexadecimal or
    // decimal ones, whatever stands before them: the reference may swallow markup. A broken one
    // ends the parse. Named references and a lone '&' hold no markup. With pValue, what the
    // parser makes of it while it reads bytes is appended: the character of the number's low
    // byte, the named one, or nothing for a lone '&'.
    size_t SkipReference(size_t nPos, std::string* pValue) const
    {
        if (At(nPos + 1) != '#' || At(nPos + 2) == 0)
        {
            static const char* const c_names[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
            static const char c_characters[] = "&<>\"'";
            for (size_t i = 0; i < 5 && pValue; ++i)
                if (StartsWith(nPos, c_names[i]))
                {
                    pValue->push_back(c_characters[i]);
                    return nPos + strlen(c_names[i]);
                }
            return nPos + 1;
        }
        const bool bHex = At(nPos + 2) == 'x';
        if (bHex && At(nPos + 3) == 0)
            return c_nStopped;
        size_t nEnd = nPos + (bHex ? 3 : 2);
        while (At(nEnd) != ';')
        {
            if (At(nEnd) == 0)
                return c_nStopped;
            ++nEnd;
        }
        const unsigned char cMarker = bHex ? 'x' : '#';
        uint32_t uCode = 0, uWeight = 1;
        for (size_t nDigit = nEnd - 1; At(nDigit) != cMarker; --nDigit)
        {
            const unsigned char c = At(nDigit);
            if (!(bHex ? IsHexDigit(c) : IsDigit(c)))
                return c_nStopped;
            uCode += uWeight * uint32_t(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            uWeight *= bHex ? 16 : 10;
        }
        if (pValue)
            pValue->push_back(char(uCode & 0xFF));
        return nEnd + 1;
    }

    // One character of text or of a quoted value: a reference, a whole UTF-8 sequence by its
    // lead byte (which may step over a '<' or a quote), or one byte.
    size_t SkipCharacter(size_t nPos, std::string* pValue = nullptr) const
    {
        const size_t nLength = m_bUtf8 ? SequenceLength(At(nPos)) : 1;
        if (nLength == 1 && At(nPos) == '&')
            return SkipReference(nPos, pValue);
        if (pValue)
            for (size_t i = 0; i < nLength && At(nPos + i); ++i)
                pValue->push_back(char(At(nPos + i)));
        return nPos + nLength;
    }

    // Text of an element up to the '<' after it.
    size_t SkipText(size_t nPos) const
    {
        for (;;)
        {
            const unsigned char c = At(nPos);
            if (c == 0)
                return c_nStopped;
            if (c == '<')
                return nPos;
            nPos = IsSpace(c) ? nPos + 1 : SkipCharacter(nPos);
            if (nPos == c_nStopped)
                return c_nStopped;
        }
    }

    // A quoted value from just after its opening quote to just past the closing one.
    size_t SkipQuoted(size_t nPos, unsigned char cQuote, std::string* pValue) const
    {
        for (;;)
        {
            const unsigned char c = At(nPos);
            if (c == 0)
                return c_nStopped;
            if (c == cQuote)
                return nPos + 1;
            nPos = SkipCharacter(nPos, pValue);
            if (nPos == c_nStopped)
                return c_nStopped;
        }
    }

    size_t SkipName(size_t nPos) const
    {
        if (!IsNameStart(At(nPos)))
            return c_nStopped;
        while (IsNameChar(At(nPos)))
            ++nPos;
        return At(nPos) ? nPos : c_nStopped;
    }

    // name = value, the value quoted or a run of bytes up to white space, '/' or '>'; the value
    // as the parser reads it into pValue, when given.
    size_t SkipAttribute(size_t nPos, std::string* pValue = nullptr) const
    {
        nPos = SkipName(SkipSpace(nPos));
        if (nPos == c_nStopped)
            return c_nStopped;
        nPos = SkipSpace(nPos);
        if (At(nPos) != '=')
            return c_nStopped;
        nPos = SkipSpace(nPos + 1);
        const unsigned char cFirst = At(nPos);
        if (cFirst == '"' || cFirst == '\'')
            return SkipQuoted(nPos + 1, cFirst, pValue);
        for (unsigned char c = cFirst; c && !IsSpace(c) && c != '/' && c != '>'; c = At(++nPos))
        {
            if (c == '"' || c == '\'')
                return c_nStopped;
            if (pValue)
                pValue->push_back(char(c));
        }
        return At(nPos) ? nPos : c_nStopped;
    }

    // A start tag from its '<' to just past its '>' (bOpen) or "/>".
    size_t SkipStartTag(size_t nPos, bool& bOpen) const
    {
        nPos = SkipName(SkipSpace(nPos + 1));
        while (nPos != c_nStopped)
        {
            nPos = SkipSpace(nPos);
            const unsigned char c = At(nPos);
            if (c == 0)
                return c_nStopped;
            if (c == '/')
            {
                bOpen = false;
                return At(nPos + 1) == '>' ? nPos + 2 : c_nStopped;
            }
            if (c == '>')
            {
                bOpen = true;
                return nPos + 1;
            }
            nPos = SkipAttribute(nPos);
        }
        return c_nStopped;
    }

    // A declaration from just after "<?xml": it ends at a '>' outside the quoted values of its
    // version, encoding and standalone attributes (other words are passed over up to white
    // space or '>'); there is no "?>" to look for. The value of its last encoding attribute
    // goes to strEncoding.
    size_t SkipDeclaration(size_t nPos, std::string& strEncoding) const
    {
        strEncoding.clear();
        for (;;)
        {
            if (At(nPos) == '>')
                return nPos + 1;
            nPos = SkipSpace(nPos);
            if (At(nPos) == 0)
                return c_nStopped;
            if (StartsWith(nPos, "encoding", true))
            {
                strEncoding.clear();
                nPos = SkipAttribute(nPos, &strEncoding);
            }
            else if (StartsWith(nPos, "version", true) || StartsWith(nPos, "standalone", true))
                nPos = SkipAttribute(nPos);
            else
                while (At(nPos) && At(nPos) != '>' && !IsSpace(At(nPos)))
                    ++nPos;
            if (nPos == c_nStopped)
                return c_nStopped;
        }
    }

    // What the first declaration of the document level switches the parser to: UTF-8 for no
    // encoding and for names that begin with "UTF-8" or "UTF8" in any case, else bytes. The
    // parser reads the name as a C string: a zero from a reference ends it.
    static bool NamesUtf8(const std::string& strEncoding)
    {
        std::string strName(strEncoding.c_str());
        for (char& c : strName)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return strName.empty() || strName.compare(0, 5, "utf-8") == 0 || strName.compare(0, 4, "utf8") == 0;
    }

    size_t Run(bool bEncodingKnown)
    {
        size_t nPos = 0, nDepth = 0, nDeepest = 0;
        while (nPos != c_nStopped && nDeepest <= m_nLimit)
        {
            nPos = SkipSpace(nPos);
            const unsigned char c = At(nPos);
            if (c == 0)
                break;
            if (c != '<')
            {
                // Text where the document level expects markup ends the parse.
                if (nDepth == 0)
                    break;
                nPos = SkipText(nPos);
                continue;
            }
            if (nDepth > 0 && At(nPos + 1) == '/')
            {
                nPos = SkipPast(nPos + 2, ">");
                --nDepth;
                continue;
            }
            if (StartsWith(nPos, "<?xml", true))
            {
                std::string strEncoding;
                nPos = SkipDeclaration(nPos + 5, strEncoding);
                if (nDepth == 0 && !bEncodingKnown && nPos != c_nStopped)
                {
                    bEncodingKnown = true;
                    m_bUtf8 = NamesUtf8(strEncoding);
                }
            }
            else if (StartsWith(nPos, "<!--"))
                nPos = SkipPast(nPos + 4, "-->");
            else if (StartsWith(nPos, "<![CDATA["))
                nPos = SkipPast(nPos + 9, "]]>");
            else if (IsNameStart(At(nPos + 1)))
            {
                bool bOpen = false;
                nPos = SkipStartTag(nPos, bOpen);
                if (nPos != c_nStopped && bOpen)
                    nDeepest = std::max(nDeepest, ++nDepth);
            }
            else
                // Everything else up to the next '>': "<!DOCTYPE", other "<!" and "<?" markup,
                // and at the document level stray end tags.
                nPos = SkipPast(nPos + 1, ">");
        }
        return nDeepest;
    }

    const char* m_pText;
    size_t m_nSize;
    size_t m_nLimit;
    bool m_bUtf8 = false;
};
}

size_t MeasureXmlNesting(const char* pText, size_t nSize, size_t nLimit)
{
    return CNestingScan(pText, nSize, nLimit).Measure();
}

std::string MakeXmlParserText(const char* pText, size_t nSize)
{
    std::string strText(pText, nSize);
    // A text cut after a lead byte makes TinyXML step up to three bytes past the end before it
    // looks for the terminator again; every one of those bytes is a zero here.
    strText.append(c_nLongestSequence, '\0');
    return strText;
}
