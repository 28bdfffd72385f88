// The system description's texts as functions of what the system reports, the capability dump,
// the install candidates, the relaunch command and the walk that tells whether the shell started
// the program. No display needed; the live version text is Wine's prefix (6.1.7601 SP1, 64-bit).
#include "Engine/D3DApplication.h"
#include "Engine/ShellServices.h"
#include "Engine/SystemDescription.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
// One set of reported values and the text they must give. The fields matter to different systems:
// the rows for version 6 and later name the edition by dwEdition, the 5.x rows by the suite mask,
// product type and iServerR2.
struct TVersionCase
{
    DWORD dwPlatform, dwMajor, dwMinor, dwBuild;
    BYTE bProductType;
    WORD wSuite;
    DWORD dwEdition;
    WORD wArchitecture;
    int iServerR2;
    const char* szServicePack;
    const char* szExpected; // null: the version is refused
};

const WORD c_wAmd64 = PROCESSOR_ARCHITECTURE_AMD64;
const WORD c_wX86 = PROCESSOR_ARCHITECTURE_INTEL;
const BYTE c_bWorkstation = VER_NT_WORKSTATION;
const BYTE c_bServer = VER_NT_SERVER;

const TVersionCase g_versionCases[] = {
    // What Wine's prefix reports.
    {VER_PLATFORM_WIN32_NT, 6, 1, 7601, c_bWorkstation, 0, 1, c_wAmd64, 0, "Service Pack 1",
     "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit"},
    {VER_PLATFORM_WIN32_NT, 10, 0, 22000, c_bWorkstation, 0, 48, c_wAmd64, 0, "",
     "Microsoft Windows 11 Pro (build 22000), 64-bit"},
    {VER_PLATFORM_WIN32_NT, 10, 0, 19045, c_bWorkstation, 0, 101, c_wX86, 0, "",
     "Microsoft Windows 10 Home (build 19045), 32-bit"},
    {VER_PLATFORM_WIN32_NT, 10, 0, 17763, c_bServer, 0, 7, c_wAmd64, 0, "",
     "Microsoft Windows Server 2016  (build 17763), 64-bit"},
    {VER_PLATFORM_WIN32_NT, 10, 0, 19045, c_bWorkstation, 0, 130, c_wAmd64, 0, "",
     "Microsoft Windows 10 nterprise 2015 LTSB N Evaluation (build 19045), 64-bit"},
    {VER_PLATFORM_WIN32_NT, 6, 2, 9200, c_bServer, 0, 8, c_wAmd64, 0, "",
     "Microsoft Windows Server 2008 R2 Datacenter Edition (build 9200), 64-bit"},
    {VER_PLATFORM_WIN32_NT, 6, 3, 9600, c_bWorkstation, 0, 48, 6 /* IA64 */, 0, "",
     "Microsoft Windows 8.1 Professional (build 9600)"},
    {VER_PLATFORM_WIN32_NT, 6, 0, 6002, c_bWorkstation, 0, 999, c_wX86, 0, "Service Pack 2",
     "Microsoft Windows Vista  Service Pack 2 (build 6002), 32-bit"},
    {VER_PLATFORM_WIN32_NT, 5, 1, 2600, c_bWorkstation, VER_SUITE_PERSONAL, 0, c_wX86, 0, "Service Pack 3",
     "Microsoft Windows XP Home Edition Service Pack 3 (build 2600)"},
    {VER_PLATFORM_WIN32_NT, 5, 2, 3790, c_bServer, VER_SUITE_ENTERPRISE, 0, c_wAmd64, 0, "",
     "Microsoft Windows Server 2003, Enterprise x64 Edition (build 3790)"},
    {VER_PLATFORM_WIN32_NT, 5, 2, 3790, c_bServer, 0, 0, c_wX86, 1, "",
     "Microsoft Windows Server 2003 R2, Standard Edition (build 3790)"},
    {VER_PLATFORM_WIN32_NT, 5, 2, 3790, c_bWorkstation, 0, 0, c_wAmd64, 0, "",
     "Microsoft Windows XP Professional x64 Edition (build 3790)"},
    {VER_PLATFORM_WIN32_NT, 5, 0, 2195, c_bServer, VER_SUITE_DATACENTER, 0, c_wX86, 0, "",
     "Microsoft Windows 2000 Datacenter Server (build 2195)"},
    {VER_PLATFORM_WIN32_NT, 4, 0, 1381, c_bWorkstation, 0, 0, c_wX86, 0, "", nullptr},
    {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 3000, c_bWorkstation, 0, 0, c_wX86, 0, "", nullptr},
};

TEST(WindowsVersionText, IsMadeOfTheQueriedValues)
{
    for (const TVersionCase& c : g_versionCases)
    {
        TWindowsVersionQuery query;
        // Fields that no row sets must be zero, since the structure has no initial values of its
        // own.
        std::memset(&query.version, 0, sizeof(query.version));
        query.bVersionKnown = true;
        query.version.dwPlatformId = c.dwPlatform;
        query.version.dwMajorVersion = c.dwMajor;
        query.version.dwMinorVersion = c.dwMinor;
        query.version.dwBuildNumber = c.dwBuild;
        query.version.wProductType = c.bProductType;
        query.version.wSuiteMask = c.wSuite;
        std::strcpy(query.version.szCSDVersion, c.szServicePack);
        query.dwProductType = c.dwEdition;
        query.wArchitecture = c.wArchitecture;
        query.iServerR2 = c.iServerR2;
        // Starts with a known text so that the failure message below stays readable when a version
        // is refused and nothing is written.
        char szText[WindowsVersionTextSize] = "old";
        const bool bMade = FormatWindowsVersionText(query, szText);
        // Success and text are checked apart: for a refused version only the false result counts,
        // not what the buffer holds.
        EXPECT_EQ(bMade, c.szExpected != nullptr) << c.dwMajor << "." << c.dwMinor << " " << szText;
        if (c.szExpected)
        {
            EXPECT_STREQ(szText, c.szExpected);
        }
    }
}

TEST(WindowsVersionText, WineReportsWindows7ServicePack1On64Bits)
{
    const std::string strText = GetWindowsVersionText();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The edition's name after it is left open.
    EXPECT_EQ(strText.rfind("Microsoft Windows 7 ", 0), 0u) << strText;
    EXPECT_NE(strText.find(" Service Pack 1 (build 7601), 64-bit"), std::string::npos) << strText;
    EXPECT_TRUE(Is64BitWindows());
    EXPECT_TRUE(IsWindows7OrLater());
    OSVERSIONINFOA real = {};
    ASSERT_TRUE(GetRealOsVersion(&real));
    EXPECT_EQ(real.dwOSVersionInfoSize, 156u);
    // Folds the version into one number: 6 * 100 + 1 = 601 stands for 6.1.
    EXPECT_EQ(real.dwMajorVersion * 100 + real.dwMinorVersion, 601u);
    EXPECT_EQ(real.dwBuildNumber, 7601u);
    EXPECT_STREQ(real.szCSDVersion, "Service Pack 1");
}

// Builds a processor's identification as CPUID would report it, cut to the 12 vendor and 48 brand
// characters it has room for. The copies bring no terminator, so they count on the structure's
// arrays being zero beforehand.
TProcessorId MakeProcessor(const char* szVendor, const char* szBrand, unsigned uEcx, unsigned uEdx, unsigned uExtEdx)
{
    TProcessorId id;
    id.uMaxBasicLeaf = 1;
    std::memcpy(id.szVendor, szVendor, std::min<size_t>(std::strlen(szVendor), 12));
    // The brand text comes from the extended leaves up to 0x80000004. A highest leaf of 0x80000001
    // therefore means a processor without one, and the description has to make do with the vendor.
    id.uMaxExtendedLeaf = szBrand ? 0x80000004u : 0x80000001u;
    if (szBrand)
        std::memcpy(id.szBrand, szBrand, std::min<size_t>(std::strlen(szBrand), 48));
    id.uLeaf1Ecx = uEcx;
    id.uLeaf1Edx = uEdx;
    id.uExtendedLeaf1Edx = uExtEdx;
    return id;
}

TEST(ProcessorDescription, NamesTheVendorsOwnFeaturesOnlyForThatVendor)
{
    // With every bit set, a feature missing from the text can only have been left out because of
    // the vendor.
    const unsigned uAllEdx = 0xFFFFFFFFu, uAllEcx = 0xFFFFFFFFu;
    // SSSE3 and EST appear for Intel alone, the 3DNow! group and MmxExt for AMD alone, and another
    // vendor gets just the common names. Trailing blanks of the brand are dropped, and with no
    // feature bit set the second line is left out altogether. The last case sets single bits: 7 of
    // ECX for EST, 0 and 26 of EDX for FPU and SSE2.
    struct TCase
    {
        TProcessorId id;
        std::vector<std::string> lines;
    } cases[] = {
        {MakeProcessor("GenuineIntel", "Intel(R) Core(TM) i7   ", uAllEcx, uAllEdx, uAllEdx),
         {"CPU: Intel(R) Core(TM) i7 (GenuineIntel)\n", " features: FPU MMX SSE SSE2 SSE3 SSSE3 EST HTT \n"}},
        {MakeProcessor("AuthenticAMD", "AMD Athlon", uAllEcx, uAllEdx, uAllEdx),
         {"CPU: AMD Athlon (AuthenticAMD)\n", " features: FPU MMX SSE SSE2 SSE3 HTT 3DNow! Ex3DNow! MmxExt \n"}},
        {MakeProcessor("CentaurHauls", nullptr, uAllEcx, uAllEdx, uAllEdx),
         {"CPU: CentaurHauls\n", " features: FPU MMX SSE SSE2 SSE3 HTT \n"}},
        {MakeProcessor("GenuineIntel", "Old", 0, 0, 0), {"CPU: Old (GenuineIntel)\n"}},
        {MakeProcessor("GenuineIntel", "Bits", 1u << 7, (1u << 0) | (1u << 26), 0),
         {"CPU: Bits (GenuineIntel)\n", " features: FPU SSE2 EST \n"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DescribeProcessor(c.id), c.lines) << c.id.szVendor << " " << c.id.szBrand;

    // The real processor differs from machine to machine, so only the start of its first line is
    // certain.
    const std::vector<std::string> live = DescribeProcessor(ReadProcessorId());
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live[0].rfind("CPU: ", 0), 0u);
}

TEST(CapabilityDump, PrintsEachFieldInOrderWithItsForm)
{
    D3DCAPS9 caps = {};
    caps.DeviceType = D3DDEVTYPE_HAL;
    // Fields that the dump must pass over get values too, so that they are not left out merely for
    // being zero.
    caps.AdapterOrdinal = 77;
    caps.PresentationIntervals = 78;
    caps.Caps2 = 0x20000;
    caps.MaxTextureWidth = 4096;
    // A float holds ten thousand million exactly, so the fixed-point text has no rounding error in
    // its digits.
    caps.MaxVertexW = 1e10f;
    caps.GuardBandLeft = -1.5f;
    caps.GuardBandBottom = 2.25f;
    // Printed as a whole number with the fraction cut off, not rounded: 8191.9 gives 8191.
    caps.MaxPointSize = 8191.9f;
    caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps.PixelShaderVersion = D3DPS_VERSION(1, 4);
    // A negative count shows that the field is printed as signed.
    caps.PS20Caps.NumTemps = -3;
    caps.MaxPixelShader30InstructionSlots = 32768;
    CLogWatch log;
    CD3DApplication::LogCapabilities(caps);
    const std::string strText = log.GetNewText();
    const char* const expected[] = {
        "- Caps = 0\n", "- Caps2 = 131072\n", "- MaxTextureWidth = 4096\n", "- MaxVertexW = 10000000000.000000\n",
        "- GuardBand Left,Top,Right,Botton = -1.500000,0.000000,0.000000,2.250000\n", "- MaxPointSize = 8191\n",
        "- VertexShaderVersion = 3.0\n", "- PixelShaderVersion = 1.4\n", "- PS20Caps.NumTemps = -3\n",
        "- MaxPixelShader30InstructionSlots = 32768\n"};
    // Each search starts where the previous line was found, so a line printed too early counts as
    // missing.
    size_t nAt = 0;
    for (const char* szLine : expected)
    {
        const size_t nFound = strText.find(szLine, nAt);
        EXPECT_NE(nFound, std::string::npos) << szLine << " after " << nAt << " in\n" << strText;
        // After a miss the position stays where it was, and the remaining lines are still looked
        // for.
        if (nFound != std::string::npos)
            nAt = nFound;
    }
    // The adapter's entry is searched with its dash and equals sign because other fields of
    // D3DCAPS9 have AdapterOrdinal within their names.
    for (const char* szSkipped : {"DeviceType", "- AdapterOrdinal =", "PresentationIntervals", "MaxNpatch", "Reserved5"})
        EXPECT_EQ(strText.find(szSkipped), std::string::npos) << szSkipped;
}

// The module's folder comes first and the current folder last. Between them a given application
// path takes the place of both install locations, and the program files folder follows with the
// application's name below it.
TEST(InstallCandidates, AreTriedInTheirOrder)
{
    TInstallPlaces places;
    // The module's folder brings its own trailing backslash and is joined as it is. The other
    // places get one added without a look at their end, which is why the path "G:\App\" yields two
    // in a row.
    places.strModuleFolder = "C:\\Prog\\";
    places.strInstallLocation = "D:\\Setup";
    places.strCombinedInstallLocation = "E:\\Both";
    places.strProgramFiles = "C:\\Program Files";
    places.strAppNameLower = "marivelo";
    places.strCurrentFolder = "F:\\Work";
    struct TCase
    {
        const char* szAppPath;
        bool bInstall, bCombined;
        std::vector<std::string> expected;
    } cases[] = {
        {"G:\\App", true, true,
         {"C:\\Prog\\x.sss", "G:\\App\\x.sss", "C:\\Program Files\\marivelo\\x.sss", "F:\\Work\\x.sss"}},
        {"G:\\App\\", true, true,
         {"C:\\Prog\\x.sss", "G:\\App\\\\x.sss", "C:\\Program Files\\marivelo\\x.sss", "F:\\Work\\x.sss"}},
        {"", true, true,
         {"C:\\Prog\\x.sss", "D:\\Setup\\x.sss", "E:\\Both\\x.sss", "C:\\Program Files\\marivelo\\x.sss",
          "F:\\Work\\x.sss"}},
        {"", false, true,
         {"C:\\Prog\\x.sss", "E:\\Both\\x.sss", "C:\\Program Files\\marivelo\\x.sss", "F:\\Work\\x.sss"}},
        {"", false, false, {"C:\\Prog\\x.sss", "C:\\Program Files\\marivelo\\x.sss", "F:\\Work\\x.sss"}},
    };
    for (const TCase& c : cases)
    {
        // Each case works on a fresh copy, so a location cleared for one is back for the next.
        TInstallPlaces row = places;
        row.strAppPath = c.szAppPath;
        // An empty location counts as unknown and drops out of the list, leaving no candidate at
        // the root.
        if (!c.bInstall)
            row.strInstallLocation.clear();
        if (!c.bCombined)
            row.strCombinedInstallLocation.clear();
        EXPECT_EQ(ListInstallCandidates(row, "x.sss"), c.expected) << c.szAppPath << c.bInstall << c.bCombined;
    }
}

// The path is quoted because it may contain blanks, which would otherwise split it into several
// arguments. An empty result means that there is no command to run.
TEST(RelaunchCommand, QuotesAWholePathAndRefusesACutOne)
{
    // The 260th character is the terminator. A reported length of 259 is thus still whole, while a
    // length equal to the capacity means the path was cut, and a length of 0 means the query
    // failed.
    const std::string strLongest(259, 'a'); // the longest path a 260-character buffer holds whole
    struct TCase
    {
        std::string strPath;
        DWORD dwLength, dwCapacity;
        std::string strExpected;
    } cases[] = {
        {"C:\\A B\\x.exe", 12, 260, "\"C:\\A B\\x.exe\" /SHOWEXCEPTION"},
        {strLongest, 259, 260, "\"" + strLongest + "\" /SHOWEXCEPTION"},
        {strLongest + "b", 260, 260, ""}, // GetModuleFileNameA cut it to fit
        {"", 0, 260, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MakeRelaunchCommand(c.strPath.c_str(), c.dwLength, c.dwCapacity, "/SHOWEXCEPTION"), c.strExpected)
            << c.dwLength;
}

// The walk has to find two things, the program's own record for its parent and the first explorer
// for its process id, and the answer is yes only if both are found and agree. Either may come
// first in the list.
TEST(StartedByShell, ComparesTheParentWithTheFirstExplorer)
{
    const DWORD dwOwn = 40;
    // A record reads process id, parent id, name. In the first case process 40 has parent 8, which
    // is the explorer. The name is compared whole but without regard to case, so EXPLORER.EXE
    // counts and explorer.exe.bak does not.
    struct TCase
    {
        std::vector<TProcessRecord> records;
        bool bExpected;
    } cases[] = {
        {{{8, 0, "explorer.exe"}, {40, 8, "Marivelo.exe"}}, true},
        {{{40, 8, "Marivelo.exe"}, {8, 0, "EXPLORER.EXE"}}, true},
        // Only the first explorer of the walk is the shell.
        {{{9, 0, "explorer.exe"}, {8, 0, "explorer.exe"}, {40, 8, "Marivelo.exe"}}, false},
        {{{8, 0, "explorer.exe"}, {40, 0, "Marivelo.exe"}}, false}, // started from the Unix shell
        {{{40, 8, "Marivelo.exe"}, {8, 0, "cmd.exe"}}, false},
        {{{8, 0, "explorer.exe"}}, false},
        {{}, false},
        {{{8, 0, "explorer.exe.bak"}, {40, 8, "Marivelo.exe"}}, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(IsParentTheShell(cases[i].records, dwOwn), cases[i].bExpected) << "case " << i;
    EXPECT_FALSE(IsStartedByShell()); // the test was started from the Unix shell: parent 0
}
} // namespace
