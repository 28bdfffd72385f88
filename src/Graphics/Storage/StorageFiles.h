// What the storages share behind their interface: the name-pattern rule of Find, a file over bytes
// held in memory (compiled-in resources, pack entries) and a file opened with the C runtime. Only
// the storages create these files.
#pragma once

#include "Engine/Storage.h"

#include <windows.h>

#include <cstdio>
#include <regex>
#include <string>

namespace Storage
{
// The pattern rule of every storage: ECMAScript, whole name, case ignored. A pattern that does
// not compile is logged and matches nothing.
class CNamePattern
{
public:
    // The regular-expression engine descends one call per character of the name it matches (and
    // per term of the pattern it compiles), so neither may be long: a longer pattern is logged
    // and matches nothing, a longer name never matches. Storages do not list longer names.
    static const size_t MaxNameLength = MAX_PATH;
    static const size_t MaxPatternLength = 1024;

    explicit CNamePattern(const std::string& strPattern);
    bool Matches(const std::string& strName) const;

private:
    std::regex m_regex;
    bool m_bValid = false;
};

// Reads straight out of bytes that someone else keeps alive; GetData hands out a pointer into
// them without copying. Reads and seeks never leave the bytes.
class CMemoryFile : public IStorageFile
{
public:
    CMemoryFile(const void* pData, size_t nSize) : m_pData(static_cast<const char*>(pData)), m_nSize(nSize) {}

    size_t GetSize() override { return m_nSize; }
    bool Read(void* pDest, size_t nBytes) override;
    size_t Tell() override { return m_nPosition; }
    void Seek(size_t nPosition) override;
    const void* GetData(size_t nBytes) override;
    void ReleaseData() override {}

protected:
    void SetData(const void* pData, size_t nSize);

private:
    const char* m_pData;
    size_t m_nPosition = 0;
    size_t m_nSize;
};

// A resource of the program. Resources of the program's own module stay loaded while it runs, so
// there is nothing to give back when the file goes.
class CResourceFile : public CMemoryFile
{
public:
    CResourceFile(const void* pData, size_t nSize) : CMemoryFile(pData, nSize) {}
};

// A file opened with the C runtime; closed when the object goes.
class CDiskFile : public IStorageFile
{
public:
    explicit CDiskFile(FILE* pFile) : m_pFile(pFile) {}
    ~CDiskFile() override;

    size_t GetSize() override;
    bool Read(void* pDest, size_t nBytes) override;
    size_t Tell() override;
    void Seek(size_t nPosition) override;
    const void* GetData(size_t nBytes) override;
    void ReleaseData() override;

private:
    FILE* m_pFile;
    char* m_pBuffer = nullptr;
};
}
