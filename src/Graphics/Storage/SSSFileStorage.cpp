/*
 * Opens a pack file through a parent storage and offers its entries as files. Attach keeps the
 * pack open and reads its directory into a map from key to offset; Open looks a key up there and
 * reads that entry into a memory file of its own. Detach gives the pack back to the parent, so the
 * parent must live until then. Sizes and offsets found in the pack are checked against its real
 * size before memory is allocated for them.
 */
#include "Engine/SSSFileStorage.h"

#include "Engine/Log.h"
#include "Graphics/Storage/StorageFiles.h"

#include <utility>

namespace Storage
{
// A pack entry read into memory; it owns its bytes and outlives the pack.
class CSSSFile : public CMemoryFile
{
public:
    // The base class is built before m_bytes, so it starts out empty and is pointed at the bytes
    // once the vector holds them.
    explicit CSSSFile(std::vector<char> bytes) : CMemoryFile(nullptr, 0), m_bytes(std::move(bytes))
    {
        SetData(m_bytes.data(), m_bytes.size());
    }

private:
    std::vector<char> m_bytes;
};

namespace
{
// Reads little-endian fields from a byte range and never past its end.
class CReader
{
public:
    CReader(const std::vector<char>& bytes) : m_bytes(bytes) {}

    bool ReadUInt(size_t nBytes, uint32_t& nValue)
    {
        // m_nPosition never passes the end, so the subtraction cannot wrap, whereas a sum of
        // position and length might. A failed read leaves nValue and the position unchanged.
        if (nBytes > m_bytes.size() - m_nPosition)
            return false;
        nValue = 0;
        // The bytes 34 12 (hex) give 0x34 | 0x12 << 8 = 0x1234. Going through uint8_t keeps a
        // negative char from spreading its sign into the higher bits.
        for (size_t i = 0; i < nBytes; ++i)
            nValue |= uint32_t(uint8_t(m_bytes[m_nPosition + i])) << (8 * i);
        m_nPosition += nBytes;
        return true;
    }

    // A text is a two-byte length followed by that many characters, with no terminator.
    bool ReadText(std::string& strText)
    {
        uint32_t nLength = 0;
        if (!ReadUInt(2, nLength) || nLength > m_bytes.size() - m_nPosition)
            return false;
        strText.assign(m_bytes.data() + m_nPosition, nLength);
        m_nPosition += nLength;
        return true;
    }

private:
    // A reference, not a copy: the vector must outlive the reader.
    const std::vector<char>& m_bytes;
    size_t m_nPosition = 0;
};

bool ReadUInt32(IStorageFile* pFile, uint32_t& nValue)
{
    unsigned char bytes[4];
    if (!pFile->Read(bytes, sizeof(bytes)))
        return false;
    nValue = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}
}

CSSSFileStorage::~CSSSFileStorage()
{
    Detach();
}

void CSSSFileStorage::Detach()
{
    // The parent is still needed to close the pack, so both pointers are cleared only afterwards.
    // Calling this with nothing attached is harmless.
    if (m_pPack)
        m_pParent->Close(m_pPack);
    m_pPack = nullptr;
    m_pParent = nullptr;
    m_entries.clear();
}

bool CSSSFileStorage::Attach(IStorage* pParent, const std::string& strPackName)
{
    // The old pack goes first, so a failed Attach leaves the storage empty.
    Detach();
    m_pPack = pParent->Open(strPackName);
    if (!m_pPack)
        return false;
    m_pParent = pParent;
    // Set before the directory is read, because its error messages name the pack. A damaged
    // directory does not fail Attach; the entries read up to the damage stay usable.
    m_strPackName = strPackName;
    ReadDirectory();
    return true;
}

// "rock" of kind "GO" becomes "rock+object", so entries of different listed kinds can share a
// name. Any other kind leaves the bare name.
std::string CSSSFileStorage::MakeKey(const std::string& strName, const std::string& strKind)
{
    static const std::pair<const char*, const char*> c_kinds[] = {
        {"GO", "object"}, {"C", "camera"}, {"L", "light"}, {"M", "material"}, {"Env", "environment"}};
    for (const auto& kind : c_kinds)
    {
        if (strKind == kind.first)
            return strName + "+" + kind.second;
    }
    return strName;
}

void CSSSFileStorage::ReadDirectory()
{
    uint32_t nDirectorySize = 0;
    size_t nPackSize = m_pPack->GetSize();
    m_pPack->Seek(0);
    // The pack starts with the four-byte size of its directory. Reading it first proves that four
    // bytes exist, so nPackSize - 4 cannot wrap: a pack of 100 bytes allows a directory of at most
    // 96.
    if (!ReadUInt32(m_pPack, nDirectorySize) || nDirectorySize > nPackSize - 4)
    {
        g_log.Printf("Error: pack file \"%s\" has no valid directory.\n", m_strPackName.c_str());
        return;
    }
    std::vector<char> directory(nDirectorySize);
    bool bComplete = m_pPack->Read(directory.data(), directory.size());

    CReader reader(directory);
    uint32_t nCount = 0;
    bComplete = bComplete && reader.ReadUInt(2, nCount);
    for (uint32_t i = 0; bComplete && i < nCount; ++i)
    {
        std::string strName, strKind;
        SEntry entry = {0, 0};
        // The fields must be read in this order, and the chain stops at the first that is missing.
        // nReserved has to be read too, or the next entry would start four bytes early.
        bComplete = reader.ReadText(strName) && reader.ReadText(strKind) && reader.ReadUInt(4, entry.nOffset) &&
                    reader.ReadUInt(4, entry.nReserved);
        if (bComplete)
            AddEntry(MakeKey(strName, strKind), entry);
    }
    if (!bComplete)
        g_log.Printf("Error: the directory of pack file \"%s\" is cut short after %u entries.\n",
                     m_strPackName.c_str(), unsigned(m_entries.size()));
}

void CSSSFileStorage::AddEntry(const std::string& strKey, const SEntry& entry)
{
    // Keys are what Find matches; no storage lists a name longer than a path.
    if (strKey.size() > CNamePattern::MaxNameLength)
        g_log.Printf("Error: pack file \"%s\" holds an entry name of %u characters, longer than MAX_PATH; it is "
                     "skipped.\n",
                     m_strPackName.c_str(), unsigned(strKey.size()));
    else if (!m_entries.emplace(strKey, entry).second)
        g_log.Printf("Error: pack file \"%s\" holds \"%s\" twice; the first is used.\n", m_strPackName.c_str(),
                     strKey.c_str());
}

IStorageFile* CSSSFileStorage::Open(const std::string& strKey)
{
    auto it = m_entries.find(strKey);
    if (it == m_entries.end())
        return nullptr;
    size_t nPackSize = m_pPack->GetSize();
    uint32_t nCount = 0;
    size_t nOffset = it->second.nOffset;
    // An entry is a four-byte length followed by its data, with the offset counted from the start
    // of the pack. In a pack of 100 bytes, offset 90 leaves 10, so the length may be at most 6.
    // Subtracting only after the comparison avoids wrapping.
    if (nOffset <= nPackSize && nPackSize - nOffset >= 4)
    {
        m_pPack->Seek(nOffset);
        if (ReadUInt32(m_pPack, nCount) && nCount <= nPackSize - nOffset - 4)
        {
            std::vector<char> bytes(nCount);
            if (m_pPack->Read(bytes.data(), bytes.size()))
                return new CSSSFile(std::move(bytes));
        }
    }
    g_log.Printf("Error: entry \"%s\" of pack file \"%s\" lies outside the pack.\n", strKey.c_str(),
                 m_strPackName.c_str());
    return nullptr;
}

void CSSSFileStorage::Close(IStorageFile* pFile)
{
    delete pFile;
}

bool CSSSFileStorage::Find(const std::string& strPattern, std::vector<std::string>* pNames)
{
    CNamePattern pattern(strPattern);
    bool bFound = false;
    for (const auto& entry : m_entries)
    {
        if (!pattern.Matches(entry.first))
            continue;
        if (!pNames)
            return true;
        pNames->push_back(entry.first);
        bFound = true;
    }
    return bFound;
}
}
