#include "Engine/CommandLine.h"

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
}

// One pass over the text: a long line costs its length and nothing more (no regular expression,
// whose recursion per character overflows the stack under Wine on long texts).
CCommandLine::CCommandLine(const std::string& strLine)
{
    std::string strCurrent;
    bool bInQuotes = false;
    bool bInArgument = false;
    for (char c : strLine)
    {
        if (!bInQuotes && IsBlank(c))
        {
            if (bInArgument)
                m_arguments.push_back(strCurrent);
            strCurrent.clear();
            bInArgument = false;
            continue;
        }
        if (c == '"')
            bInQuotes = !bInQuotes;
        strCurrent += c;
        bInArgument = true;
    }
    if (bInArgument)
        m_arguments.push_back(strCurrent);
}

bool CCommandLine::Has(const std::string& strSwitch) const
{
    for (const std::string& strArgument : m_arguments)
        if (strArgument == strSwitch)
            return true;
    return false;
}

bool CCommandLine::FindPrefixed(const std::string& strPrefix, std::string& strRest) const
{
    for (const std::string& strArgument : m_arguments)
        if (strArgument.compare(0, strPrefix.size(), strPrefix) == 0)
        {
            strRest = strArgument.substr(strPrefix.size());
            return true;
        }
    return false;
}
