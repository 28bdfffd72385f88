// Helpers of the storage and translation tests.
//
// A folder under the temporary folder that a test fills with files and that goes away with the
// test. Names are relative to the folder; sub-folders are made with MakeFolder first.
#pragma once

#include "Engine/Log.h"

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

class CTempFolder
{
public:
    explicit CTempFolder(const std::string& strName)
    {
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        m_strPath = std::string(szTemp) + strName;
        CreateDirectoryA(m_strPath.c_str(), nullptr);
        m_folders.push_back(m_strPath);
    }
    ~CTempFolder()
    {
        for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
            DeleteFileA(it->c_str());
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
            RemoveDirectoryA(it->c_str());
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& GetPath() const { return m_strPath; }
    std::string PathOf(const std::string& strName) const { return m_strPath + "\\" + strName; }

    std::string Write(const std::string& strName, const std::string& strBytes)
    {
        std::string strPath = PathOf(strName);
        std::ofstream(strPath, std::ios::binary) << strBytes;
        m_files.push_back(strPath);
        return strPath;
    }
    void MakeFolder(const std::string& strName)
    {
        CreateDirectoryA(PathOf(strName).c_str(), nullptr);
        m_folders.push_back(PathOf(strName));
    }

private:
    std::string m_strPath;
    std::vector<std::string> m_files;
    std::vector<std::string> m_folders;
};

// What the log received since the object was made.
class CLogWatch
{
public:
    CLogWatch() : m_nStart(g_log.GetText().size()) {}

    std::string GetNewText() const { return g_log.GetText().substr(m_nStart); }
    // How often strText occurs in the new text.
    int Count(const std::string& strText) const
    {
        std::string strNew = GetNewText();
        int iCount = 0;
        for (size_t pos = strNew.find(strText); pos != std::string::npos; pos = strNew.find(strText, pos + 1))
            ++iCount;
        return iCount;
    }

private:
    size_t m_nStart;
};
