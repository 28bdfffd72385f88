#include "Engine/Storage.h"

#include "Engine/Log.h"

#include "Engine/LineBreaks.h"

#include <boost/algorithm/string/split.hpp>

void LoadStringsFile(const std::string& strFileName, std::vector<std::string>& lines)
{
    std::string strText;
    // A read that falls short would split a text that is not the file's.
    if (!Storage::ReadWholeFile(Storage::CMainStorage::GetInstance(), strFileName, strText) || strText.empty())
    {
        g_log.Printf("Error: Failed to open strings file name \"%s\".\n", strFileName.c_str());
        return;
    }
    boost::algorithm::split(lines, strText, MakeLineBreakSet(), boost::algorithm::token_compress_on);
}
