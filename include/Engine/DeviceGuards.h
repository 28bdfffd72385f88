// Scope guards for the device: a state bracket (PushStates on construction, PopStates on
// destruction) and locks of buffers and surfaces that are undone on every way out of a scope.
//
// The guards only pair the calls; a failed lock is logged through DX_CHECK at the lock and the
// guard then holds no pointer and unlocks nothing. Main thread only, like the device wrapper.
#pragma once

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"

#include <d3d9.h>

// PushStates now, the matching PopStates at the end of the scope.
class CStateBracket
{
public:
    explicit CStateBracket(CDeviceManager* pManager = CDeviceManager::GetInstance()) : m_pManager(pManager)
    {
        m_pManager->PushStates();
    }
    ~CStateBracket() { m_pManager->PopStates(); }
    CStateBracket(const CStateBracket&) = delete;
    CStateBracket& operator=(const CStateBracket&) = delete;

private:
    CDeviceManager* m_pManager;
};

// A locked range of a vertex or index buffer: Get() is the writable pointer, null when the lock
// failed (or the buffer was null).
template <class BufferT>
class CBufferLock
{
public:
    CBufferLock(BufferT* pBuffer, UINT uOffset, UINT uSize, DWORD dwFlags) : m_pBuffer(pBuffer)
    {
        if (m_pBuffer)
            m_hr = DX_CHECK(m_pBuffer->Lock(uOffset, uSize, &m_pData, dwFlags));
        if (FAILED(m_hr))
            m_pData = nullptr;
    }
    ~CBufferLock() { Unlock(); }
    CBufferLock(const CBufferLock&) = delete;
    CBufferLock& operator=(const CBufferLock&) = delete;

    BYTE* Get() const { return static_cast<BYTE*>(m_pData); }
    // The lock's own result (E_POINTER for a null buffer).
    HRESULT GetResult() const { return m_hr; }
    // Unlocks early; the destructor then does nothing.
    HRESULT Unlock()
    {
        HRESULT hr = S_OK;
        if (m_pData)
            hr = DX_CHECK(m_pBuffer->Unlock());
        m_pData = nullptr;
        return hr;
    }

private:
    BufferT* m_pBuffer;
    void* m_pData = nullptr;
    HRESULT m_hr = E_POINTER;
};

typedef CBufferLock<IDirect3DVertexBuffer9> CVertexBufferLock;
typedef CBufferLock<IDirect3DIndexBuffer9> CIndexBufferLock;

// A locked surface, or a locked level of a texture.
class CSurfaceLock
{
public:
    CSurfaceLock(IDirect3DSurface9* pSurface, const RECT* pRect, DWORD dwFlags) : m_pSurface(pSurface)
    {
        if (m_pSurface)
            m_hr = DX_CHECK(m_pSurface->LockRect(&m_locked, pRect, dwFlags));
        m_bLocked = SUCCEEDED(m_hr);
    }
    CSurfaceLock(IDirect3DTexture9* pTexture, UINT uLevel, const RECT* pRect, DWORD dwFlags)
        : m_pTexture(pTexture), m_uLevel(uLevel)
    {
        if (m_pTexture)
            m_hr = DX_CHECK(m_pTexture->LockRect(uLevel, &m_locked, pRect, dwFlags));
        m_bLocked = SUCCEEDED(m_hr);
    }
    ~CSurfaceLock() { Unlock(); }
    CSurfaceLock(const CSurfaceLock&) = delete;
    CSurfaceLock& operator=(const CSurfaceLock&) = delete;

    bool IsLocked() const { return m_bLocked; }
    HRESULT GetResult() const { return m_hr; }
    BYTE* GetBits() const { return m_bLocked ? static_cast<BYTE*>(m_locked.pBits) : nullptr; }
    INT GetPitch() const { return m_bLocked ? m_locked.Pitch : 0; }
    HRESULT Unlock()
    {
        HRESULT hr = S_OK;
        if (m_bLocked)
            hr = DX_CHECK(m_pSurface ? m_pSurface->UnlockRect() : m_pTexture->UnlockRect(m_uLevel));
        m_bLocked = false;
        return hr;
    }

private:
    IDirect3DSurface9* m_pSurface = nullptr;
    IDirect3DTexture9* m_pTexture = nullptr;
    UINT m_uLevel = 0;
    D3DLOCKED_RECT m_locked = {};
    HRESULT m_hr = E_POINTER;
    bool m_bLocked = false;
};
