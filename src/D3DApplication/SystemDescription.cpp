/*
 * Gathers facts about the machine and writes them to the log as text. The Windows name is made in
 * two steps: BuildWindowsVersionText fills a TWindowsVersionQuery from the system, and
 * FormatWindowsVersionText turns that record into words in a fixed buffer, growing it piece by
 * piece through Append. The processor is handled the same way, with ReadProcessorId running cpuid
 * and DescribeProcessor working from the record alone. LogSystemDescription drives both and adds
 * the clock speed, user rights and screensaver settings.
 */
#include "Engine/SystemDescription.h"

#include "Engine/ExtraUtils.h"
#include "Engine/Log.h"
#include "Engine/Timer.h"
#include "Engine/WinUtils.h"

#include <cpuid.h>
#include <powrprof.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace
{
// Every append is bounded by the buffer: a text that does not fit is cut, never overrun.
void Append(char (&szText)[WindowsVersionTextSize], const char* szMore)
{
    const size_t nUsed = strnlen(szText, WindowsVersionTextSize - 1);
    // One place is kept for the terminator. A 10-byte buffer holding 7 characters has room for 2
    // more, so 9 characters and the '\0' fill it exactly; a full buffer gives 0 and the copy does
    // nothing.
    const size_t nRoom = WindowsVersionTextSize - 1 - nUsed;
    const size_t nMore = std::min(std::strlen(szMore), nRoom);
    std::memcpy(szText + nUsed, szMore, nMore);
    szText[nUsed + nMore] = '\0';
}

// Pairs a product type number, as GetProductInfo reports it, with the words added to the Windows
// name.
struct TEdition
{
    DWORD dwType;
    const char* szName;
};

// Used for major version 10 only. The two tables stay apart because one number can need different
// words: 48 is "Pro" here and "Professional" in g_windows6Editions.
const TEdition g_windows10Editions[] = {
    {4, "Enterprise"},
    {27, "Enterprise N"},
    {48, "Pro"},
    {49, "Pro N"},
    {70, "Enterprise E"},
    {72, "Enterprise Evaluation "},
    {84, "Enterprise N Evaluation "},
    {98, "Home N"},
    {99, "Home China"},
    {100, "Home Single Language"},
    {101, "Home"},
    {121, "Education"},
    {122, "Education N"},
    {123, "IoT Core"},
    {125, "Enterprise 2015 LTSB "},
    {126, "Enterprise 2015 LTSB N"},
    {129, "Enterprise 2015 LTSB Evaluation"},
    {130, "nterprise 2015 LTSB N Evaluation"},
    {161, "Pro for Workstations"},
    {162, "Pro for Workstations N"},
};

const TEdition g_windows6Editions[] = {
    {1, "Ultimate Edition"},
    {2, "Home Basic Edition"},
    {3, "Home Premium Edition"},
    {4, "Enterprise Edition"},
    {10, "Enterprise Edition"},
    {6, "Business Edition"},
    {7, "Standard Edition"},
    {8, "Datacenter Edition"},
    {9, "Small Business Server"},
    {11, "Starter Edition"},
    {12, "Datacenter Edition (core installation)"},
    {13, "Standard Edition (core installation)"},
    {14, "Enterprise Edition (core installation)"},
    {15, "Enterprise Edition for Itanium-based Systems"},
    {17, "Web Server Edition"},
    {18, "Cluster Server Edition"},
    {25, "Small Business Server Premium Edition"},
    {48, "Professional"},
};

// Appends the name of the first entry with a matching number. A number that is not in the table,
// such as the 0 that QueryProductType gives on failure, leaves the text as it was.
template <size_t N>
void AppendEdition(char (&szText)[WindowsVersionTextSize], const TEdition (&editions)[N], DWORD dwType)
{
    for (const TEdition& edition : editions)
        if (edition.dwType == dwType)
        {
            Append(szText, edition.szName);
            return;
        }
}

// Covers major version 5, split by the minor number. The suite mask can carry several bits at
// once, so the tests run in order and the first match wins: with both the datacenter and
// enterprise bits set, the text says Datacenter.
void AppendWindows5(char (&szText)[WindowsVersionTextSize], const TWindowsVersionQuery& query)
{
    const OSVERSIONINFOEXA& v = query.version;
    const bool bWorkstation = v.wProductType == VER_NT_WORKSTATION;
    const WORD wSuite = v.wSuiteMask;
    if (v.dwMinorVersion == 2)
    {
        if (query.iServerR2)
            Append(szText, "Windows Server 2003 R2, ");
        else if (wSuite & VER_SUITE_STORAGE_SERVER)
            Append(szText, "Windows Storage Server 2003");
        else if (wSuite & VER_SUITE_WH_SERVER)
            Append(szText, "Windows Home Server");
        else if (bWorkstation && query.wArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
            Append(szText, "Windows XP Professional x64 Edition");
        else
            Append(szText, "Windows Server 2003, ");
        // The rest of this branch names server editions, so a workstation stops here.
        if (bWorkstation)
            return;
        // An Itanium system with neither suite bit gets no edition words, while the other two
        // branches end in a standard edition.
        if (query.wArchitecture == PROCESSOR_ARCHITECTURE_IA64)
        {
            if (wSuite & VER_SUITE_DATACENTER)
                Append(szText, "Datacenter Edition for Itanium-based Systems");
            else if (wSuite & VER_SUITE_ENTERPRISE)
                Append(szText, "Enterprise Edition for Itanium-based Systems");
        }
        else if (query.wArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
        {
            if (wSuite & VER_SUITE_DATACENTER)
                Append(szText, "Datacenter x64 Edition");
            else if (wSuite & VER_SUITE_ENTERPRISE)
                Append(szText, "Enterprise x64 Edition");
            else
                Append(szText, "Standard x64 Edition");
        }
        else if (wSuite & VER_SUITE_COMPUTE_SERVER)
            Append(szText, "Compute Cluster Edition");
        else if (wSuite & VER_SUITE_DATACENTER)
            Append(szText, "Datacenter Edition");
        else if (wSuite & VER_SUITE_ENTERPRISE)
            Append(szText, "Enterprise Edition");
        else if (wSuite & VER_SUITE_BLADE)
            Append(szText, "Web Edition");
        else
            Append(szText, "Standard Edition");
    }
    else if (v.dwMinorVersion == 1)
    {
        Append(szText, "Windows XP ");
        // Only the personal suite bit marks the Home Edition; without it the text says
        // Professional.
        Append(szText, (wSuite & VER_SUITE_PERSONAL) ? "Home Edition" : "Professional");
    }
    else if (v.dwMinorVersion == 0)
    {
        Append(szText, "Windows 2000 ");
        if (bWorkstation)
            Append(szText, "Professional");
        else if (wSuite & VER_SUITE_DATACENTER)
            Append(szText, "Datacenter Server");
        else if (wSuite & VER_SUITE_ENTERPRISE)
            Append(szText, "Advanced Server");
        else
            Append(szText, "Server");
    }
}

// Picks the base name from the minor version and the workstation flag, then adds the edition. A
// minor version above 3 adds no base name, but the edition is still looked up.
void AppendWindows6(char (&szText)[WindowsVersionTextSize], const TWindowsVersionQuery& query)
{
    const OSVERSIONINFOEXA& v = query.version;
    const bool bWorkstation = v.wProductType == VER_NT_WORKSTATION;
    switch (v.dwMinorVersion)
    {
    case 0:
        Append(szText, bWorkstation ? "Windows Vista " : "Windows Server 2008 ");
        break;
    case 1:
        Append(szText, bWorkstation ? "Windows 7 " : "Windows Server 2008 R2 ");
        break;
    case 2:
        Append(szText, bWorkstation ? "Windows 8 " : "Windows Server 2008 R2 ");
        break;
    case 3:
        Append(szText, bWorkstation ? "Windows 8.1 " : "Windows Server 2012 R2 ");
        break;
    default:
        break;
    }
    AppendEdition(szText, g_windows6Editions, query.dwProductType);
}

void AppendWindows10(char (&szText)[WindowsVersionTextSize], const TWindowsVersionQuery& query)
{
    const OSVERSIONINFOEXA& v = query.version;
    if (v.dwMinorVersion == 0)
    {
        // Windows 11 still reports version 10.0, so only the build number tells the two apart:
        // 19045 gives "Windows 10 " and 22000 gives "Windows 11 ".
        if (v.wProductType != VER_NT_WORKSTATION)
            Append(szText, "Windows Server 2016 ");
        else
            Append(szText, v.dwBuildNumber < 22000 ? "Windows 10 " : "Windows 11 ");
    }
    AppendEdition(szText, g_windows10Editions, query.dwProductType);
}

// In a 32-bit program on 64-bit Windows, GetSystemInfo describes the emulated 32-bit processor,
// while GetNativeSystemInfo gives the real one. The function is looked up at run time, so a system
// that lacks it falls back to GetSystemInfo.
void GetNativeInfo(SYSTEM_INFO& info)
{
    typedef void(WINAPI * PFN_GetNativeSystemInfo)(SYSTEM_INFO*);
    PFN_GetNativeSystemInfo pfnNative = nullptr;
    if (HMODULE hKernel = GetModuleHandleA("kernel32.dll"))
        pfnNative = reinterpret_cast<PFN_GetNativeSystemInfo>(
            reinterpret_cast<void*>(GetProcAddress(hKernel, "GetNativeSystemInfo")));
    if (pfnNative)
        pfnNative(&info);
    else
        GetSystemInfo(&info);
}

// GetProductInfo first came with Windows Vista; linking to it directly would keep the program from
// starting on older systems. A missing export or a failed call both give 0, a number neither
// edition table holds. The module handle adds no reference, so nothing has to be freed.
DWORD QueryProductType(DWORD dwMajor, DWORD dwMinor)
{
    typedef BOOL(WINAPI * PFN_GetProductInfo)(DWORD, DWORD, DWORD, DWORD, DWORD*);
    HMODULE hKernel = GetModuleHandleA("kernel32.dll");
    auto pfnProductInfo = hKernel ? reinterpret_cast<PFN_GetProductInfo>(
                                        reinterpret_cast<void*>(GetProcAddress(hKernel, "GetProductInfo")))
                                  : nullptr;
    DWORD dwType = 0;
    if (!pfnProductInfo || !pfnProductInfo(dwMajor, dwMinor, 0, 0, &dwType))
        return 0;
    return dwType;
}

// The brand text is padded with blanks (and some processors lead with them too; those stay).
void TrimTrailingBlanks(char* szText)
{
    size_t nLength = std::strlen(szText);
    // The length is tested first, so a text made only of blanks ends up empty and nothing before
    // its start is read.
    while (nLength > 0 && szText[nLength - 1] == ' ')
        szText[--nLength] = '\0';
}

// Asks the system for one power record per processor and logs each. Any nonzero status leads
// instead to a single speed from MeasureCpuSpeed, logged along with that status.
void LogProcessorClock(unsigned uProcessors)
{
    // The system fills an array of these, so the order and size of the fields must match its own
    // record: six 4-byte ULONGs make 24 bytes. Any change here would shift the values read for
    // each later core.
    struct TProcessorPowerInformation
    {
        ULONG Number;
        ULONG MaxMhz;
        ULONG CurrentMhz;
        ULONG MhzLimit;
        ULONG MaxIdleState;
        ULONG CurrentIdleState;
    };
    static_assert(sizeof(TProcessorPowerInformation) == 24, "the system's record is 24 bytes");
    std::vector<TProcessorPowerInformation> records;
    try
    {
        // A count of 0 still yields one record, so the call below gets a real buffer.
        records.resize(uProcessors ? uProcessors : 1);
    }
    catch (const std::bad_alloc&)
    {
        // Without memory for the records the clock lines are left out, and the rest of the
        // description still goes to the log.
        return;
    }
    // The buffer must hold the records of all processors, or the call fails; 8 processors need 192
    // bytes.
    const ULONG uBytes = ULONG(records.size() * sizeof(TProcessorPowerInformation));
    const LONG lStatus = CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), uBytes);
    if (lStatus == 0)
    {
        for (size_t i = 0; i < records.size(); ++i)
            g_log.Printf(" core %i frequency: current %u Mhz, maximum %u Mhz\n", int(i), unsigned(records[i].CurrentMhz),
                         unsigned(records[i].MaxMhz));
        return;
    }
    const unsigned uMeasured = MeasureCpuSpeed();
    g_log.Printf("CallNtPowerInformation call failed (error: %x).\n", unsigned(lStatus));
    g_log.Printf("CPU ~ %i Mhz.\n", int(uMeasured));
}
} // namespace

// Returns false with an empty text when the version is unknown, not of the NT family, or 4 and
// below. Otherwise the parts follow in a fixed order: name, edition, service pack, build, word
// size. A 10.0 workstation with build 19045, product type 48 and an AMD64 processor gives
// "Microsoft Windows 10 Pro (build 19045), 64-bit".
bool FormatWindowsVersionText(const TWindowsVersionQuery& query, char (&szText)[WindowsVersionTextSize])
{
    // Append finds its place by measuring the text already there, so the buffer has to start as an
    // empty string.
    szText[0] = '\0';
    const OSVERSIONINFOEXA& v = query.version;
    if (!query.bVersionKnown || v.dwPlatformId != VER_PLATFORM_WIN32_NT || v.dwMajorVersion <= 4)
        return false;
    Append(szText, "Microsoft ");
    if (v.dwMajorVersion == 10)
        AppendWindows10(szText, query);
    else if (v.dwMajorVersion == 6)
        AppendWindows6(szText, query);
    else if (v.dwMajorVersion == 5)
        AppendWindows5(szText, query);
    // One byte longer than the field and zeroed, so the copy is terminated even if the field is
    // filled to its last character.
    char szServicePack[sizeof(v.szCSDVersion) + 1] = {};
    std::memcpy(szServicePack, v.szCSDVersion, sizeof(v.szCSDVersion));
    if (szServicePack[0])
    {
        Append(szText, " ");
        Append(szText, szServicePack);
    }
    Append(szText, FormatString(" (build %d)", int(v.dwBuildNumber)).c_str());
    // Word size is added from version 6 on, for the two listed architectures; any other adds
    // nothing.
    if (v.dwMajorVersion >= 6)
    {
        if (query.wArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
            Append(szText, ", 64-bit");
        else if (query.wArchitecture == PROCESSOR_ARCHITECTURE_INTEL)
            Append(szText, ", 32-bit");
    }
    return true;
}

bool BuildWindowsVersionText(char (&szText)[WindowsVersionTextSize])
{
    TWindowsVersionQuery query;
    std::memset(&query.version, 0, sizeof(query.version));
    // GetVersionExA goes by this size to tell the extended record from the short one. The product
    // type and suite mask, which the formatting relies on, exist only in the extended one.
    query.version.dwOSVersionInfoSize = sizeof(query.version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // From Windows 8.1 on, this call reports no more than the program's manifest declares support
    // for, so the number can be lower than the one GetRealOsVersion finds.
    query.bVersionKnown = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&query.version)) != FALSE;
#pragma GCC diagnostic pop
    SYSTEM_INFO info = {};
    GetNativeInfo(info);
    query.wArchitecture = info.wProcessorArchitecture;
    // Only the formatting for versions 6 and 10 looks at the product type, so other versions skip
    // the query.
    if (query.bVersionKnown && (query.version.dwMajorVersion == 6 || query.version.dwMajorVersion == 10))
        query.dwProductType = QueryProductType(query.version.dwMajorVersion, query.version.dwMinorVersion);
    query.iServerR2 = GetSystemMetrics(SM_SERVERR2);
    return FormatWindowsVersionText(query, szText);
}

std::string GetWindowsVersionText()
{
    char szText[WindowsVersionTextSize] = {};
    if (!BuildWindowsVersionText(szText))
        return "Unsupported Windows version";
    return szText;
}

// The highest supported leaf is read before any further leaf of its range, since cpuid gives no
// useful answer beyond it. Both limits are stored so that DescribeProcessor can tell which fields
// were filled.
TProcessorId ReadProcessorId()
{
    TProcessorId id;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    id.uMaxBasicLeaf = a;
    // The vendor name comes in the order EBX, EDX, ECX, not in register order: "Genu", "ineI",
    // "ntel".
    std::memcpy(id.szVendor, &b, 4);
    std::memcpy(id.szVendor + 4, &d, 4);
    std::memcpy(id.szVendor + 8, &c, 4);
    if (id.uMaxBasicLeaf >= 1)
    {
        __cpuid(1, a, b, c, d);
        id.uLeaf1Ecx = c;
        id.uLeaf1Edx = d;
    }
    __cpuid(0x80000000u, a, b, c, d);
    id.uMaxExtendedLeaf = a;
    if (id.uMaxExtendedLeaf >= 0x80000001u)
    {
        __cpuid(0x80000001u, a, b, c, d);
        id.uExtendedLeaf1Edx = d;
    }
    if (id.uMaxExtendedLeaf >= 0x80000004u)
    {
        // Three leaves of 16 bytes each land at offsets 0, 16 and 32 and make up the 48-byte brand
        // text.
        for (unsigned i = 0; i < 3; ++i)
        {
            unsigned regs[4] = {};
            __cpuid(0x80000002u + i, regs[0], regs[1], regs[2], regs[3]);
            std::memcpy(id.szBrand + 16 * i, regs, 16);
        }
    }
    return id;
}

std::vector<std::string> DescribeProcessor(const TProcessorId& id)
{
    // The twelve vendor bytes may all be in use, so the length is capped rather than trusting a
    // terminator to be there.
    const std::string strVendor(id.szVendor, strnlen(id.szVendor, 12));
    const bool bAmd = strVendor == "AuthenticAMD";
    const bool bIntel = strVendor == "GenuineIntel";
    std::vector<std::string> lines;
    if (id.uMaxExtendedLeaf >= 0x80000004u)
    {
        // The 49th byte ends a brand text that uses all 48 characters.
        char szBrand[49] = {};
        std::memcpy(szBrand, id.szBrand, 48);
        TrimTrailingBlanks(szBrand);
        lines.push_back(FormatString("CPU: %s (%s)\n", szBrand, strVendor.c_str()));
    }
    else
        lines.push_back(FormatString("CPU: %s\n", strVendor.c_str()));

    std::string strFeatures;
    // Adds the word when its bit is set. Each word carries its own trailing blank, so they join
    // without separators: a register value of 0x06000000 has bits 25 and 26 and gives "SSE SSE2 ".
    auto add = [&strFeatures](unsigned uRegister, unsigned uBit, const char* szWord) {
        if (uRegister & (1u << uBit))
            strFeatures += szWord;
    };
    if (id.uMaxBasicLeaf >= 1)
    {
        add(id.uLeaf1Edx, 0, "FPU ");
        add(id.uLeaf1Edx, 23, "MMX ");
        add(id.uLeaf1Edx, 25, "SSE ");
        add(id.uLeaf1Edx, 26, "SSE2 ");
        add(id.uLeaf1Ecx, 0, "SSE3 ");
        if (bIntel)
        {
            add(id.uLeaf1Ecx, 9, "SSSE3 ");
            add(id.uLeaf1Ecx, 7, "EST ");
        }
        add(id.uLeaf1Edx, 28, "HTT ");
    }
    // These bits are looked at for AMD only, and only if the leaf was read at all.
    if (bAmd && id.uMaxExtendedLeaf >= 0x80000001u)
    {
        add(id.uExtendedLeaf1Edx, 31, "3DNow! ");
        add(id.uExtendedLeaf1Edx, 30, "Ex3DNow! ");
        add(id.uExtendedLeaf1Edx, 22, "MmxExt ");
    }
    if (!strFeatures.empty())
        lines.push_back(FormatString(" features: %s\n", strFeatures.c_str()));
    return lines;
}

// Asks ntdll directly, whose answer does not depend on the program's manifest. If the library or
// the function cannot be found, it returns false and leaves *pVersion untouched.
bool GetRealOsVersion(OSVERSIONINFOA* pVersion)
{
    typedef LONG(WINAPI * PFN_RtlGetVersion)(OSVERSIONINFOEXW*);
    HMODULE hNtdll = LoadLibraryA("ntdll.dll");
    if (!hNtdll)
        return false;
    auto pfnGetVersion =
        reinterpret_cast<PFN_RtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(hNtdll, "RtlGetVersion")));
    if (!pfnGetVersion)
    {
        FreeLibrary(hNtdll);
        return false;
    }
    OSVERSIONINFOEXW real = {};
    real.dwOSVersionInfoSize = sizeof(real);
    pfnGetVersion(&real);
    // Clears just the short record the caller passed, although the size stored next names the
    // longer one; nothing past the short record is written.
    std::memset(pVersion, 0, sizeof(*pVersion));
    // The size the extended record would carry, as callers of this function have always seen it.
    pVersion->dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    pVersion->dwMajorVersion = real.dwMajorVersion;
    pVersion->dwMinorVersion = real.dwMinorVersion;
    pVersion->dwBuildNumber = real.dwBuildNumber;
    pVersion->dwPlatformId = real.dwPlatformId;
    // The loop stops one short of the end and relies on the clearing above for the terminator.
    // Each wide character keeps only its low byte.
    for (size_t i = 0; i + 1 < sizeof(pVersion->szCSDVersion) && real.szCSDVersion[i]; ++i)
        pVersion->szCSDVersion[i] = char(real.szCSDVersion[i] & 0xFF);
    FreeLibrary(hNtdll);
    return true;
}

// Folds the version into one number: 6.0 gives 600 and fails, 6.1 gives 601 and passes, 10.0 gives
// 1000. A failed query counts as an older system.
bool IsWindows7OrLater()
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           version.dwMajorVersion * 100 + version.dwMinorVersion > 600;
#pragma GCC diagnostic pop
}

// Uses the native information, so a 32-bit program on 64-bit Windows also gets true. Only AMD64
// counts.
bool Is64BitWindows()
{
    SYSTEM_INFO info = {};
    GetNativeInfo(info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

void LogSystemDescription()
{
    SYSTEMTIME now = {};
    GetTimerLocalTime(&now);
    // The lone number between date and time is the day of the week, with 0 for Sunday.
    g_log.Printf("Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", unsigned(now.wDay), unsigned(now.wMonth),
                 unsigned(now.wYear), unsigned(now.wDayOfWeek), unsigned(now.wHour), unsigned(now.wMinute),
                 unsigned(now.wSecond));
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    // Lines go through "%s" because text from the processor must not be read as a format string.
    for (const std::string& strLine : DescribeProcessor(ReadProcessorId()))
        g_log.Printf("%s", strLine.c_str());
    LogProcessorClock(unsigned(info.dwNumberOfProcessors));
    g_log.Printf("%s\n", GetWindowsVersionText().c_str());
    g_log.Printf("User has administrative rights: %s\n", IsUserAdmin() ? "yes" : "no");
    BOOL bActive = FALSE;
    // A setting that cannot be read gets no line, so a missing line differs from "no".
    if (SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &bActive, 0))
        g_log.Printf("Screensaver active: %s\n", bActive ? "yes" : "no");
    int iTimeout = 0;
    if (SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &iTimeout, 0))
        g_log.Printf("Screensaver timeout: %i\n", iTimeout);
}
