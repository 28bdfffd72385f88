#include "Engine/WinUtils.h"

#include <cstdarg>
#include <cstdio>

namespace
{
// Room for the longest accepted text, its zero and a small margin.
const size_t c_nFormatBufferSize = 4096;

std::string FormatArgs(const char* szFormat, va_list args)
{
    if (!szFormat)
        return std::string();
    char szBuffer[c_nFormatBufferSize] = {};
    // vsnprintf reports the full length even when it had to stop, so over-long output is told
    // apart from output that happens to fill the buffer.
    int iLength = vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
    if (iLength <= 0 || size_t(iLength) > FormatStringMaxLength)
        return std::string();
    return std::string(szBuffer, size_t(iLength));
}
}

std::string FormatString(const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    std::string strResult = FormatArgs(szFormat, args);
    va_end(args);
    return strResult;
}

std::string WinUtilsDetail::FormatUnchecked(const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    std::string strResult = FormatArgs(szFormat, args);
    va_end(args);
    return strResult;
}
