// What the font tests share: a Direct3D device in a hidden window, the carried fonts' bytes,
// and buffers whose end touches an inaccessible page, so that a read past the data crashes.
#pragma once

#include "Engine/BitmapFont.h"

#include <d3d9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace FontTestSupport
{
// Owns the window, the IDirect3D9 object and the device; construction stops at the first step that
// fails and leaves the later members null.
class TestDevice
{
public:
    TestDevice()
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "MariveloFontTests";
        // The class stays registered after destruction; for a second TestDevice this call fails
        // and CreateWindowA finds the class already there.
        RegisterClassA(&wc);
        m_hWnd = CreateWindowA(wc.lpszClassName, "fonts", WS_OVERLAPPEDWINDOW, 0, 0, 160, 120, nullptr, nullptr,
                               wc.hInstance, nullptr);
        m_pD3D = m_hWnd ? Direct3DCreate9(D3D_SDK_VERSION) : nullptr;
        if (!m_pD3D)
            return;
        D3DPRESENT_PARAMETERS pp = {};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.hDeviceWindow = m_hWnd;
        m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hWnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                             &m_pDevice);
    }
    ~TestDevice()
    {
        // Released in reverse order of creation, the window last because the device presents to
        // it.
        if (m_pDevice)
            m_pDevice->Release();
        if (m_pD3D)
            m_pD3D->Release();
        if (m_hWnd)
            DestroyWindow(m_hWnd);
    }
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    // Lends the pointer without AddRef; it is valid while this object lives, and null when no
    // device could be created.
    IDirect3DDevice9* Get() const { return m_pDevice; }

private:
    HWND m_hWnd = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
};

inline std::vector<unsigned char> ResourceBytes(const char* szName)
{
    HRSRC hInfo = FindResourceA(nullptr, szName, RT_RCDATA);
    HGLOBAL hData = hInfo ? LoadResource(nullptr, hInfo) : nullptr;
    const unsigned char* p = hData ? static_cast<const unsigned char*>(LockResource(hData)) : nullptr;
    // Copies the bytes, so that a test can alter them; a missing resource gives an empty vector.
    return p ? std::vector<unsigned char>(p, p + SizeofResource(nullptr, hInfo)) : std::vector<unsigned char>();
}

// A copy of some bytes that ends where a no-access page begins.
class GuardedBuffer
{
public:
    explicit GuardedBuffer(const std::vector<unsigned char>& bytes)
    {
        const size_t page = 4096;
        // Whole pages for the data plus one guard page: 5000 bytes take 8192 + 4096 = 12288.
        m_reserved = (bytes.size() + page - 1) / page * page + page;
        m_pBase = static_cast<unsigned char*>(VirtualAlloc(nullptr, m_reserved, MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(m_pBase + m_reserved - page, page, PAGE_NOACCESS, &old);
        // Pushes the data against the guard page: 5000 bytes start at offset 3192 and end at 8192,
        // so reading byte 5000 faults. Empty input points at the guard page itself.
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
    // T needs a szName; GoogleTest wants the names unique and made of letters, digits and
    // underscores.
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
    // A view into the vector: writes change the bytes, and a reallocation of the vector
    // invalidates it.
    return *reinterpret_cast<BitmapFont::FileHeader*>(bytes.data());
}

// Records follow the header without a gap; i must lie within the bytes present.
inline BitmapFont::FileGlyph& GlyphRecord(std::vector<unsigned char>& bytes, size_t i)
{
    return *reinterpret_cast<BitmapFont::FileGlyph*>(bytes.data() + sizeof(BitmapFont::FileHeader) +
                                                     i * sizeof(BitmapFont::FileGlyph));
}

// The record index of a character's glyph; -1 when there is none.
inline int FindRecord(std::vector<unsigned char>& bytes, unsigned char code)
{
    // Takes the count from the header, so search before corrupting glyphCount; only the low 8 bits
    // of each code are compared.
    for (int i = 0; i < Header(bytes).glyphCount; ++i)
        if ((GlyphRecord(bytes, size_t(i)).code & 0xFF) == code)
            return i;
    return -1;
}
}
