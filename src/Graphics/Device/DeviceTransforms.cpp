// Transforms, clip plane 0 and the fixed-function light slots of the render device wrapper.
#include "Engine/DeviceManager.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"

#include <cmath>

namespace
{
// Serves both as the smallest bias that counts and as the tolerance when two biases are compared.
const float Epsilon = 1.1920929e-7f;
// Slots 0 to 5 hold view, projection and the four world matrices, and 6 to 13 the eight texture
// matrices, so this is the next index after them.
const unsigned SpareTransform = 14;

// Packs the sparse D3DTRANSFORMSTATETYPE values into a dense index: D3DTS_TEXTURE3 is 19 and
// D3DTS_TEXTURE0 is 16, so it lands in slot 6 + 3 = 9.
unsigned TransformSlot(D3DTRANSFORMSTATETYPE type)
{
    const unsigned uType = static_cast<unsigned>(type);
    switch (uType)
    {
    case D3DTS_VIEW: return 0;
    case D3DTS_WORLDMATRIX(0): return 1;
    case D3DTS_PROJECTION: return 2;
    case D3DTS_WORLDMATRIX(1): return 3;
    case D3DTS_WORLDMATRIX(2): return 4;
    case D3DTS_WORLDMATRIX(3): return 5;
    default: break;
    }
    if (uType >= D3DTS_TEXTURE0 && uType <= D3DTS_TEXTURE7)
        return 6 + (uType - D3DTS_TEXTURE0);
    // Every other type shares one slot, so a read gives back whichever of them was set last.
    return SpareTransform;
}
} // namespace

// The pointer leads into the cache itself: a write through it neither reaches the device nor sets
// m_bTransformsChanged.
D3DXMATRIX* CDeviceManager::GetTransform(D3DTRANSFORMSTATETYPE type)
{
    return &m_transforms[TransformSlot(type)];
}

void CDeviceManager::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* pMatrix)
{
    // Cached before the device is looked at, so the matrix is kept even while there is no device.
    const D3DXMATRIX& matrix = m_transforms[TransformSlot(type)] = *pMatrix;
    // SetDeviceProjection divides by _33, so a matrix with a zero there is sent unchanged. A bias
    // of zero or less also takes the plain path.
    if (type == D3DTS_PROJECTION && m_fNearPlaneBias > Epsilon && std::fabs(matrix._33) > Epsilon)
    {
        SetDeviceProjection(matrix);
        m_bTransformsChanged = true;
        return;
    }
    if (m_pDevice)
        DX_CHECK(m_pDevice->SetTransform(type, pMatrix));
    // The clip-space plane depends on view and projection alone; world and texture matrices leave
    // it valid.
    if (type == D3DTS_VIEW || type == D3DTS_PROJECTION)
        m_bTransformsChanged = true;
}

// The cache keeps the caller's matrix; the device gets it rebuilt with the near plane pushed out.
void CDeviceManager::SetDeviceProjection(const D3DXMATRIX& m)
{
    // Solves the left-handed perspective terms _33 = f / (f - n) and _43 = -n * f / (f - n) for
    // the planes. With n = 1 and f = 5 they are 1.25 and -1.25: far is -1.25 / -0.25 = 5, near is
    // (1 - 0.8) * 5 = 1, and a bias of 0.1 pushes near to 1.1.
    const float fFar = m._43 / (1.0f - m._33);
    const float fFov = 2.0f * std::atan(1.0f / m._22);
    const float fAspect = m._22 / m._11;
    const float fNear = (1.0f - 1.0f / m._33) * fFar;
    D3DXMATRIX pushed;
    D3DXMatrixPerspectiveFovLH(&pushed, fFov, fAspect, fNear * (1.0f + m_fNearPlaneBias), fFar);
    if (m_pDevice)
        DX_CHECK(m_pDevice->SetTransform(D3DTS_PROJECTION, &pushed));
}

void CDeviceManager::SetNearPlaneBias(float fBias)
{
    if (std::fabs(m_fNearPlaneBias - fBias) <= Epsilon)
        return;
    m_fNearPlaneBias = fBias;
    // The cache holds the unbiased matrix, so sending it again never adds one bias to another, and
    // a bias of 0 puts the caller's own matrix back on the device.
    const D3DXMATRIX projection = *GetTransform(D3DTS_PROJECTION);
    SetTransform(D3DTS_PROJECTION, &projection);
}

HRESULT CDeviceManager::SetClipPlane(DWORD dwIndex, const float* pPlane)
{
    // Plane and flag are recorded first, so they change even when the call then fails for want of
    // a device.
    m_bTransformsChanged = true;
    m_worldClipPlane = D3DXPLANE(pPlane[0], pPlane[1], pPlane[2], pPlane[3]);
    return m_pDevice ? DX_CHECK(m_pDevice->SetClipPlane(dwIndex, pPlane)) : D3DERR_INVALIDCALL;
}

// Brings the world plane into clip space, and returns true only if it had to be computed again.
bool CDeviceManager::TransformClipPlane()
{
    if (!m_bTransformsChanged)
        return false;
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, GetTransform(D3DTS_VIEW), GetTransform(D3DTS_PROJECTION));
    // A plane is transformed by the inverse transpose of the matrix that transforms points.
    D3DXMatrixInverse(&viewProjection, nullptr, &viewProjection);
    D3DXMatrixTranspose(&viewProjection, &viewProjection);
    D3DXPlaneTransform(&m_clipSpaceClipPlane, &m_worldClipPlane, &viewProjection);
    m_bTransformsChanged = false;
    return true;
}

bool CDeviceManager::IsClipPlaneEnabled() const
{
    // Bit 0 of the state stands for plane 0.
    return (m_renderStates.values[D3DRS_CLIPPLANEENABLE] & 1) != 0;
}

void CDeviceManager::SetWorldClipPlane()
{
    if (!IsClipPlaneEnabled() || !m_pDevice)
        return;
    DX_CHECK(m_pDevice->SetClipPlane(0, m_worldClipPlane));
    m_bWorldPlaneOnDevice = true;
}

// With a vertex shader bound, Direct3D 9 reads clip planes in clip space, not world space. The
// result tells whether this call replaced a world-space plane.
bool CDeviceManager::SetShaderClipPlane()
{
    if (!IsClipPlaneEnabled() || !m_pDevice)
        return false;
    const bool bWasWorldPlane = m_bWorldPlaneOnDevice;
    TransformClipPlane();
    DX_CHECK(m_pDevice->SetClipPlane(0, m_clipSpaceClipPlane));
    m_bWorldPlaneOnDevice = false;
    return bWasWorldPlane;
}

bool CDeviceManager::UpdateClipPlane()
{
    if (!IsClipPlaneEnabled() || !m_pDevice)
        return false;
    IDirect3DVertexShader9* pShader = nullptr;
    DX_CHECK(m_pDevice->GetVertexShader(&pShader));
    if (pShader)
    {
        // GetVertexShader added a reference. The pointer was only needed for the null test, so it
        // is given back at once.
        DXRelease(pShader);
        return SetShaderClipPlane();
    }
    SetWorldClipPlane();
    return false;
}

HRESULT CDeviceManager::LightEnable(DWORD dwIndex, BOOL bEnable)
{
    if (dwIndex >= LightCount)
    {
        g_log.Printf("LightEnable: light %lu out of range\n", dwIndex);
        return D3DERR_INVALIDCALL;
    }
    TLightSlot& slot = m_lights[dwIndex];
    // Compares exact values and comes before the device check, so repeating the current value
    // succeeds even without a device.
    if (slot.enabled == bEnable)
        return S_OK;
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = DX_CHECK(m_pDevice->LightEnable(dwIndex, bEnable));
    if (FAILED(hr))
        return hr;
    // Only a change between off and on moves the count: TRUE after another non-zero value
    // reaches the device but leaves the light as enabled as it was.
    if ((slot.enabled != FALSE) != (bEnable != FALSE))
        m_iEnabledLights += bEnable ? 1 : -1;
    // Stored only once the device has accepted the change, so a refused call leaves slot and count
    // as they were.
    slot.enabled = bEnable;
    return hr;
}

HRESULT CDeviceManager::SetLight(DWORD dwIndex, const D3DLIGHT9* pLight)
{
    if (dwIndex >= LightCount)
    {
        g_log.Printf("SetLight: light %lu out of range\n", dwIndex);
        return D3DERR_INVALIDCALL;
    }
    if (!m_pDevice || !pLight)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = DX_CHECK(m_pDevice->SetLight(dwIndex, pLight));
    if (SUCCEEDED(hr))
        m_lights[dwIndex].light = *pLight;
    return hr;
}

HRESULT CDeviceManager::GetLight(DWORD dwIndex, D3DLIGHT9* pLight) const
{
    if (dwIndex >= LightCount)
    {
        g_log.Printf("GetLight: light %lu out of range\n", dwIndex);
        return D3DERR_INVALIDCALL;
    }
    *pLight = m_lights[dwIndex].light;
    // The light is copied out even when it is off; E_FAIL then reports the off state, not a
    // missing copy.
    return m_lights[dwIndex].enabled ? S_OK : E_FAIL;
}

bool CDeviceManager::IsLightEnabled(DWORD dwIndex) const
{
    return dwIndex < LightCount && m_lights[dwIndex].enabled;
}
