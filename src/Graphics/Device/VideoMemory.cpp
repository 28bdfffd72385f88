// Adapter memory of a monitor: DirectDraw finds the adapter, WMI or DxDiag give its memory.
#include "Engine/VideoMemory.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"
#include "Graphics/Device/AdapterMatch.h"

#include <initguid.h>

#include <dxdiag.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Counted in characters. GetMonitorDeviceId may write this many, so its callers must supply a
// buffer of that length.
const unsigned DeviceIdLength = 512;

// Travels through the enumeration as its context pointer: hMonitor is the question, the other
// fields are the answer.
struct TMonitorSearch
{
    GUID guid;
    HMONITOR hMonitor;
    char szDriverName[DeviceIdLength];
    bool bFound;
};

BOOL WINAPI EnumDeviceCallback(GUID* pGuid, LPSTR, LPSTR szDriverName, LPVOID pContext, HMONITOR hMonitor)
{
    TMonitorSearch* pSearch = static_cast<TMonitorSearch*>(pContext);
    if (hMonitor == pSearch->hMonitor)
    {
        // No early stop: the last match counts.
        pSearch->bFound = true;
        // Cuts a long name to the buffer and terminates it; a missing name becomes empty.
        lstrcpynA(pSearch->szDriverName, szDriverName ? szDriverName : "", DeviceIdLength);
        if (pGuid)
            pSearch->guid = *pGuid;
    }
    return TRUE;
}

// Pairs a monitor with the name that SelectDisplayDeviceId looks for among the display devices.
struct TMonitorDriver
{
    HMONITOR hMonitor;
    std::string strDriverName;
};

BOOL CALLBACK CollectMonitorCallback(HMONITOR hMonitor, HDC, LPRECT, LPARAM lParam)
{
    MONITORINFOEXA info;
    // The size tells GetMonitorInfoA that this is the extended structure, the one with szDevice.
    info.cbSize = sizeof(info);
    if (GetMonitorInfoA(hMonitor, &info))
        reinterpret_cast<std::vector<TMonitorDriver>*>(lParam)->push_back({hMonitor, info.szDevice});
    // Goes on after a monitor that gave no information; that one is simply left out of the list.
    return TRUE;
}

// Every monitor of the desktop with the name of its display device, the name DirectDraw's
// enumeration reports as the driver's.
std::vector<TMonitorDriver> ListGdiMonitors()
{
    std::vector<TMonitorDriver> monitors;
    EnumDisplayMonitors(nullptr, nullptr, CollectMonitorCallback, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

std::wstring WidenDeviceId(const std::string& strDeviceId)
{
    WCHAR szWide[DeviceIdLength] = {};
    // Length -1 converts up to and including the terminator. An empty ID stays empty, which the
    // matching code treats as unknown.
    MultiByteToWideChar(CP_ACP, 0, strDeviceId.c_str(), -1, szWide, DeviceIdLength);
    // An ID too long for the buffer may be left unterminated, so the last character is forced to
    // zero.
    szWide[DeviceIdLength - 1] = 0;
    return szWide;
}

std::vector<TDisplayDeviceRecord> ListDisplayDevices()
{
    std::vector<TDisplayDeviceRecord> devices;
    DISPLAY_DEVICEA device;
    for (DWORD i = 0;; ++i)
    {
        // Cleared on each round so that nothing of the previous device remains, then cb is set
        // again, which the call requires.
        std::memset(&device, 0, sizeof(device));
        device.cb = sizeof(device);
        // The first index that fails marks the end of the list. The null name asks for adapters
        // rather than for the monitors on one.
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0))
            return devices;
        devices.push_back({device.DeviceName, device.DeviceID, device.StateFlags});
    }
}

// An in-process COM object of the class, asked for by interface; null when it cannot be made.
template <typename TInterface>
TInterface* CreateInProc(REFCLSID clsid, REFIID iid)
{
    TInterface* pObject = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&pObject))))
        return nullptr;
    return pObject;
}

// Lets WMI act under the caller's identity on calls through this proxy. The function is looked up
// at run time, and if it cannot be found the proxy keeps its default security.
void SetProxyBlanket(IWbemServices* pServices)
{
    HMODULE hOle = LoadLibraryA("ole32.dll");
    if (!hOle)
        return;
    typedef HRESULT(WINAPI * TCoSetProxyBlanket)(IUnknown*, DWORD, DWORD, OLECHAR*, DWORD, DWORD,
                                                 RPC_AUTH_IDENTITY_HANDLE, DWORD);
    TCoSetProxyBlanket pSet =
        reinterpret_cast<TCoSetProxyBlanket>(reinterpret_cast<void*>(GetProcAddress(hOle, "CoSetProxyBlanket")));
    if (pSet)
        pSet(pServices, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    // Gives back only the reference taken above.
    FreeLibrary(hOle);
}

// Takes two properties of a controller, either of which may be missing: the ID then stays empty or
// bHasAdapterRam stays false, and SelectControllerMemory passes the record over.
TVideoControllerRecord ReadControllerRecord(IWbemClassObject* pObject)
{
    TVideoControllerRecord record = {std::wstring(), false, 0};
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(pObject->Get(L"PNPDeviceID", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
        record.strPnpDeviceId = value.bstrVal;
    // Frees the string and empties the variant, so it can be used for the next property.
    VariantClear(&value);
    if (SUCCEEDED(pObject->Get(L"AdapterRAM", 0, &value, nullptr, nullptr)))
    {
        if (value.vt == VT_I4 || value.vt == VT_UI4)
        {
            // The bits are kept in a signed LONG: 2 GB is 0x80000000 and reads as negative here,
            // until SelectControllerMemory casts it back to DWORD and gets 2147483648.
            record.lAdapterRam = value.lVal;
            record.bHasAdapterRam = true;
        }
        else if (SUCCEEDED(VariantChangeType(&value, &value, 0, VT_UI4)))
        {
            // Other types, such as a number held as text, are converted first; a value that cannot
            // be converted leaves the record without a size.
            record.lAdapterRam = static_cast<LONG>(value.ulVal);
            record.bHasAdapterRam = true;
        }
    }
    VariantClear(&value);
    return record;
}

// Every Win32_VideoController WMI lists (at most 10); nothing when WMI cannot be asked.
void ReadControllers(IWbemServices* pServices, std::vector<TVideoControllerRecord>& controllers)
{
    IEnumWbemClassObject* pEnum = nullptr;
    BSTR className = SysAllocString(L"Win32_VideoController");
    const HRESULT hr = pServices->CreateInstanceEnum(className, 0, nullptr, &pEnum);
    SysFreeString(className);
    if (FAILED(hr) || !pEnum)
        return;
    pEnum->Reset();
    IWbemClassObject* objects[10] = {};
    ULONG uCount = 0;
    // Waits at most 5 seconds. The return value is not needed, because uCount says how many
    // objects arrived, even after a timeout.
    pEnum->Next(5000, 10, objects, &uCount);
    for (ULONG i = 0; i < uCount && i < 10; ++i)
    {
        controllers.push_back(ReadControllerRecord(objects[i]));
        // Next hands over a reference for each object, and the record has copied what it needs.
        DXRelease(objects[i]);
    }
    DXRelease(pEnum);
}

// COM must be initialised on the calling thread. goAhead, when given, is asked after the
// connection and before the enumeration; false gives up with no controllers.
std::vector<TVideoControllerRecord> ReadWmiControllers(const std::function<bool()>& goAhead = nullptr)
{
    std::vector<TVideoControllerRecord> controllers;
    IWbemLocator* pLocator = CreateInProc<IWbemLocator>(CLSID_WbemLocator, IID_IWbemLocator);
    if (!pLocator)
        return controllers;
    IWbemServices* pServices = nullptr;
    BSTR nameSpace = SysAllocString(L"\\\\.\\root\\cimv2");
    // The null user and password connect as the current user; the path names the local machine.
    const HRESULT hr = pLocator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &pServices);
    SysFreeString(nameSpace);
    if (SUCCEEDED(hr) && pServices)
    {
        // Must precede the enumeration, whose calls go through this proxy.
        SetProxyBlanket(pServices);
        if (!goAhead || goAhead())
            ReadControllers(pServices, controllers);
        DXRelease(pServices);
    }
    DXRelease(pLocator);
    return controllers;
}

bool QueryWmi(const WCHAR* szDeviceId, DWORD* pdwBytes)
{
    return SelectControllerMemory(ReadWmiControllers(), szDeviceId, pdwBytes);
}

// Initialises the variant before anything can fail, so the caller may clear it whatever the
// result. True means a non-null string.
bool ReadStringProperty(IDxDiagContainer* pContainer, const wchar_t* szName, VARIANT* pValue)
{
    VariantInit(pValue);
    return SUCCEEDED(pContainer->GetProp(szName, pValue)) && pValue->vt == VT_BSTR && pValue->bstrVal;
}

void ReadDisplayMemory(IDxDiagContainer* pDevice, const WCHAR* szDeviceId, DWORD* pdwBytes, bool* pbFound)
{
    VARIANT value;
    // Matches by substring, as the key may hold more than the device ID.
    if (ReadStringProperty(pDevice, L"szKeyDeviceID", &value) && wcsstr(value.bstrVal, szDeviceId))
    {
        VARIANT memory;
        // The text counts megabytes, and wcstoul stops at the first character that is not a digit:
        // a text starting with 128 gives 128 * 1048576 = 134217728 bytes.
        if (ReadStringProperty(pDevice, L"szDisplayMemoryEnglish", &memory))
        {
            *pdwBytes = static_cast<DWORD>(wcstoul(memory.bstrVal, nullptr, 10) * 1048576u);
            *pbFound = true;
        }
        VariantClear(&memory);
    }
    VariantClear(&value);
}

// Walks from DxDiag's root container to its display devices and reads each of them. It does not
// stop at a match, so the last matching device with a memory text decides.
bool QueryDxDiag(const WCHAR* szDeviceId, DWORD* pdwBytes)
{
    IDxDiagProvider* pProvider = CreateInProc<IDxDiagProvider>(CLSID_DxDiagProvider, IID_IDxDiagProvider);
    if (!pProvider)
        return false;
    DXDIAG_INIT_PARAMS params = {};
    params.dwSize = sizeof(params);
    params.dwDxDiagHeaderVersion = 111;
    // Driver signature checks can be slow and add nothing to the memory size.
    params.bAllowWHQLChecks = FALSE;
    bool bFound = false;
    IDxDiagContainer* pRoot = nullptr;
    IDxDiagContainer* pDevices = nullptr;
    // The steps are chained, so a failure skips the rest and the query reports nothing found.
    if (SUCCEEDED(pProvider->Initialize(&params)) && SUCCEEDED(pProvider->GetRootContainer(&pRoot)) && pRoot &&
        SUCCEEDED(pRoot->GetChildContainer(L"DxDiag_DisplayDevices", &pDevices)) && pDevices)
    {
        DWORD dwCount = 0;
        pDevices->GetNumberOfChildContainers(&dwCount);
        for (DWORD i = 0; i < dwCount; ++i)
        {
            WCHAR szName[256];
            IDxDiagContainer* pDevice = nullptr;
            if (SUCCEEDED(pDevices->EnumChildContainerNames(i, szName, 256)) &&
                SUCCEEDED(pDevices->GetChildContainer(szName, &pDevice)) && pDevice)
            {
                ReadDisplayMemory(pDevice, szDeviceId, pdwBytes, &bFound);
                DXRelease(pDevice);
            }
        }
        DXRelease(pDevices);
    }
    DXRelease(pRoot);
    DXRelease(pProvider);
    return bFound;
}

// The shape shared by QueryWmi and QueryDxDiag, which lets QueryVideoMemory do the caching, ID
// lookup and COM set-up for both.
typedef bool (*TMemoryQuery)(const WCHAR*, DWORD*);

// A size already in the caller's cache is kept, so a caller that asks for each of its monitors
// pays for the slow query once. Without the monitor's device ID there is nothing to match a
// controller with: the query fails rather than take an arbitrary adapter.
HRESULT QueryVideoMemory(HMONITOR hMonitor, DWORD* pdwBytes, TMemoryQuery query)
{
    // Zero counts as unknown too, so a query that failed is tried again on the next call.
    if (*pdwBytes != VideoMemoryUnknown && *pdwBytes != 0)
        return S_OK;
    *pdwBytes = 0;
    WCHAR szDeviceId[DeviceIdLength] = {};
    if (FAILED(GetMonitorDeviceId(hMonitor, szDeviceId)) || !szDeviceId[0])
        return E_FAIL;
    // Fails when the thread already runs COM in another mode. COM is usable then, so the query
    // goes ahead, but only a successful call may be balanced by CoUninitialize.
    const HRESULT hrCom = CoInitialize(nullptr);
    const bool bFound = query(szDeviceId, pdwBytes);
    if (SUCCEEDED(hrCom))
        CoUninitialize();
    if (!bFound)
        *pdwBytes = 0;
    return bFound ? S_OK : E_FAIL;
}
} // namespace

// Takes the first attached, non-mirroring device of that name. On false strDeviceId is untouched,
// which SurveyVideoMemory relies on to see an empty ID.
bool SelectDisplayDeviceId(const std::vector<TDisplayDeviceRecord>& devices, const std::string& strDriverName,
                           std::string& strDeviceId)
{
    for (const TDisplayDeviceRecord& device : devices)
    {
        // A mirroring driver (remote desktop, screen capture) carries the adapter's name but not
        // its identity.
        if (device.dwStateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER)
            continue;
        if (!(device.dwStateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        // Display device names are compared without regard to case.
        if (lstrcmpiA(device.strDeviceName.c_str(), strDriverName.c_str()) != 0)
            continue;
        strDeviceId = device.strDeviceId;
        return true;
    }
    return false;
}

bool SelectControllerMemory(const std::vector<TVideoControllerRecord>& controllers, const std::wstring& strDeviceId,
                            DWORD* pdwBytes)
{
    // Every text contains the empty one: without this an unknown id would take the first card.
    if (strDeviceId.empty())
        return false;
    // WMI's ID carries an instance part after the device ID, hence a search instead of an equality
    // test. The first match with a size wins; without one *pdwBytes is left alone.
    for (const TVideoControllerRecord& controller : controllers)
    {
        if (!controller.bHasAdapterRam || controller.strPnpDeviceId.find(strDeviceId) == std::wstring::npos)
            continue;
        *pdwBytes = static_cast<DWORD>(controller.lAdapterRam);
        return true;
    }
    return false;
}

// Goes from monitor to DirectDraw driver name, and from that name to the display device's ID. On
// failure szDeviceId is not written, so callers clear it first.
HRESULT GetMonitorDeviceId(HMONITOR hMonitor, WCHAR* szDeviceId)
{
    HMODULE hDirectDraw = LoadLibraryA("ddraw.dll");
    if (!hDirectDraw)
        return E_FAIL;
    TMonitorSearch search;
    std::memset(&search, 0, sizeof(search));
    search.hMonitor = hMonitor;
    LPDIRECTDRAWENUMERATEEXA pEnumerate = reinterpret_cast<LPDIRECTDRAWENUMERATEEXA>(
        reinterpret_cast<void*>(GetProcAddress(hDirectDraw, "DirectDrawEnumerateExA")));
    // The flag extends the enumeration from the primary device to secondary ones attached to the
    // desktop.
    if (pEnumerate)
        pEnumerate(EnumDeviceCallback, &search, DDENUM_ATTACHEDSECONDARYDEVICES);
    std::string strDeviceId;
    const bool bFound = search.bFound && SelectDisplayDeviceId(ListDisplayDevices(), search.szDriverName, strDeviceId);
    if (bFound)
    {
        const std::wstring strWide = WidenDeviceId(strDeviceId);
        lstrcpynW(szDeviceId, strWide.c_str(), DeviceIdLength);
    }
    // Only now, because pEnumerate points into this library.
    FreeLibrary(hDirectDraw);
    return bFound ? S_OK : E_FAIL;
}

// A known size in *pdwBytes is returned as it is, so a caller wanting a fresh answer passes 0.
HRESULT GetVideoMemoryViaWMI(HMONITOR hMonitor, DWORD* pdwBytes)
{
    return QueryVideoMemory(hMonitor, pdwBytes, QueryWmi);
}

// Follows the same caching and matching rules as the WMI variant, and differs only in the source
// asked.
HRESULT GetVideoMemoryViaDxDiag(HMONITOR hMonitor, DWORD* pdwBytes)
{
    return QueryVideoMemory(hMonitor, pdwBytes, QueryDxDiag);
}

// Takes no monitor: the null GUID selects the active display driver. Unlike the two queries above,
// it discards any size already in *pdwBytes.
HRESULT GetVideoMemoryViaDirectDraw(DWORD* pdwBytes)
{
    *pdwBytes = 0;
    HMODULE hDirectDraw = LoadLibraryA("ddraw.dll");
    if (!hDirectDraw)
        return E_FAIL;
    typedef HRESULT(WINAPI * TDirectDrawCreateEx)(GUID*, LPVOID*, REFIID, IUnknown*);
    TDirectDrawCreateEx pCreate = reinterpret_cast<TDirectDrawCreateEx>(
        reinterpret_cast<void*>(GetProcAddress(hDirectDraw, "DirectDrawCreateEx")));
    IDirectDraw7* pDirectDraw = nullptr;
    HRESULT hr = E_FAIL;
    if (pCreate && SUCCEEDED(pCreate(nullptr, reinterpret_cast<LPVOID*>(&pDirectDraw), IID_IDirectDraw7, nullptr)) &&
        pDirectDraw)
    {
        DDSCAPS2 caps = {};
        caps.dwCaps = DDSCAPS_VIDEOMEMORY;
        DWORD dwTotal = 0;
        DWORD dwFree = 0;
        hr = pDirectDraw->GetAvailableVidMem(&caps, &dwTotal, &dwFree);
        if (SUCCEEDED(hr))
            *pdwBytes = dwTotal;
        // The object's code lives in the library, so it must be released before FreeLibrary.
        DXRelease(pDirectDraw);
    }
    FreeLibrary(hDirectDraw);
    // A total of 0 counts as failure, so success promises a usable size.
    return SUCCEEDED(hr) && *pdwBytes ? S_OK : E_FAIL;
}

// Answers for every monitor with a single WMI query. Monitors and deviceIds grow together, one
// entry each per round, so the same index in both means the same monitor.
TVideoMemorySurvey SurveyVideoMemory(const std::function<bool()>& goAhead)
{
    TVideoMemorySurvey survey;
    const std::vector<TDisplayDeviceRecord> devices = ListDisplayDevices();
    std::vector<std::wstring> deviceIds;
    bool bAnyDeviceId = false;
    for (const TMonitorDriver& monitor : ListGdiMonitors())
    {
        std::string strDeviceId;
        // The result may be ignored: a monitor without a match keeps an empty ID, stays in the
        // survey and ends with 0 bytes.
        SelectDisplayDeviceId(devices, monitor.strDriverName, strDeviceId);
        survey.monitors.push_back({monitor.hMonitor, 0});
        deviceIds.push_back(WidenDeviceId(strDeviceId));
        bAnyDeviceId = bAnyDeviceId || !strDeviceId.empty();
    }
    // Without a device id there is nothing to match a controller with (see QueryVideoMemory).
    if (!bAnyDeviceId)
        return survey;
    const HRESULT hrCom = CoInitialize(nullptr);
    const std::vector<TVideoControllerRecord> controllers = ReadWmiControllers(goAhead);
    if (SUCCEEDED(hrCom))
        CoUninitialize();
    // An empty or unmatched ID leaves the 0 set above, as happens for all monitors when goAhead
    // refused.
    for (size_t i = 0; i < survey.monitors.size(); ++i)
        SelectControllerMemory(controllers, deviceIds[i], &survey.monitors[i].dwBytes);
    return survey;
}

// Gives 0 both for a monitor the survey does not contain and for one whose size was not found.
DWORD GetSurveyedVideoMemory(const TVideoMemorySurvey& survey, HMONITOR hMonitor)
{
    for (const TVideoMemorySurvey::TMonitor& monitor : survey.monitors)
        if (monitor.hMonitor == hMonitor)
            return monitor.dwBytes;
    return 0;
}

DWORD GetMonitorVideoMemory(HMONITOR hMonitor)
{
    // Must start at 0: QueryVideoMemory would take another value for a known size and skip the
    // query.
    DWORD dwBytes = 0;
    // A reported size of 0 is no answer either, and moves on to DirectDraw.
    if (SUCCEEDED(GetVideoMemoryViaWMI(hMonitor, &dwBytes)) && dwBytes)
        return dwBytes;
    g_log.Printf("Video memory: no answer from WMI, asking DirectDraw\n");
    // This figure belongs to the active display driver, not necessarily to hMonitor's adapter, so
    // it comes second.
    if (SUCCEEDED(GetVideoMemoryViaDirectDraw(&dwBytes)))
        return dwBytes;
    g_log.Printf("Video memory: no answer from DirectDraw either\n");
    return 0;
}
