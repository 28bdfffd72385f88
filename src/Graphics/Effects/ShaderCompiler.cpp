#include "Graphics/Effects/ShaderCompiler.h"

#include "Engine/LineBreaks.h"

#include <boost/algorithm/string/split.hpp>
#include <d3dx9.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
// Longer numbers are not read: a line or a column of ten digits lies beyond any text.
const size_t MaxNumberDigits = 9;
// Bounds of the formatted messages. A compiler can say something at every column of a long line;
// quoting the line and a caret under each message made the text thousands of times the size
// of the messages.
const size_t MaxFormattedMessages = 40;
const size_t MaxMessageLineLength = 300;
// Characters of a quoted source line either side of the caret.
const size_t QuotedHalfWidth = 60;
const size_t MaxFormattedLength = 16384;
const char* const CutMark = "...";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The decimal number at p; pEnd behind its digits. False without digits; a number too long to
// read gives the largest value (past every line and column).
bool ReadNumber(const char* p, const char*& pEnd, size_t& uValue)
{
    size_t n = 0;
    uValue = 0;
    for (; IsDigit(p[n]); ++n)
        if (n < MaxNumberDigits)
            uValue = uValue * 10 + size_t(p[n] - '0');
    pEnd = p + n;
    if (n > MaxNumberDigits)
        uValue = SIZE_MAX;
    return n > 0;
}

// A message's place in the submitted text; 0 for either number means none given or none usable.
struct TPlace
{
    bool bLocated = false;
    bool bHasColumn = false;
    size_t uLine = 0;
    size_t uColumn = 0;
};

// "(L,C):" anywhere; the last one counts, as with a greedy match over the whole line.
bool FindNativePlace(const std::string& strLine, TPlace& place)
{
    for (size_t i = strLine.rfind('('); i != std::string::npos; i = i ? strLine.rfind('(', i - 1) : std::string::npos)
    {
        const char* pEnd = nullptr;
        size_t uLine = 0, uColumn = 0;
        const char* p = strLine.c_str() + i + 1;
        if (!ReadNumber(p, pEnd, uLine) || *pEnd != ',')
            continue;
        if (!ReadNumber(pEnd + 1, pEnd, uColumn) || pEnd[0] != ')' || pEnd[1] != ':')
            continue;
        place = {true, true, uLine, uColumn};
        return true;
    }
    return false;
}

// "<name>:L:C:", the first one of the line.
bool FindNamedPlace(const std::string& strLine, TPlace& place)
{
    for (size_t i = strLine.find(':'); i != std::string::npos; i = strLine.find(':', i + 1))
    {
        const char* pEnd = nullptr;
        size_t uLine = 0, uColumn = 0;
        if (!ReadNumber(strLine.c_str() + i + 1, pEnd, uLine) || *pEnd != ':')
            continue;
        if (!ReadNumber(pEnd + 1, pEnd, uColumn) || *pEnd != ':')
            continue;
        place = {true, true, uLine, uColumn};
        return true;
    }
    return false;
}

// "Line L:" at the start, as the assembler reports (no column).
bool FindAssemblerPlace(const std::string& strLine, TPlace& place)
{
    const size_t nStart = strLine.find_first_not_of(" \t");
    if (nStart == std::string::npos || strLine.compare(nStart, 5, "Line ") != 0)
        return false;
    const char* pEnd = nullptr;
    size_t uLine = 0;
    if (!ReadNumber(strLine.c_str() + nStart + 5, pEnd, uLine) || *pEnd != ':')
        return false;
    place = {true, false, uLine, 0};
    return true;
}

TPlace FindPlace(const std::string& strLine)
{
    TPlace place;
    if (!FindNativePlace(strLine, place) && !FindNamedPlace(strLine, place))
        FindAssemblerPlace(strLine, place);
    return place;
}

// The submitted text's lines, split at every "\n" on its own, without a "\r" at their ends.
std::vector<std::string> SplitSourceLines(const std::string& strText)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    for (;;)
    {
        const size_t nEnd = strText.find('\n', nStart);
        std::string strLine = strText.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        lines.push_back(strLine);
        if (nEnd == std::string::npos)
            return lines;
        nStart = nEnd + 1;
    }
}

// A message line as it is shown: at most MaxMessageLineLength characters and the cut mark.
std::string ShownMessage(const std::string& strMessage)
{
    if (strMessage.size() <= MaxMessageLineLength)
        return strMessage;
    return strMessage.substr(0, MaxMessageLineLength) + CutMark;
}

// The quoted source line and, when the message gives a column, the caret under it; a long line
// is cut to the characters around the column (or its start), cut ends marked.
std::string QuotedSource(const std::string& strLine, const TPlace& place)
{
    const size_t nColumn = std::min(place.uColumn, strLine.size());
    size_t nStart = 0, nEnd = strLine.size();
    if (nEnd > 2 * QuotedHalfWidth)
    {
        nStart = place.bHasColumn && nColumn > QuotedHalfWidth ? nColumn - QuotedHalfWidth : 0;
        nStart = std::min(nStart, strLine.size() - 2 * QuotedHalfWidth);
        nEnd = nStart + 2 * QuotedHalfWidth;
    }
    const std::string strBefore = nStart > 0 ? CutMark : "";
    std::string strQuoted = strBefore + strLine.substr(nStart, nEnd - nStart);
    if (nEnd < strLine.size())
        strQuoted += CutMark;
    strQuoted += "\n";
    if (place.bHasColumn)
        strQuoted += std::string(strBefore.size() + nColumn - nStart, ' ') + "^\n";
    return strQuoted;
}

// Bytes of a D3DX buffer with trailing NULs cut; the buffer need not be terminated.
std::string ReadMessageBuffer(ID3DXBuffer* pBuffer)
{
    if (!pBuffer)
        return std::string();
    const char* pText = static_cast<const char*>(pBuffer->GetBufferPointer());
    size_t nSize = pText ? pBuffer->GetBufferSize() : 0;
    while (nSize > 0 && pText[nSize - 1] == 0)
        --nSize;
    return std::string(pText, nSize);
}

std::vector<DWORD> ReadCodeBuffer(ID3DXBuffer* pBuffer)
{
    if (!pBuffer || !pBuffer->GetBufferPointer())
        return std::vector<DWORD>();
    const size_t nBytes = pBuffer->GetBufferSize();
    std::vector<DWORD> code((nBytes + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    memcpy(code.data(), pBuffer->GetBufferPointer(), nBytes);
    return code;
}

TShaderCompileResult TakeBuffers(HRESULT hr, ID3DXBuffer* pCode, ID3DXBuffer* pMessages)
{
    TShaderCompileResult result;
    result.hr = hr;
    result.code = ReadCodeBuffer(pCode);
    result.strMessages = ReadMessageBuffer(pMessages);
    if (pCode)
        pCode->Release();
    if (pMessages)
        pMessages->Release();
    return result;
}

// Digits followed by ':' at i.
bool IsCodeNumber(const std::string& strLine, size_t i)
{
    size_t n = i;
    while (n < strLine.size() && IsDigit(strLine[n]))
        ++n;
    return n > i && n < strLine.size() && strLine[n] == ':';
}

// "error X3000:" anywhere, or "E5017:" as a word of its own.
bool HasErrorCode(const std::string& strLine)
{
    for (size_t i = strLine.find("error X"); i != std::string::npos; i = strLine.find("error X", i + 1))
        if (IsCodeNumber(strLine, i + 7))
            return true;
    for (size_t i = strLine.find('E'); i != std::string::npos; i = strLine.find('E', i + 1))
        if ((i == 0 || strLine[i - 1] == ' ' || strLine[i - 1] == '\t') && IsCodeNumber(strLine, i + 1))
            return true;
    return false;
}
} // namespace

std::unique_ptr<IShaderCompiler>& IShaderCompiler::Instance()
{
    static std::unique_ptr<IShaderCompiler> pInstance;
    return pInstance;
}

IShaderCompiler* IShaderCompiler::GetInstance()
{
    if (!Instance())
        Instance().reset(new CD3DXShaderCompiler());
    return Instance().get();
}

void IShaderCompiler::SetInstance(IShaderCompiler* pCompiler)
{
    if (Instance().get() != pCompiler)
        Instance().reset(pCompiler);
}

TShaderCompileResult CD3DXShaderCompiler::Compile(const std::string& strText, const std::string& strEntry,
                                                  const std::string& strProfile)
{
    ID3DXBuffer* pCode = nullptr;
    ID3DXBuffer* pMessages = nullptr;
    const HRESULT hr = D3DXCompileShader(strText.data(), UINT(strText.size()), nullptr, nullptr, strEntry.c_str(),
                                         strProfile.c_str(), 0, &pCode, &pMessages, nullptr);
    return TakeBuffers(hr, pCode, pMessages);
}

TShaderCompileResult CD3DXShaderCompiler::Assemble(const std::string& strText)
{
    ID3DXBuffer* pCode = nullptr;
    ID3DXBuffer* pMessages = nullptr;
    const HRESULT hr =
        D3DXAssembleShader(strText.data(), UINT(strText.size()), nullptr, nullptr, 0, &pCode, &pMessages);
    return TakeBuffers(hr, pCode, pMessages);
}

bool HasCompilerError(const std::string& strMessages)
{
    std::vector<std::string> lines;
    boost::algorithm::split(lines, strMessages, MakeLineBreakSet(), boost::algorithm::token_compress_on);
    return std::any_of(lines.begin(), lines.end(), HasErrorCode);
}

std::string FormatCompilerMessages(const std::string& strSubmitted, const std::string& strMessages)
{
    const std::vector<std::string> source = SplitSourceLines(strSubmitted);
    std::string strResult;
    size_t nShown = 0;
    for (size_t nStart = 0; nStart < strMessages.size();)
    {
        size_t nEnd = strMessages.find_first_of("\r\n", nStart);
        if (nEnd == std::string::npos)
            nEnd = strMessages.size();
        const std::string strMessage = strMessages.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (strMessage.empty())
            continue;
        std::string strBlock = ShownMessage(strMessage) + "\n";
        const TPlace place = FindPlace(strMessage);
        if (place.bLocated && place.uLine != 0 && place.uLine <= source.size())
            strBlock += QuotedSource(source[place.uLine - 1], place);
        if (nShown == MaxFormattedMessages || strResult.size() + strBlock.size() > MaxFormattedLength)
        {
            strResult += std::string(CutMark) + "\n";
            break;
        }
        strResult += strBlock;
        ++nShown;
    }
    return strResult;
}
