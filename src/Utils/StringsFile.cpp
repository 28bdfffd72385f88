/*
 * Reads a text file whole through the main storage and splits it into the caller's list of lines.
 */
#include "Engine/WinUtils.h"

#include "Engine/Log.h"
#include "Engine/Storage.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

void LoadStringsFile(const std::string& strFileName, std::vector<std::string>& lines)
{
    Storage::CMainStorage* pStorage = Storage::CMainStorage::GetInstance();
    Storage::IStorageFile* pFile = pStorage->Open(strFileName);
    size_t nSize = pFile ? pFile->GetSize() : 0;
    std::string strText(nSize, '\0');
    // A read that falls short would split a text that is not the file's.
    if (nSize == 0 || !pFile->Read(&strText[0], nSize))
    {
        g_log.Printf("Error: Failed to open strings file name \"%s\".\n", strFileName.c_str());
        if (pFile)
            pStorage->Close(pFile);
        // The caller's list keeps its former content on failure.
        return;
    }
    pStorage->Close(pFile);
    // A run of line breaks counts as one separator: "a\r\n\r\nb" gives "a" and "b", so blank lines
    // vanish and line numbers are not kept.
    boost::algorithm::split(lines, strText, boost::algorithm::is_any_of("\n\r"),
                            boost::algorithm::token_compress_on);
}
