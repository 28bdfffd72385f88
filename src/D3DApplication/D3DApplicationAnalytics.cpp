/*
 * Collects facts about the application, the displays and the operating system and hands them to a
 * GoogleAnalytics4 object. InitAnalytics creates that object, fills in its properties and only
 * then sends the first timing and screen view. It leaves behind the object, the screen name and
 * the time of the last hit, which SendAnalyticsKeepAlive uses later to decide whether another hit
 * is due. The helpers at the top return an empty string when a value cannot be found, and the
 * property is then left out.
 */
#include "Engine/D3DApplication.h"

#include "Engine/AnalyticsIdentity.h"
#include "Engine/GoogleAnalytics4.h"
#include "Engine/Log.h"
#include "Engine/WinUtils.h"

#include <vector>

namespace
{
// Seconds without a hit after which the loop tells the service the session still runs, and
// after which it sends a whole screen view instead.
const double c_dKeepAliveSeconds = 300.0;
const double c_dScreenViewSeconds = 1800.0;

// Works on its own copy, so the caller's string keeps its spaces: "My App" comes back as "My_App".
std::string Underscored(std::string strText)
{
    for (char& c : strText)
        if (c == ' ')
            c = '_';
    return strText;
}

// "major.minor.build" of the real version (a manifest cannot hide it); empty when unknown.
std::string RealVersionNumbers()
{
    typedef LONG(WINAPI * PFN_RtlGetVersion)(OSVERSIONINFOEXW*);
    HMODULE hNtdll = LoadLibraryA("ntdll.dll");
    if (!hNtdll)
        return std::string();
    std::string strVersion;
    // GetProcAddress returns a generic function pointer; going through void* makes the conversion
    // to the real signature explicit. If the export is missing, the result stays empty.
    if (auto pfnGetVersion = reinterpret_cast<PFN_RtlGetVersion>(
            reinterpret_cast<void*>(GetProcAddress(hNtdll, "RtlGetVersion"))))
    {
        OSVERSIONINFOEXW version = {};
        // The size tells RtlGetVersion which form of the structure it may fill, so it has to be
        // set before the call.
        version.dwOSVersionInfoSize = sizeof(version);
        pfnGetVersion(&version);
        strVersion = FormatString("%i.%i.%i", int(version.dwMajorVersion), int(version.dwMinorVersion),
                                  int(version.dwBuildNumber));
    }
    FreeLibrary(hNtdll);
    return strVersion;
}

// The user's nation as its two-letter code; empty when the system does not say.
std::string CountryCode()
{
    const GEOID geo = GetUserGeoID(GEOCLASS_NATION);
    // With no buffer the call only reports the size needed, terminator included.
    const int iSize = GetGeoInfoA(geo, GEO_ISO2, nullptr, 0, 0);
    if (iSize <= 0)
        return std::string();
    // One zeroed byte more than asked for, so the text is terminated in any case: "US" needs 3,
    // and 4 are allocated.
    std::vector<char> text(size_t(iSize) + 1, '\0');
    if (!GetGeoInfoA(geo, GEO_ISO2, text.data(), iSize, 0))
        return std::string();
    return text.data();
}

std::string UiLanguageName()
{
    const LANGID language = GetUserDefaultUILanguage();
    // This id gives an empty name without a lookup, so InitAnalytics sends no os_language.
    if (language == 0x1400)
        return std::string();
    const LCID locale = MAKELCID(language, SORT_DEFAULT);
    const int iSize = GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, nullptr, 0);
    if (iSize <= 0)
        return std::string();
    std::vector<char> text(size_t(iSize) + 1, '\0');
    if (!GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, text.data(), iSize))
        return std::string();
    return text.data();
}
} // namespace

void CD3DApplication::InitAnalytics()
{
    const std::string strBuildHash = GetBuildHash();
    const std::string strAppName = Underscored(GetAppName());
    const ClientGuidResult guid = GetClientGuid();
    // Leaving here assigns no analytics object, and UpdateSessionCount has not been called yet, so
    // this start is not counted as a session.
    if (guid.strClientId.empty())
    {
        g_log.Printf("Analytics: no client id could be read or stored\n");
        return;
    }
    m_pAnalytics = std::make_shared<GoogleAnalytics4>(guid.strClientId, UpdateSessionCount(), guid.bFirstVisit);
    m_pAnalytics->SetAppName(strAppName);
    // Only the part of the build hash after its last underscore goes into the version: version
    // "1.2" with hash "main_ab12" gives "1.2.ab12". A hash without an underscore is used whole.
    const size_t nUnderscore = strBuildHash.rfind('_');
    m_pAnalytics->SetAppVersion(GetAppVersion() + "." +
                                (nUnderscore == std::string::npos ? strBuildHash : strBuildHash.substr(nUnderscore + 1)));
    m_pAnalytics->SetScreenResolution(
        FormatString("%ux%u", unsigned(m_PresentParams.BackBufferWidth), unsigned(m_PresentParams.BackBufferHeight)));
    const std::string strLanguage = GetLanguageCode();
    m_pAnalytics->SetUserLanguage(strLanguage);
    m_pAnalytics->SetUserProperty("language", strLanguage);
    const std::string strOsVersion = RealVersionNumbers();
    if (!strOsVersion.empty())
        m_pAnalytics->SetUserProperty("os_version", strOsVersion);
    m_pAnalytics->SetUserProperty("is_wallpaper", m_bWallpaperMode ? "True" : "False");
    m_pAnalytics->SetUserProperty("screen_count", FormatString("%u", unsigned(m_nMonitorCount)));
    // Both limits matter: screen_count above reports the full count, but the array holds no more
    // than MaxMonitors entries.
    for (DWORD i = 0; i < m_nMonitorCount && i < MaxMonitors; ++i)
    {
        if (!m_Monitors[i].hMonitor)
            continue;
        const RECT& rc = m_Monitors[i].rcMonitor;
        // Names follow the array index, not the number of monitors sent: index 0 is "screen_size",
        // index 2 is "screen_size3" even if index 1 was skipped.
        const std::string strName = i == 0 ? std::string("screen_size") : FormatString("screen_size%i", int(i + 1));
        m_pAnalytics->SetUserProperty(strName, FormatString("%ix%i", int(rc.right - rc.left), int(rc.bottom - rc.top)));
    }
    const std::string strCountry = CountryCode();
    if (!strCountry.empty())
        m_pAnalytics->SetUserProperty("country", strCountry);
    const std::string strUiLanguage = UiLanguageName();
    if (!strUiLanguage.empty())
        m_pAnalytics->SetUserProperty("os_language", strUiLanguage);
    m_strScreenName = strAppName + "/" + (m_bWallpaperMode ? "Wallpaper" : "Screensaver");
    // The timer counts in seconds and the hit takes whole milliseconds: 2.5 becomes 2500.
    m_pAnalytics->SendTiming(int(m_pAppTimer->GetTime() * 1000.0));
    m_pAnalytics->SendScreenView(m_strScreenName);
    m_fLastAnalyticsHit = float(m_pAppTimer->GetTime());
}

void CD3DApplication::SendAnalyticsKeepAlive()
{
    if (!m_pAnalytics || !m_pAppTimer)
        return;
    const double dSince = m_pAppTimer->GetTime() - double(m_fLastAnalyticsHit);
    if (dSince <= c_dKeepAliveSeconds)
        return;
    // An idle time of 400 s sends the event and 2000 s the screen view; exactly 300 s has already
    // returned above.
    if (dSince > c_dScreenViewSeconds)
        m_pAnalytics->SendScreenView(m_strScreenName);
    else
        m_pAnalytics->SendNamedEvent("supportSession");
    // Both kinds of hit restart the wait, so the next one is more than 300 s away.
    m_fLastAnalyticsHit = float(m_pAppTimer->GetTime());
}
