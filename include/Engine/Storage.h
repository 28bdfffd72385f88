// The storage layer: one virtual file system through which every loader opens its data by name.
//
// A storage opens, closes and lists named files; a file is read through IStorageFile. The
// resource storage serves the data compiled into the program, the disk storage a folder, and the
// meta storage asks an ordered list of other storages in turn. The process-wide main storage is a
// meta storage whose first member is the resource storage; the scene loader and the tangent cache
// add folders to it. A file belongs to the storage that opened it and goes back through that
// storage's Close. ReadWholeFile and LoadStringsFile read a file whole, as bytes or as lines.
// Main thread only: nothing here is locked.
#pragma once

#include "Engine/Singleton.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Storage
{
class IStorageFile
{
public:
    IStorageFile() = default;
    IStorageFile(const IStorageFile&) = delete;
    IStorageFile& operator=(const IStorageFile&) = delete;

    // Size in bytes.
    virtual size_t GetSize() = 0;
    // Copies nBytes from the position into pDest and advances; false when fewer were available.
    virtual bool Read(void* pDest, size_t nBytes) = 0;
    virtual size_t Tell() = 0;
    // Absolute position from the start of the file.
    virtual void Seek(size_t nPosition) = 0;
    // nBytes from the position in one piece, the position unchanged; null when the file cannot
    // give that many. Valid until ReleaseData, the next GetData or the file's close.
    virtual const void* GetData(size_t nBytes) = 0;
    virtual void ReleaseData() = 0;
    virtual ~IStorageFile() = default;
};

class IStorage
{
public:
    IStorage() = default;
    IStorage(const IStorage&) = delete;
    IStorage& operator=(const IStorage&) = delete;

    // A new file, or null when this storage has no such name (not an error at this level).
    virtual IStorageFile* Open(const std::string& strName) = 0;
    // Closes and deletes a file that this storage opened.
    virtual void Close(IStorageFile* pFile) = 0;
    // strPattern is an ECMAScript regular expression that must match a whole name, regardless
    // of case. Matching names are appended to pNames when it is given. Names longer than
    // MAX_PATH are never listed, and a pattern longer than 1024 characters is logged and
    // matches nothing.
    virtual bool Find(const std::string& strPattern, std::vector<std::string>* pNames) = 0;
    // Modification time in seconds since 1970; 0 when unknown.
    virtual int64_t GetFileTime(const std::string& strName);
    virtual ~IStorage() = default;
};

// The program's own resources. Open looks among RT_RCDATA by name (the system's lookup ignores
// case; resource names are stored upper-case); Find lists resources of every type.
class CResourceStorage : public IStorage
{
public:
    CResourceStorage();

    IStorageFile* Open(const std::string& strName) override;
    void Close(IStorageFile* pFile) override;
    bool Find(const std::string& strPattern, std::vector<std::string>* pNames) override;

private:
    void EnumerateNames();

    HMODULE m_hModule;
    std::vector<std::string> m_names;
    bool m_bNamesListed = false;
};

// A folder on disk. Names may contain sub-folders; their case follows the file system.
class CDiskStorage : public IStorage
{
public:
    CDiskStorage() = default;

    // A backslash is appended when the folder does not end in one; an empty name stays empty and
    // means the current folder.
    void SetRoot(const std::string& strFolder);
    const std::string& GetRoot() const { return m_strRoot; }

    IStorageFile* Open(const std::string& strName) override;
    void Close(IStorageFile* pFile) override;
    bool Find(const std::string& strPattern, std::vector<std::string>* pNames) override;
    int64_t GetFileTime(const std::string& strName) override;

private:
    std::string m_strRoot;
};

// Asks its members in order. It holds them by plain pointer and owns none: whoever adds a storage
// keeps it alive while it is a member and removes it before destroying it.
class CMetaStorage : public IStorage
{
public:
    CMetaStorage() = default;

    void AddStorage(IStorage* pStorage, bool bAtFront);
    // Closes, through pStorage, every file it opened that is still open, then drops it.
    void RemoveStorage(IStorage* pStorage);

    IStorageFile* Open(const std::string& strName) override;
    // Files that this storage did not hand out are left alone.
    void Close(IStorageFile* pFile) override;
    bool Find(const std::string& strPattern, std::vector<std::string>* pNames) override;
    int64_t GetFileTime(const std::string& strName) override;

private:
    std::vector<IStorage*> m_members;
    std::map<IStorageFile*, IStorage*> m_openFiles;
};

// The process-wide storage: the resources first, then whatever other parts add.
// GetInstance creates it on the first call (deleted at process exit); PeekInstance is null before
// that; SetInstance takes ownership of a storage and deletes the previous main storage.
class CMainStorage : public CMetaStorage, public singleton<CMainStorage>
{
public:
    CMainStorage();

private:
    CResourceStorage m_resources;
};

// The whole content of a named file of pStorage, the file closed again through it. False when
// the storage has no such file or it cannot be read whole; an empty file gives true and no bytes.
bool ReadWholeFile(IStorage* pStorage, const std::string& strName, std::string& strData);
}

// Replaces lines with the lines of a text file read through the main storage. Runs of line feeds
// and carriage returns end a line, so empty lines vanish. A missing or empty file is logged and
// leaves lines unchanged. Main thread only (the storage is).
void LoadStringsFile(const std::string& strFileName, std::vector<std::string>& lines);
