// The analytics identity both programs share and the small system queries of the launcher's
// settings: the machine's client id and the running session count (HKLM "Software\Quorvantis",
// 64-bit view), the stored UI language, the chosen monitor's video memory and a monitor's
// hardware id. Main thread.
#pragma once

#include <string>

struct ClientGuidResult
{
    std::string strClientId;
    bool bFirstVisit = false;   // the id was created and stored by this call
};

// A new GUID as "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X".
std::string NewClientGuidText();
// The stored "ClientGuid", or a new one stored now (first visit). An id that cannot be stored
// gives an empty id: the caller runs without analytics.
ClientGuidResult GetClientGuid();
// "SessionCount" + 1 (1 when missing, not all digits or too large for an int), stored and returned.
int UpdateSessionCount();
// "major.minor" from the registry's version numbers, else its "CurrentVersion" text, else "Unknown".
std::string GetRegistryOsVersion();
// "de", "fr", "ru" or "en" from the product's "Language" setting.
std::string ReadLanguageSetting();
// Video memory of the chosen monitor's adapter in whole MB ("CurMonitor"), 0 when unknown.
unsigned GetVideoMemoryMB();
// The second backslash-separated piece of a device id (a monitor's hardware id); "" without one.
std::wstring GetDeviceIdComponent(const std::wstring& strDeviceId);
// True when the REG_SZ "DisableAnalytics" under HKLM "Software\Quorvantis" (64-bit view) can be
// read, whatever its text ("0" included: the documented rule, and it errs towards privacy);
// false when it is missing or of another type.
bool IsAnalyticsDisabled();
