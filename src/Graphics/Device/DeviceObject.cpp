// The device-object list of the render device wrapper and the device reset that goes through it.
#include "Engine/DeviceObject.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

CDeviceObject::CDeviceObject()
{
    CDeviceManager::GetInstance()->RegisterDeviceObject(this);
}

CDeviceObject::~CDeviceObject()
{
    CDeviceManager::GetInstance()->UnregisterDeviceObject(this);
}

void CDeviceManager::RegisterDeviceObject(CDeviceObject* pObject)
{
    m_deviceObjects.push_back(pObject);
}

void CDeviceManager::UnregisterDeviceObject(CDeviceObject* pObject)
{
    m_deviceObjects.remove(pObject);
}

void CDeviceManager::ReleaseDeviceObjects()
{
    // Stepping on before the call lets an object leave the list from its own OnLostDevice.
    for (auto it = m_deviceObjects.begin(); it != m_deviceObjects.end();)
    {
        CDeviceObject* pObject = *it++;
        pObject->OnLostDevice();
    }
}

void CDeviceManager::ChangeDeviceObjects()
{
    for (auto it = m_deviceObjects.begin(); it != m_deviceObjects.end();)
    {
        CDeviceObject* pObject = *it++;
        pObject->OnDeviceChanged();
    }
}

bool CDeviceManager::Reset(D3DPRESENT_PARAMETERS* pParameters)
{
    ReleaseDeviceObjects();
    if (!m_pDevice)
    {
        g_log.Printf("FAILED to reset device: %s\n", "no device");
        return false;
    }
    const HRESULT hr = DX_CHECK(m_pDevice->Reset(pParameters));
    if (FAILED(hr))
    {
        g_log.Printf("FAILED to reset device: %s\n", GetDXErrorName(hr));
        Sleep(500);
        return false;
    }
    SetDevice(m_pDevice);
    return true;
}
