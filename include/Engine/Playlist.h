// CPlaylist: a text file naming music files, one a line, read into the list of paths that exist
// (beside the playlist first, then as written), and written back. Lines are taken as they are: no
// trimming, "#" first makes a comment, a line of 2023 characters or more ends the reading. Paths
// are ANSI. Writes no log line; main thread.
#pragma once

#include <string>
#include <vector>

class CPlaylist
{
public:
    // Appends the file's entries; true when the list holds at least one entry afterwards.
    bool Load(const std::string& strPath);
    // The second half of Load, on text already read; strBaseFolder ends with its backslash or is
    // empty.
    bool Parse(const std::string& strBaseFolder, const std::string& strText);
    // Every entry as one line; a file that cannot be written is not reported.
    void Save(const std::string& strPath) const;
    void ToText(std::string& strText) const;
    void Add(const std::string& strEntry) { m_entries.push_back(strEntry); }
    // The index must be below the count.
    void Remove(int iIndex);
    int GetCount() const { return int(m_entries.size()); }
    std::string GetEntry(int iIndex) const { return m_entries[size_t(iIndex)]; }

    // The longest line read whole, in characters.
    static const int MaxLineLength = 2022;

private:
    std::vector<std::string> m_entries;
};
