// The description of the machine that the renderer writes into its log at start-up, so that a
// crash report or a support request carries it: local time, processor, Windows edition and build,
// administrator rights and the screensaver settings. Also a few questions about the system that
// the framework answers (64-bit Windows, Windows 7 or later, the real version). Everything here
// only reads the system and writes log lines; nothing fails loudly. Main thread, start-up.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// What the Windows version text is made of, as the system reported it.
struct TWindowsVersionQuery
{
    OSVERSIONINFOEXA version;     // GetVersionExA's answer
    bool bVersionKnown = false;   // GetVersionExA succeeded
    WORD wArchitecture = 0;       // the native processor architecture (PROCESSOR_ARCHITECTURE_*)
    DWORD dwProductType = 0;      // GetProductInfo's edition, 0 without one
    int iServerR2 = 0;            // GetSystemMetrics(SM_SERVERR2)
};

// The size of the version text's buffer; longer text is cut.
const size_t WindowsVersionTextSize = 256;

// The version text made of the queried values ("Microsoft Windows 7 ... (build 7601), 64-bit");
// false for a Windows that is too old or not of the NT family.
bool FormatWindowsVersionText(const TWindowsVersionQuery& query, char (&szText)[WindowsVersionTextSize]);
// Queries the system and formats the text.
bool BuildWindowsVersionText(char (&szText)[WindowsVersionTextSize]);
// The text, or "Unsupported Windows version".
std::string GetWindowsVersionText();

// The processor as CPUID describes it.
struct TProcessorId
{
    unsigned uMaxBasicLeaf = 0;
    char szVendor[13] = {};
    unsigned uMaxExtendedLeaf = 0;
    char szBrand[49] = {};          // leaves 0x80000002 to 0x80000004 when offered
    unsigned uLeaf1Ecx = 0, uLeaf1Edx = 0;
    unsigned uExtendedLeaf1Edx = 0; // leaf 0x80000001
};
TProcessorId ReadProcessorId();
// The "CPU: " line and, when there are features, the " features: " line, each with its "\n".
std::vector<std::string> DescribeProcessor(const TProcessorId& id);

// RtlGetVersion's answer copied into version (size 156, the service-pack text narrowed).
bool GetRealOsVersion(OSVERSIONINFOA* pVersion);
bool IsWindows7OrLater();
bool Is64BitWindows();

// The whole description, into the application log.
void LogSystemDescription();
