/*
 * Keeps one DirectInput8 interface and one system mouse device as replaceable singletons, and
 * turns mouse readings into running totals. CDirectInputMouse::Instance builds the mouse, whose
 * constructor fetches CDirectInput::Instance to create its device. GetTotals polls the device and
 * adds the reading to m_totals. A failed creation leaves a null pointer that later calls test, so
 * without a device GetState returns E_FAIL and the totals stay as they were.
 */
#include "Engine/DirectInputMouse.h"

#include "Engine/D3DApplication.h"
#include "Engine/Log.h"

namespace
{
// A static raw pointer has no destructor of its own, so the reaper can still read and clear it
// during program exit.
CDirectInput*& InputPointer()
{
    static CDirectInput* s_pInput = nullptr;
    return s_pInput;
}

CDirectInputMouse*& MousePointer()
{
    static CDirectInputMouse* s_pMouse = nullptr;
    return s_pMouse;
}

// The mouse goes before the interface it was made from.
struct TReaper
{
    ~TReaper()
    {
        CDirectInputMouse::SetInstance(nullptr);
        CDirectInput::SetInstance(nullptr);
    }
};

void ArmReaper()
{
    // Built once however often this is called; its destructor runs at program exit and deletes
    // whichever instances are current by then.
    static TReaper s_reaper;
    (void)s_reaper;
}

template <class T>
void Release(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}
}  // namespace

CDirectInput::CDirectInput()
{
    if (FAILED(DirectInput8Create(g_hInstance, 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&m_pInput),
                                  nullptr)))
    {
        m_pInput = nullptr;
        g_log.Printf("Failed to create DirectInput8\n");
    }
}

CDirectInput::~CDirectInput()
{
    Release(m_pInput);
}

CDirectInput* CDirectInput::Instance()
{
    if (!InputPointer())
    {
        ArmReaper();
        InputPointer() = new CDirectInput;
    }
    return InputPointer();
}

CDirectInput* CDirectInput::GetInstance()
{
    return InputPointer();
}

// Takes ownership: the previous instance is deleted, so pInput must come from new. Passing the
// current instance does nothing, otherwise it would be deleted while still installed.
void CDirectInput::SetInstance(CDirectInput* pInput)
{
    CDirectInput* pOld = InputPointer();
    if (pOld == pInput)
        return;
    if (pInput)
        ArmReaper();
    InputPointer() = pInput;
    delete pOld;
}

IDirectInputDevice8A* CDirectInput::CreateMouseDevice()
{
    if (!m_pInput)
        return nullptr;
    IDirectInputDevice8A* pDevice = nullptr;
    if (FAILED(m_pInput->CreateDevice(GUID_SysMouse, &pDevice, nullptr)))
        return nullptr;
    return pDevice;
}

CDirectInputMouse::CDirectInputMouse() : m_pDevice(CDirectInput::Instance()->CreateMouseDevice())
{
    SetDataFormat();
}

// Leaves the data format unset; DirectInput refuses to acquire a device until SetDataFormat has
// run.
CDirectInputMouse::CDirectInputMouse(bool) : m_pDevice(CDirectInput::Instance()->CreateMouseDevice())
{
}

CDirectInputMouse::~CDirectInputMouse()
{
    if (m_pDevice)
        m_pDevice->Unacquire();
    Release(m_pDevice);
}

CDirectInputMouse* CDirectInputMouse::Instance()
{
    if (!MousePointer())
    {
        ArmReaper();
        MousePointer() = new CDirectInputMouse;
    }
    return MousePointer();
}

CDirectInputMouse* CDirectInputMouse::GetInstance()
{
    return MousePointer();
}

void CDirectInputMouse::SetInstance(CDirectInputMouse* pMouse)
{
    CDirectInputMouse* pOld = MousePointer();
    if (pOld == pMouse)
        return;
    if (pMouse)
        ArmReaper();
    MousePointer() = pMouse;
    delete pOld;
}

void CDirectInputMouse::SetDataFormat()
{
    if (m_pDevice)
        m_pDevice->SetDataFormat(&c_dfDIMouse);
}

HRESULT CDirectInputMouse::Acquire()
{
    return m_pDevice ? m_pDevice->Acquire() : E_FAIL;
}

void CDirectInputMouse::Poll()
{
    DIMOUSESTATE state = {};
    HRESULT hr = GetState(&state);
    // A device lost to another program, or never acquired, comes back with one Acquire; when it
    // does not, this read adds nothing and the next poll tries again.
    if (FAILED(hr) && m_pDevice && SUCCEEDED(m_pDevice->Acquire()))
        hr = GetState(&state);
    if (FAILED(hr))
        return;
    // Readings add up: lX values of 5 and then -2 move the first total by 3.
    m_totals[0] += int32_t(state.lX);
    m_totals[1] += int32_t(state.lY);
    m_totals[2] += int32_t(state.lZ);
}

// The returned pointer leads to the live totals, which the next successful Poll changes in place.
const int32_t* CDirectInputMouse::GetTotals()
{
    Poll();
    return m_totals;
}

HRESULT CDirectInputMouse::GetState(DIMOUSESTATE* pState)
{
    if (!m_pDevice)
        return E_FAIL;
    return m_pDevice->GetDeviceState(sizeof(DIMOUSESTATE), pState);
}
