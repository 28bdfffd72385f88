// What the font tests share: Wine's Direct3D device as the render device's device, the carried
// fonts' bytes, and buffers whose end touches an inaccessible page, so that a read past the data
// crashes.
#pragma once

#include "Engine/BitmapFont.h"
#include "Engine/DeviceManager.h"
#include "Engine/WinUtils.h"
#include "Graphics/WineDevice.h"

#include <d3d9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace FontTestSupport
{
// Wine's device in a hidden window, made the render device's device for as long as it lives.
using TestDevice = CWineRenderDevice;

inline std::vector<unsigned char> ResourceBytes(const char* szName)
{
    const char* p = nullptr;
    size_t nSize = 0;
    if (!FindProgramResource(szName, p, nSize))
        return std::vector<unsigned char>();
    return std::vector<unsigned char>(p, p + nSize);
}

// A copy of some bytes that ends where a no-access page begins.
class GuardedBuffer
{
public:
    explicit GuardedBuffer(const std::vector<unsigned char>& bytes)
    {
        const size_t page = 4096;
        m_reserved = (bytes.size() + page - 1) / page * page + page;
        m_pBase = static_cast<unsigned char*>(VirtualAlloc(nullptr, m_reserved, MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(m_pBase + m_reserved - page, page, PAGE_NOACCESS, &old);
        m_pData = m_pBase + (m_reserved - page - bytes.size());
        if (!bytes.empty())
            std::memcpy(m_pData, bytes.data(), bytes.size());
        m_size = bytes.size();
    }
    ~GuardedBuffer() { VirtualFree(m_pBase, 0, MEM_RELEASE); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    const unsigned char* Data() const { return m_pData; }
    size_t Size() const { return m_size; }

private:
    unsigned char* m_pBase = nullptr;
    unsigned char* m_pData = nullptr;
    size_t m_reserved = 0;
    size_t m_size = 0;
};

// Names parameterised tests after their case's szName.
struct ParamName
{
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& p) const
    {
        return p.param.szName;
    }
};

inline int CountPresent(const BitmapFont& font)
{
    int count = 0;
    for (size_t c = 0; c < BitmapFont::TableSize; ++c)
        count += font.GetGlyph(static_cast<unsigned char>(c)).present ? 1 : 0;
    return count;
}

// The file's fields, for making corrupt copies.
inline BitmapFont::FileHeader& Header(std::vector<unsigned char>& bytes)
{
    return *reinterpret_cast<BitmapFont::FileHeader*>(bytes.data());
}

inline BitmapFont::FileGlyph& GlyphRecord(std::vector<unsigned char>& bytes, size_t i)
{
    return *reinterpret_cast<BitmapFont::FileGlyph*>(bytes.data() + sizeof(BitmapFont::FileHeader) +
                                                     i * sizeof(BitmapFont::FileGlyph));
}

// The record index of a character's glyph; -1 when there is none.
inline int FindRecord(std::vector<unsigned char>& bytes, unsigned char code)
{
    for (int i = 0; i < Header(bytes).glyphCount; ++i)
        if ((GlyphRecord(bytes, size_t(i)).code & 0xFF) == code)
            return i;
    return -1;
}
}
