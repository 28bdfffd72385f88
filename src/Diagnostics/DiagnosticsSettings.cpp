/*
 * Looks up each diagnostics destination in the registry and falls back to a built-in default, and
 * cuts "host:port" text into its parts. Nothing is cached here, so a changed value counts from the
 * next call.
 */
#include "Diagnostics/DiagnosticsSettings.h"

#include "Engine/WinUtils.h"

#include <cstdlib>

namespace DiagnosticsSettings
{
const char* const MakerKey = "Software\\Quorvantis";

std::string Read(const char* szName, const char* szDefault)
{
    std::string strValue;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, MakerKey, szName, strValue, true)) || strValue.empty())
        return szDefault;
    return strValue;
}

std::string MeasurementId() { return Read("AnalyticsMeasurementId", "G-0000000000"); }
std::string AnalyticsServer() { return Read("AnalyticsServer", "https://collect.quorvantis.invalid"); }
std::string OriginHost() { return Read("AnalyticsOrigin", "www.quorvantis.invalid"); }
std::string SupportMailbox() { return Read("CrashReportMailbox", "support@quorvantis.invalid"); }
std::string MailExchanger() { return Read("CrashReportMailServer", "mail.quorvantis.invalid:25"); }
std::string SenderDomain() { return Read("CrashReportSenderDomain", "quorvantis.invalid"); }
std::string SenderWord() { return Read("CrashReportSenderWord", "Marivelo"); }
std::string MailCaFile() { return Read("CrashReportCAFile", ""); }

void SplitHostPort(const std::string& strText, std::string& strHost, unsigned& nPort)
{
    // Zeroed first, so each early return below reports that no usable port was given.
    nPort = 0;
    size_t nColon = strText.rfind(':');
    if (nColon == std::string::npos)
    {
        strHost = strText;
        return;
    }
    strHost = strText.substr(0, nColon);
    std::string strPort = strText.substr(nColon + 1);
    // At most five digits pass, so strtoul cannot overflow. "mail:2525" gives 2525; "mail:70000"
    // passes here but fails the range check, leaving host "mail" and port 0.
    if (strPort.empty() || strPort.size() > 5 || strPort.find_first_not_of("0123456789") != std::string::npos)
        return;
    unsigned long nValue = std::strtoul(strPort.c_str(), nullptr, 10);
    if (nValue >= 1 && nValue <= 65535)
        nPort = static_cast<unsigned>(nValue);
}
}
