// Writing a control back to its file. The new text goes to "<name>.tmp" first; the backups move
// up by one and a single ReplaceFileA puts the new text under the name while the old text becomes
// the first backup, so the name always holds a whole text and a failure loses at most the
// oldest backup.
#include "Engine/TuningControl.h"

#include "Engine/Log.h"
#include "Engine/WinUtils.h"

#include <windows.h>

#include <cstdio>

namespace
{
const int c_backupCount = 5;

bool FileExists(const std::string& strName)
{
    return GetFileAttributesA(strName.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DeleteIfPresent(const std::string& strName)
{
    if (!FileExists(strName) || DeleteFileA(strName.c_str()))
        return true;
    g_log.Printf("Tuning: cannot delete '%s' (system error %lu)\n", strName.c_str(), GetLastError());
    return false;
}

bool RenameIfPresent(const std::string& strFrom, const std::string& strTo)
{
    if (!FileExists(strFrom) || MoveFileA(strFrom.c_str(), strTo.c_str()))
        return true;
    g_log.Printf("Tuning: cannot rename '%s' to '%s' (system error %lu)\n", strFrom.c_str(), strTo.c_str(),
                 GetLastError());
    return false;
}

std::string BackupName(const std::string& strFileName, int index)
{
    return FormatString("%s.bak%i", strFileName.c_str(), index);
}
}

bool TuningControl::WriteText(const std::string& strTempName)
{
    FILE* pFile = std::fopen(strTempName.c_str(), "w");
    if (!pFile)
    {
        g_log.Printf("Tuning: cannot create '%s'\n", strTempName.c_str());
        return false;
    }
    bool bWritten = m_root.SaveValues(pFile, std::string()) && m_root.SaveVectorMarks(pFile, std::string());
    if (bWritten && !m_strSelectedPath.empty())
        bWritten = std::fprintf(pFile, "(%s) \n", m_strSelectedPath.c_str()) >= 0;
    bWritten = std::fclose(pFile) == 0 && bWritten;
    if (!bWritten)
    {
        g_log.Printf("Tuning: writing '%s' failed; the file is removed\n", strTempName.c_str());
        std::remove(strTempName.c_str());
    }
    return bWritten;
}

bool TuningControl::Save(const std::string& strFileName)
{
    const std::string strTempName = strFileName + ".tmp";
    if (!WriteText(strTempName))
        return false;
    // From here on a failure leaves the file untouched and the new text in the ".tmp" file.
    if (!DeleteIfPresent(BackupName(strFileName, c_backupCount)))
        return false;
    for (int n = c_backupCount; n >= 2; --n)
        if (!RenameIfPresent(BackupName(strFileName, n - 1), BackupName(strFileName, n)))
            return false;
    if (!FileExists(strFileName))
    {
        if (MoveFileA(strTempName.c_str(), strFileName.c_str()))
            return true;
        g_log.Printf("Tuning: cannot rename '%s' to '%s' (system error %lu)\n", strTempName.c_str(),
                     strFileName.c_str(), GetLastError());
        return false;
    }
    const std::string strBackup = BackupName(strFileName, 1);
    if (ReplaceFileA(strFileName.c_str(), strTempName.c_str(), strBackup.c_str(), 0, nullptr, nullptr))
        return true;
    g_log.Printf("Tuning: cannot replace '%s' by '%s' keeping '%s' (system error %lu)\n", strFileName.c_str(),
                 strTempName.c_str(), strBackup.c_str(), GetLastError());
    return false;
}
