// The usage-analytics client of both programs: one measurement-protocol hit per event, an HTTPS
// POST to "/g/collect?" with the whole hit in the query and an empty body, sent through the
// asynchronous HttpClient so that no event waits for the server. Owner's thread only; the owner
// holds one client in a shared pointer for its whole run.
#pragma once

#include <windows.h>

#include <map>
#include <string>

class HttpClient;

// Percent-encoding of one query value: letters, digits, "-", ".", "_" and "~" are kept, every
// other byte becomes "%XX" (upper-case hexadecimal).
std::string UrlEscape(const std::string& strText);
// True when the text is not empty and all decimal digits.
bool IsNumeric(const std::string& strText);

class GoogleAnalytics4
{
public:
    // The measurement id, collection server and Origin host are settings under the maker key,
    // read here. The session id is drawn from the system's random generator.
    GoogleAnalytics4(const std::string& strClientId, int nSessionCount, bool bFirstVisit);
    // Sends "end"; the transport is never destroyed (its handles live until the process ends).
    virtual ~GoogleAnalytics4();

    void SendEvent(const std::string& strName, std::map<std::string, std::string> parameters);
    void SendNamedEvent(const std::string& strName);
    void SendScreenView(const std::string& strScreen);
    void SendTiming(int nMilliseconds);

    void SetUserProperty(const std::string& strName, const std::string& strValue);
    void SetAppName(const std::string& strName);
    void SetAppVersion(const std::string& strVersion);
    // Appended to the base query unescaped, again at every call.
    void SetScreenResolution(const std::string& strText);
    void SetUserLanguage(const std::string& strText);

    std::string GetUserAgent() const;
    void UpdateHeaders();

    int GetSessionId() const { return m_nSessionId; }

private:
    HttpClient* m_pTransport;
    std::string m_strClientId;
    std::string m_strBaseQuery;
    std::string m_strScreenResolution;
    std::string m_strUserLanguage;
    std::string m_strAppVersion;
    std::string m_strAppName;
    DWORD m_dwLastHitTime;
    std::string m_strLastPageLocation;
    int m_nSessionCount;
    int m_nSessionId;
    int m_nHitNumber = 0;
    bool m_bFirstVisit;
    std::map<std::string, std::string> m_UserProperties;
};
