// What the tuning tests share: the log without its time stamps, a compact dump of a control's
// tree, the written form of a control and controls filled from text.
#pragma once

#include "Engine/TuningControl.h"
#include "Engine/WinUtils.h"
#include "TestHelpers.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace TuningTestSupport
{
// The log's new text with the "hh:mm:ss:mmmm - " stamp taken off every line.
inline std::string Unstamped(const CLogWatch& watch)
{
    std::string strText = watch.GetNewText(), strResult;
    size_t start = 0;
    while (start < strText.size())
    {
        size_t end = strText.find('\n', start);
        end = end == std::string::npos ? strText.size() : end + 1;
        std::string strLine = strText.substr(start, end - start);
        if (strLine.size() >= 16 && strLine.compare(13, 3, " - ") == 0)
            strLine.erase(0, 16);
        strResult += strLine;
        start = end;
    }
    return strResult;
}

inline std::string Number(float value)
{
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%g", double(value));
    return szText;
}

// "path[]=v1;v2 e<step exponent> <min,max> int|bool|p<precision> {name=value} H" per parameter,
// depth first, joined by " | "; only what differs from a fresh description is shown.
inline void DumpBranch(const TuningControl::CBranch& branch, const std::string& strPath, std::string& strOut)
{
    auto child = [&strPath](const std::string& strName) { return strPath.empty() ? strName : strPath + "." + strName; };
    for (const auto& entry : branch.GetBranches())
        DumpBranch(entry.second, child(entry.first), strOut);
    for (const auto& entry : branch.GetLeaves())
    {
        const TuningControl::CLeaf& leaf = entry.second;
        const TuningControl::CDescription& d = leaf.GetDescription();
        std::string strLine = child(entry.first) + (d.m_bVector ? "[]" : "") + "=";
        for (size_t i = 0; i < leaf.GetValueList().size(); ++i)
            strLine += (i ? ";" : "") + Number(leaf.GetValueList()[i].GetValue());
        if (d.m_stepExponent != 0)
            strLine += " e" + std::to_string(d.m_stepExponent);
        if (d.m_bHasMin || d.m_bHasMax)
            strLine += " <" + (d.m_bHasMin ? Number(d.m_min) : "") + "," + (d.m_bHasMax ? Number(d.m_max) : "") + ">";
        if (d.m_type == TuningControl::TypeInt)
            strLine += " int";
        else if (d.m_type == TuningControl::TypeBool)
            strLine += " bool";
        else if (d.m_precision != -5)
            strLine += " p" + std::to_string(d.m_precision);
        for (const auto& candidate : d.m_candidates)
            strLine += " {" + candidate.first + "=" + Number(candidate.second) + "}";
        if (d.m_bHidden)
            strLine += " H";
        strOut += (strOut.empty() ? "" : " | ") + strLine;
    }
}

inline std::string Dump(const TuningControl& control)
{
    std::string strOut;
    DumpBranch(control.GetRoot(), std::string(), strOut);
    return strOut;
}

inline std::string ReadBytes(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Records every change it is told of as "name=value".
class CRecordingHandler : public TuningControl::CChangeHandler
{
public:
    virtual ~CRecordingHandler() = default;
    void OnTuningValueChanged(const std::string& strName, const float& value) override
    {
        m_calls.push_back(strName + "=" + Number(value));
    }
    std::vector<std::string> m_calls;
};

// Parses each line in turn (mode 2).
inline void ParseLines(TuningControl& control, const std::vector<std::string>& lines, int mode = 2)
{
    for (const std::string& strLine : lines)
        control.GetLoader().ParseLine(strLine, mode);
}
}
