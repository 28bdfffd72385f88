/*
 * Keeps an ordered list of paths read from text with one path on each line, where lines starting
 * with # are skipped. Load gathers a file's lines and passes them to Parse with the playlist's own
 * folder; Parse adds the paths that exist to m_entries. Save and ToText write the entries back in
 * the same form.
 */
#include "Engine/Playlist.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace
{
// Folders pass this test too, since only the presence of attributes is checked.
bool PathExists(const std::string& strPath)
{
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}
}

bool CPlaylist::Load(const std::string& strPath)
{
    std::string strText;
    // A file that cannot be opened leaves the text empty, so Parse then adds nothing.
    if (FILE* pFile = std::fopen(strPath.c_str(), "rt"))
    {
        char szLine[MaxLineLength + 1];
        while (std::fgets(szLine, sizeof(szLine), pFile))
        {
            size_t nLength = std::strlen(szLine);
            const bool bWhole = nLength > 0 && szLine[nLength - 1] == '\n';
            if (bWhole)
                --nLength;
            else if (nLength == size_t(MaxLineLength))
            {
                // A full buffer is a whole line only when its end comes next; a longer line ends
                // the reading.
                const int iNext = std::fgetc(pFile);
                if (iNext != '\n' && iNext != EOF)
                    break;
            }
            strText.append(szLine, nLength);
            strText += '\n';
        }
        std::fclose(pFile);
    }
    const size_t nSlash = strPath.find_last_of('\\');
    // The backslash is kept so that a line can be appended directly: C:\music\list.m3u gives
    // C:\music\. A path without one gives an empty base.
    const std::string strBase = nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
    return Parse(strBase, strText);
}

bool CPlaylist::Parse(const std::string& strBaseFolder, const std::string& strText)
{
    size_t nStart = 0;
    while (nStart < strText.size())
    {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        const std::string strLine = strText.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (strLine.empty() || strLine[0] == '#')
            continue;
        // The playlist's folder is tried first, then the line as it stands, which is how absolute
        // paths are found. A line matching neither is dropped silently.
        const std::string strJoined = strBaseFolder + strLine;
        if (PathExists(strJoined))
            m_entries.push_back(strJoined);
        else if (PathExists(strLine))
            m_entries.push_back(strLine);
    }
    // Parse appends without clearing, so entries from an earlier call also make this true.
    return !m_entries.empty();
}

void CPlaylist::Save(const std::string& strPath) const
{
    FILE* pFile = std::fopen(strPath.c_str(), "wt");
    if (!pFile)
        return;
    for (const std::string& strEntry : m_entries)
    {
        std::fputs(strEntry.c_str(), pFile);
        std::fputc('\n', pFile);
        std::fflush(pFile);
    }
    std::fclose(pFile);
}

void CPlaylist::ToText(std::string& strText) const
{
    for (const std::string& strEntry : m_entries)
        strText += strEntry + "\n";
}

void CPlaylist::Remove(int iIndex)
{
    if (iIndex >= 0 && iIndex < GetCount())
        m_entries.erase(m_entries.begin() + iIndex);
}
