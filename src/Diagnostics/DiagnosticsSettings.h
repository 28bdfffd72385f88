// Where crash reports and usage events go. Each is a REG_SZ value under the maker key HKLM
// "Software\Quorvantis" (64-bit view), read when it is used; a missing or empty value gives the
// placeholder default, which names nothing real (".invalid").
#pragma once

#include <string>

namespace DiagnosticsSettings
{
extern const char* const MakerKey;

// The value, or strDefault when it cannot be read or is empty.
std::string Read(const char* szName, const char* szDefault);

// "G-" and ten upper-case letters or digits.
std::string MeasurementId();
// "https://host[:port]" or "http://host[:port]".
std::string AnalyticsServer();
std::string OriginHost();
std::string SupportMailbox();
// "host[:port]"; port 25 when none is given.
std::string MailExchanger();
std::string SenderDomain();
std::string SenderWord();
// A PEM file of the certificates the mail server's chain must end in; empty: the system store.
std::string MailCaFile();

// Splits "host:port" (port 0 when none is given or it is not a number from 1 to 65535).
void SplitHostPort(const std::string& strText, std::string& strHost, unsigned& nPort);
}
