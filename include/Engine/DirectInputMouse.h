// The DirectInput 8 interface and the system mouse with running totals of its motion.
//
// Both are process-wide objects made on first use. The framework's device creation gives the
// mouse its data format and acquires it; the controlled cameras read the totals on every timer
// tick and take differences from their own previous read, so several readers can share the
// device. When DirectInput or the device cannot be made every call does nothing and the totals
// stay 0. No cooperative level is set. Main thread only.
#pragma once

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif
#include <dinput.h>

#include <cstdint>

class CDirectInput
{
public:
    // Calls DirectInput8Create with the program's instance handle; a failure is logged and leaves
    // a null interface.
    CDirectInput();
    ~CDirectInput();
    CDirectInput(const CDirectInput&) = delete;
    CDirectInput& operator=(const CDirectInput&) = delete;

    static CDirectInput* Instance();
    static CDirectInput* GetInstance();
    // Replaces the instance; the old one is deleted (its interface released).
    static void SetInstance(CDirectInput* pInput);

    IDirectInput8A* GetInterface() const { return m_pInput; }
    // The system mouse; null without an interface or when creation fails. The caller owns it.
    IDirectInputDevice8A* CreateMouseDevice();

private:
    IDirectInput8A* m_pInput = nullptr;
};

class CDirectInputMouse
{
public:
    // The device of CDirectInput::Instance with totals 0 and the mouse data format.
    CDirectInputMouse();
    // The device only: no data format set.
    explicit CDirectInputMouse(bool bDeviceOnly);
    ~CDirectInputMouse();
    CDirectInputMouse(const CDirectInputMouse&) = delete;
    CDirectInputMouse& operator=(const CDirectInputMouse&) = delete;

    static CDirectInputMouse* Instance();
    static CDirectInputMouse* GetInstance();
    // Replaces the instance; the old one is deleted (its device released).
    static void SetInstance(CDirectInputMouse* pMouse);

    IDirectInputDevice8A* GetDevice() const { return m_pDevice; }
    void SetDataFormat();
    // E_FAIL without a device.
    HRESULT Acquire();
    // Adds one read's X, Y and wheel deltas to the totals. A failed read (lost or not acquired)
    // tries one Acquire and one more read; when that fails too nothing is added.
    void Poll();
    // Poll, then the four totals: X, Y, wheel and a fourth that stays 0.
    const int32_t* GetTotals();
    // The raw 16-byte read; E_FAIL without a device.
    HRESULT GetState(DIMOUSESTATE* pState);

private:
    IDirectInputDevice8A* m_pDevice = nullptr;
    int32_t m_totals[4] = {0, 0, 0, 0};
};
