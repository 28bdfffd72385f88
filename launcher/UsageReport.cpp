// The monitor names from WMI and the usage report the settings dialog sends when it has surveyed
// the display hardware.
#include "LauncherSettings.h"

#include "Engine/AnalyticsIdentity.h"
#include "Engine/DXCheck.h"
#include "Engine/GoogleAnalytics4.h"
#include "Engine/Log.h"
#include "Engine/WinUtils.h"

#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>
#include <winnls.h>

#include <algorithm>
#include <string>
#include <vector>

// Null until SendUsageReport has a client id. Being global, it keeps the client alive after that
// call returns.
std::shared_ptr<GoogleAnalytics4> g_pLauncherAnalytics;

namespace
{
// Upper limit on the characters taken from a WMI name array, whatever length the monitor reports.
const size_t MaxMonitorNameLength = 64;

void SetMonitorProxyBlanket(IWbemServices* pServices)
{
    // WMI calls run under the caller's identity, so the proxy must allow impersonation. This has
    // to be set before the first query on pServices.
    CoSetProxyBlanket(pServices, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

// True when the WmiMonitorID object's instance matches the key; strName is then its friendly name
// (empty without one).
bool ReadMatchingName(IWbemClassObject* pObject, const std::wstring& strKey, std::string& strName)
{
    VARIANT instance;
    VariantInit(&instance);
    // Both sides are reduced by GetDeviceIdComponent, so the WMI instance name and the display
    // device id are compared in the same form. The type test keeps a null or non-string value from
    // being read as text.
    bool bMatch = SUCCEEDED(pObject->Get(L"InstanceName", 0, &instance, nullptr, nullptr)) &&
                  instance.vt == VT_BSTR && instance.bstrVal &&
                  GetDeviceIdComponent(instance.bstrVal) == strKey;
    VariantClear(&instance);
    if (!bMatch)
        return false;

    VARIANT length, name;
    VariantInit(&length);
    VariantInit(&name);
    LONG nLength = 0;
    // When the length is missing, null or not convertible, nLength stays 0. The name is then not
    // read, but the object still counts as a match.
    if (SUCCEEDED(pObject->Get(L"UserFriendlyNameLength", 0, &length, nullptr, nullptr)) && length.vt != VT_NULL &&
        SUCCEEDED(VariantChangeType(&length, &length, 0, VT_I4)))
        nLength = length.lVal;
    strName.clear();
    if (nLength > 0 && SUCCEEDED(pObject->Get(L"UserFriendlyName", 0, &name, nullptr, nullptr)) &&
        (name.vt & VT_ARRAY) && name.parray)
    {
        // The name is an array of small numbers, one character each.
        SAFEARRAY* pArray = name.parray;
        // These defaults describe an empty array, so if the bounds cannot be read the count comes
        // out as 0 and the loop does not run.
        LONG nLower = 0, nUpper = -1;
        SafeArrayGetLBound(pArray, 1, &nLower);
        SafeArrayGetUBound(pArray, 1, &nUpper);
        // The smallest of reported length, real array size and cap wins: a length of 13 with
        // bounds 0 to 15 gives 13 characters, leaving the padding out.
        const LONG nCount = std::min<LONG>(std::min<LONG>(nLength, nUpper - nLower + 1), MaxMonitorNameLength);
        for (LONG i = 0; i < nCount; ++i)
        {
            LONG nIndex = nLower + i;
            VARIANT element;
            VariantInit(&element);
            // SafeArrayGetElement writes in the array's own element type, so a VARIANT array needs
            // a VARIANT as its target and a plain integer array needs a raw buffer.
            if ((name.vt & VT_TYPEMASK) == VT_VARIANT)
                SafeArrayGetElement(pArray, &nIndex, &element);
            else
            {
                // Starts at zero because a 2-byte element fills only the low half; the rest must
                // not hold stray bits.
                LONG nValue = 0;
                // Element sizes up to 4 bytes; the low byte is the character.
                if (SafeArrayGetElemsize(pArray) <= sizeof(nValue))
                    SafeArrayGetElement(pArray, &nIndex, &nValue);
                element.vt = VT_I4;
                element.lVal = nValue;
            }
            if (SUCCEEDED(VariantChangeType(&element, &element, 0, VT_I4)))
                strName += static_cast<char>(element.lVal & 0xFF);
            // The element is a copy, so it is released on each pass; the array itself belongs to
            // name and goes with it below.
            VariantClear(&element);
        }
    }
    VariantClear(&length);
    VariantClear(&name);
    return true;
}
}

// Returns the friendly name of the monitor behind the device, or an empty string when WMI cannot
// be reached or nothing matches. COM must already be initialised on the calling thread. If several
// instances match, the last one read decides, even when its name is empty.
std::string ReadMonitorNamesWmi(const DISPLAY_DEVICEA& device)
{
    std::wstring strDeviceId(device.DeviceID, device.DeviceID + strnlen(device.DeviceID, sizeof(device.DeviceID)));
    const std::wstring strKey = GetDeviceIdComponent(strDeviceId);
    std::string strResult;

    IWbemLocator* pLocator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&pLocator))) ||
        !pLocator)
        return strResult;
    IWbemServices* pServices = nullptr;
    BSTR nameSpace = SysAllocString(L"ROOT\\WMI");
    HRESULT hr = pLocator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &pServices);
    SysFreeString(nameSpace);
    if (SUCCEEDED(hr) && pServices)
    {
        SetMonitorProxyBlanket(pServices);
        IEnumWbemClassObject* pEnum = nullptr;
        BSTR language = SysAllocString(L"WQL");
        BSTR query = SysAllocString(L"SELECT * FROM WmiMonitorID");
        // With the return-immediately flag the call does not wait for results, so a query error
        // may only show up in Next. Forward-only enumeration suits the single pass made here.
        hr = pServices->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                  &pEnum);
        SysFreeString(language);
        SysFreeString(query);
        while (SUCCEEDED(hr) && pEnum)
        {
            IWbemClassObject* pObject = nullptr;
            ULONG nReturned = 0;
            // Waits without a time limit for one object. The end of the list returns a different
            // success code, so the test is for WBEM_S_NO_ERROR and not SUCCEEDED.
            if (pEnum->Next(WBEM_INFINITE, 1, &pObject, &nReturned) != WBEM_S_NO_ERROR || nReturned == 0 || !pObject)
                break;
            std::string strName;
            if (ReadMatchingName(pObject, strKey, strName))
                strResult = strName;
            pObject->Release();
        }
        DXRelease(pEnum);
        DXRelease(pServices);
    }
    DXRelease(pLocator);
    return strResult;
}

namespace
{
typedef LONG(WINAPI* TRtlGetVersion)(OSVERSIONINFOW*);

void SetOsVersion(GoogleAnalytics4& client)
{
    // RtlGetVersion reports the real system version, while GetVersionEx depends on the program's
    // manifest. It is looked up at run time, and without it the property is left out.
    HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
    TRtlGetVersion pfnGetVersion =
        hNtdll ? reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(hNtdll, "RtlGetVersion")))
               : nullptr;
    if (!pfnGetVersion)
        return;
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    pfnGetVersion(&info);
    client.SetUserProperty("os_version", FormatString("%i.%i.%i", static_cast<int>(info.dwMajorVersion),
                                                      static_cast<int>(info.dwMinorVersion),
                                                      static_cast<int>(info.dwBuildNumber)));
}

void SetCountry(GoogleAnalytics4& client)
{
    const GEOID geo = GetUserGeoID(GEOCLASS_NATION);
    // Asks for the size first. It includes the terminator, so "DE" gives 3, and 1 or less means no
    // code.
    const int nLength = GetGeoInfoA(geo, GEO_ISO2, nullptr, 0, 0);
    if (nLength <= 1)
        return;
    std::vector<char> text(static_cast<size_t>(nLength) + 1, '\0');
    if (GetGeoInfoA(geo, GEO_ISO2, text.data(), nLength, 0) > 1)
        client.SetUserProperty("country", text.data());
}

void SetOsLanguage(GoogleAnalytics4& client)
{
    const LANGID language = GetUserDefaultUILanguage();
    if (language == 0x1400)
        return;
    char szName[16] = {};
    // The returned count includes the terminator, so more than 1 means at least one letter was
    // written.
    if (GetLocaleInfoA(MAKELCID(language, SORT_DEFAULT), LOCALE_SISO639LANGNAME, szName, sizeof(szName)) > 1)
        client.SetUserProperty("os_language", szName);
}
}

void CLauncherSettings::SendUsageReport()
{
    std::string strAppName = "Marivelo";
    std::replace(strAppName.begin(), strAppName.end(), ' ', '_');
    const std::string strVersion = "1.4.16";

    const ClientGuidResult id = GetClientGuid();
    // Without an id nothing is sent, the session count stays as it was and an earlier client is
    // kept.
    if (id.strClientId.empty())
        return;
    const int nSessionCount = UpdateSessionCount();
    g_pLauncherAnalytics = std::make_shared<GoogleAnalytics4>(id.strClientId, nSessionCount, id.bFirstVisit);
    GoogleAnalytics4& client = *g_pLauncherAnalytics;

    client.SetAppName(strAppName);
    client.SetAppVersion(strVersion);
    client.SetScreenResolution(FormatString("%ux%u", static_cast<unsigned>(GetSystemMetrics(SM_CXSCREEN)),
                                            static_cast<unsigned>(GetSystemMetrics(SM_CYSCREEN))));
    const std::string strLanguage = ReadLanguageSetting();
    client.SetUserLanguage(strLanguage);
    client.SetUserProperty("language", strLanguage);
    SetOsVersion(client);
    client.SetUserProperty("screen_count", FormatString("%u", m_MonitorCount));
    // Relies on the monitor list being filled beforehand. The first monitor has no number and the
    // rest count from 2: i = 1 gives "screen_size2". A rectangle from 1920 to 3840 gives a width
    // of 1920.
    for (unsigned i = 0; i < m_MonitorCount; ++i)
    {
        const RECT& rc = m_Monitors[i].MonitorRect;
        const std::string strSize = FormatString("%ix%i", static_cast<int>(rc.right - rc.left),
                                                 static_cast<int>(rc.bottom - rc.top));
        client.SetUserProperty(i == 0 ? std::string("screen_size") : FormatString("screen_size%u", i + 1), strSize);
    }
    SetCountry(client);
    SetOsLanguage(client);
    // Comes last, once the client carries all the properties set above. The screen name becomes
    // "Marivelo/Settings".
    client.SendScreenView(FormatString("%s/%s", strAppName.c_str(), "Settings"));
}
