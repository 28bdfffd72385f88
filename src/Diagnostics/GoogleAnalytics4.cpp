/*
 * Turns usage events into Google Analytics 4 collect requests and posts them through an
 * HttpClient. The constructor builds the query prefix and draws the session id, the setters add
 * app and user details, and the senders all end in SendEvent. That method appends the keys of the
 * event and updates the hit counter, the first-visit flag, the last hit time and the last page, so
 * an event depends on those sent before it. A setter affects later events only. The destructor
 * sends a last "end" event.
 */
#include "Engine/GoogleAnalytics4.h"

#include "Diagnostics/DiagnosticsSettings.h"
#include "Engine/HttpClient.h"

#include <bcrypt.h>
#include <mmsystem.h>
#include <urlmon.h>

#include <cstdlib>

namespace
{
// Drawn from the system's generator: the C library's gives only 0 to 32767 under msvcrt, and the
// launcher never seeds it, so every launcher run would share one session id.
int DrawSessionId()
{
    unsigned nRandom = 0;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&nRandom), sizeof(nRandom),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        nRandom = static_cast<unsigned>(std::rand());
    // The modulus gives 0 to 1000000000 inclusive, which fits a signed int.
    return static_cast<int>(nRandom % 1000000001u);
}
}

// Keeps the unreserved URL characters and writes any other byte as % and two hex digits. The loop
// variable is unsigned, so a byte from 128 up still indexes Hex with 0 to 15: 0xE9 becomes %E9
// through Hex[14] and Hex[9].
std::string UrlEscape(const std::string& strText)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string strOut;
    for (unsigned char c : strText)
    {
        bool bKeep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (bKeep)
            strOut += static_cast<char>(c);
        else
        {
            strOut += '%';
            strOut += Hex[c >> 4];
            strOut += Hex[c & 15];
        }
    }
    return strOut;
}

// Digits only: "250" counts as a number, while "-5", "1.5" and an empty string count as text.
// SendEvent picks its key prefixes by this.
bool IsNumeric(const std::string& strText)
{
    return !strText.empty() && strText.find_first_not_of("0123456789") == std::string::npos;
}

GoogleAnalytics4::GoogleAnalytics4(const std::string& strClientId, int nSessionCount, bool bFirstVisit)
    : m_pTransport(nullptr), m_strClientId(strClientId), m_strAppName("undefined"), m_dwLastHitTime(0),
      m_nSessionCount(nSessionCount), m_nSessionId(0), m_bFirstVisit(bFirstVisit)
{
    m_pTransport = new HttpClient(GetUserAgent());
    m_strBaseQuery = "v=2&tid=" + DiagnosticsSettings::MeasurementId() + "&cid=" + m_strClientId + "&seg=1";
    m_nSessionId = DrawSessionId();
    m_dwLastHitTime = timeGetTime();
}

GoogleAnalytics4::~GoogleAnalytics4()
{
    SendNamedEvent("end");
    // m_pTransport stays: its requests finish in the background while the process ends.
}

std::string GoogleAnalytics4::GetUserAgent() const
{
    char szAgent[1024];
    DWORD nSize = sizeof(szAgent);
    if (SUCCEEDED(ObtainUserAgentString(0, szAgent, &nSize)))
    {
        szAgent[sizeof(szAgent) - 1] = 0;
        return szAgent;
    }
    return m_strAppName + "/" + m_strAppVersion;
}

void GoogleAnalytics4::UpdateHeaders()
{
    std::string strHeaders = "User-Agent: " + GetUserAgent() + "\n";
    strHeaders += "Content-Length: 0\n";
    strHeaders += "Content-Type: text/plain; charset=utf-8\n";
    strHeaders += "Origin: https://" + DiagnosticsSettings::OriginHost() + "\n";
    strHeaders += "sec-fetch-site: cross-site\n";
    strHeaders += "sec-fetch-mode: no-cors\n";
    strHeaders += "sec-fetch-dest: empty\n";
    strHeaders += "Connection: close\n";
    m_pTransport->SetExtraHeaders(strHeaders.c_str());
}

// Takes the parameters by value, so the session and timing entries added here do not reach the
// caller's map.
void GoogleAnalytics4::SendEvent(const std::string& strName, std::map<std::string, std::string> parameters)
{
    std::string strQuery = m_strBaseQuery;
    DWORD dwNow = timeGetTime();
    parameters["session_id"] = std::to_string(m_nSessionId);
    // Unsigned subtraction stays right when timeGetTime wraps to 0 after about 49.7 days: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    parameters["engagement_time_msec"] = std::to_string(static_cast<unsigned>(dwNow - m_dwLastHitTime));
    m_dwLastHitTime = dwNow;

    std::map<std::string, std::string> keys;
    if (m_bFirstVisit)
    {
        keys["_fv"] = "1";
        m_bFirstVisit = false;
    }
    // While the counter is still 0 the event carries _ss and becomes hit 1; later events count up
    // from there.
    if (m_nHitNumber == 0)
    {
        keys["_ss"] = "1";
        m_nHitNumber = 1;
    }
    else
    {
        ++m_nHitNumber;
    }
    keys["sct"] = std::to_string(m_nSessionCount);
    keys["_s"] = std::to_string(m_nHitNumber);
    keys["_p"] = std::to_string(static_cast<unsigned>(std::rand()) % 2147483648u);
    keys["en"] = strName;

    // A page view's location is stored before dl and dt are filled below, so the view itself and
    // the events after it carry it.
    if (strName == "page_view")
    {
        auto it = parameters.find("page_location");
        if (it != parameters.end())
            m_strLastPageLocation = it->second;
    }
    else
    {
        // A parameter "value" of "250" becomes epn.value=250, and one of "fast" becomes
        // ep.value=fast.
        for (const auto& parameter : parameters)
        {
            if (parameter.first == "engagement_time_msec")
                keys["_et"] = parameter.second;
            else if (parameter.first == "session_id")
                keys["sid"] = parameter.second;
            else if (parameter.first == "debug_mode")
                keys["_dbg"] = "1";
            else
                keys[(IsNumeric(parameter.second) ? "epn." : "ep.") + parameter.first] = parameter.second;
        }
    }
    if (!m_strLastPageLocation.empty())
    {
        keys["dl"] = m_strLastPageLocation;
        keys["dt"] = m_strLastPageLocation;
    }
    for (const auto& property : m_UserProperties)
        keys[(IsNumeric(property.second) ? "upn." : "up.") + property.first] = property.second;

    for (const auto& key : keys)
        strQuery += "&" + key.first + "=" + UrlEscape(key.second);
    m_pTransport->SendRequest("POST", ("/g/collect?" + strQuery).c_str(), nullptr, "Application");
}

// The page view sent for "supportSession" has no location, so the remembered page stays as it was.
void GoogleAnalytics4::SendNamedEvent(const std::string& strName)
{
    if (strName == "supportSession")
        SendEvent("page_view", {});
    else
        SendEvent(strName, {});
}

// The page view goes first, so that the ScreenView event after it already carries the new
// location.
void GoogleAnalytics4::SendScreenView(const std::string& strScreen)
{
    std::map<std::string, std::string> parameters = {{"page_location", strScreen}, {"page_title", strScreen}};
    SendEvent("page_view", parameters);
    SendEvent("ScreenView", parameters);
}

void GoogleAnalytics4::SendTiming(int nMilliseconds)
{
    SendEvent("timing", {{"value", std::to_string(nMilliseconds)}});
}

void GoogleAnalytics4::SetUserProperty(const std::string& strName, const std::string& strValue)
{
    m_UserProperties[strName] = strValue;
}

// The fallback user agent is made of name and version, so the header text is rebuilt when either
// changes.
void GoogleAnalytics4::SetAppName(const std::string& strName)
{
    m_strAppName = strName;
    SetUserProperty("app_name", strName);
    UpdateHeaders();
}

void GoogleAnalytics4::SetAppVersion(const std::string& strVersion)
{
    m_strAppVersion = strVersion;
    SetUserProperty("app_version", strVersion);
    UpdateHeaders();
}

void GoogleAnalytics4::SetScreenResolution(const std::string& strText)
{
    m_strScreenResolution = strText;
    m_strBaseQuery += "&sr=" + strText;
}

void GoogleAnalytics4::SetUserLanguage(const std::string& strText)
{
    m_strUserLanguage = strText;
    m_strBaseQuery += "&ul=" + strText;
}
