// The launcher's settings store (hardware rule, defaults, load over the registry, save) and its
// display survey over a scripted Direct3D object and over Wine's, with the usage report it sends
// to a loopback server.
#include "LauncherSettings.h"
#include "SettingsDlg.h"

#include "Launcher/LoopbackServer.h"
#include "Launcher/MakerValue.h"
#include "Launcher/ScriptedD3D.h"
#include "Utils/TestRegistryKey.h"

#include "Engine/GoogleAnalytics4.h"
#include "Engine/WinUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace
{
// Drives the launcher's settings store and display survey and reads back what they leave in the
// settings object. The helpers build the caps and modes a scripted adapter reports, and flatten a
// surveyed record to texts such as "800x600/22", so that a whole mode list compares in one
// assertion. The store tests go through a temporary registry key; the survey tests hand a scripted
// Direct3D object to EnumerateDisplayModes, and a few cases run on Wine's own device. Stored
// values that steer a survey, such as CurMonitor and the analytics switch, have to be set before
// that call, which reads them and may rewrite CurMonitor.
D3DCAPS9 Caps(DWORD dwTextureCaps, DWORD dwDevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT, DWORD dwGroup = 1)
{
    // Zeroing first leaves each capability that is not named below switched off, so a test's
    // result cannot come from a stray bit.
    D3DCAPS9 caps = {};
    caps.TextureCaps = dwTextureCaps;
    caps.DevCaps = dwDevCaps;
    caps.NumberOfAdaptersInGroup = dwGroup;
    // The hardware rule gets its stage count as a separate argument, so table rows with 2 or 3
    // stages still carry 8 here and the rule has to go by the argument.
    caps.MaxSimultaneousTextures = 8;
    return caps;
}

D3DDISPLAYMODE Mode(UINT w, UINT h, D3DFORMAT f, UINT refresh = 60)
{
    // The struct keeps the refresh rate between height and format, while the helper takes it last
    // so that it can default to 60.
    return D3DDISPLAYMODE{w, h, refresh, f};
}

// The refresh rate is left out of the text on purpose: two entries of one size and format then
// show up as duplicates and fail the comparison. The number must be that of a recorded adapter.
std::vector<std::string> ModeTexts(const CLauncherSettings& settings, unsigned n)
{
    std::vector<std::string> texts;
    const DisplayDeviceInfo& device = settings.m_Adapters[n].Devices[0];
    for (uint32_t j = 0; j < device.NumModes; ++j)
        texts.push_back(FormatString("%ux%u/%d", device.Modes[j].Width, device.Modes[j].Height,
                                     static_cast<int>(device.Modes[j].Format)));
    return texts;
}

// Analytics is switched off while the survey runs, unless a test asks for its report.
class DisplaySurvey : public ::testing::Test
{
protected:
    // Declared before the settings object, so the switch is set before that object is built and is
    // put back only after it is destroyed.
    CMakerValue m_disableAnalytics{"DisableAnalytics", "1"};
    std::unique_ptr<CLauncherSettings> m_pSettings = std::make_unique<CLauncherSettings>();
};
}

// The rows sit on both sides of each limit: 4 stages against 3 for the desktop resolution, 17 MB
// against 16 for high quality textures, 1000 MHz against 999 for the mode size. The row with 4
// stages and 0 MB shows that the memory does not count there.
TEST(HardwareRule, ChoosesModeAndQualityByTexturesMemoryAndClock)
{
    const struct
    {
        unsigned nTextures, nVideoMB, nCpuMHz;
        DWORD dwTextureCaps;
        // Filled by position, so the six numbers in a row must follow the member order of
        // HardwareDefaults. Format 22 is D3DFMT_X8R8G8B8 and 23 is D3DFMT_R5G6B5; 1024 is the
        // D3DPTEXTURECAPS_PROJECTED bit itself, kept as a mask rather than turned into 1.
        HardwareDefaults expected;
    } cases[] = {
        // Wine 8: 8 stages, WMI's 512 MB, projected textures.
        {8, 512, 3000, D3DPTEXTURECAPS_PROJECTED, {1, 1, 640, 480, 23, 1024}},
        {4, 0, 0, 0, {1, 1, 640, 480, 23, 0}},
        {3, 64, 2000, 0, {0, 1, 640, 480, 22, 0}},
        {3, 64, 1000, 0, {0, 1, 640, 480, 22, 0}},
        {3, 64, 800, D3DPTEXTURECAPS_PROJECTED, {0, 1, 800, 600, 22, 1024}},
        {2, 17, 999, 0, {0, 1, 800, 600, 22, 0}},
        {2, 16, 2000, 0, {0, 0, 640, 480, 23, 0}},
        // No Direct3D: zero caps, the memory decides.
        {0, 0, 2000, 0, {0, 0, 640, 480, 23, 0}},
    };
    for (const auto& c : cases)
    {
        // All rows share the checks below, so a failure needs this to tell which row it came from.
        SCOPED_TRACE(FormatString("%u stages, %u MB, %u MHz", c.nTextures, c.nVideoMB, c.nCpuMHz));
        HardwareDefaults d = ChooseHardwareDefaults(c.nTextures, c.nVideoMB, c.nCpuMHz, Caps(c.dwTextureCaps));
        EXPECT_EQ(c.expected.UseDesktopRes, d.UseDesktopRes);
        EXPECT_EQ(c.expected.HighQualityTextures, d.HighQualityTextures);
        EXPECT_EQ(c.expected.ModeWidth, d.ModeWidth);
        EXPECT_EQ(c.expected.ModeHeight, d.ModeHeight);
        EXPECT_EQ(c.expected.ModeFormat, d.ModeFormat);
        EXPECT_EQ(c.expected.EnableProjTextures, d.EnableProjTextures);
    }
}

// Wine's device through the whole store: the defaults of the table, the registry's values over
// them, and a save that writes every default and leaves the renderer's own values alone.
TEST(SettingsStore, LoadsDefaultsUnderTheRegistryAndSavesThemAll)
{
    CTestRegistryKey key("LauncherStore");
    // The stored form is a type number, a colon and the value; 2 marks an integer, as the saved
    // texts checked further down confirm. This 37 has to win over the default of 80.
    ASSERT_TRUE(key.SetRaw("", "MusicVolumePercentage", REG_SZ, "2: 37"));
    ASSERT_TRUE(key.SetRaw("", "UWWaterSpeed", REG_SZ, "1: 0.25"));
    // A name the launcher has no default for, with a type number none of the other values use; the
    // save must leave its text exactly as it is.
    ASSERT_TRUE(key.SetRaw("", "Junk", REG_SZ, "9: whatever"));
    // The explicit length of 4 keeps the zero bytes, which would otherwise end the string after
    // the first one. The value is the DWORD 10, and because it is not a REG_SZ the load must pass
    // over it and keep the default of 50.
    ASSERT_TRUE(key.SetRaw("", "GammaControl", REG_DWORD, std::string("\x0A\0\0\0", 4)));

    CLauncherSettings settings;
    // Has to come before the load, which would otherwise not read the values prepared above; the
    // save later goes to the same key.
    settings.SetRegistryKey(key.GetPath());
    settings.LoadSettings();

    // MusicVolumePercentage comes from the registry and the others are defaults. The hardware
    // group (1, 1, 640, 480, 23, 1024) is the same as in the first row of the rule table.
    const struct
    {
        const char* szName;
        int iValue;
    } expected[] = {
        {"EnableMultiMonitorMode", 1}, {"ShowBlackScreens", 1}, {"ShowFPS", 0}, {"GammaControl", 50},
        {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 100}, {"MusicVolumePercentage", 37},
        {"DisableSound", 0}, {"DisableMusic", 0}, {"MonitorAspectRatio", 4}, {"WidescreenMode", 0},
        {"UseDesktopRes", 1}, {"HighQualityTextures", 1}, {"ModeWidth", 640}, {"ModeHeight", 480},
        {"ModeFormat", 23}, {"EnableEnvWater", 0}, {"EnableProjTextures", 1024}, {"SwitchPeriod", 15},
    };
    for (const auto& e : expected)
    {
        // Presence and integer type are checked apart from the value, because the save puts the
        // type number in front of it.
        EXPECT_TRUE(settings.m_Settings.Exists(e.szName, NodeValue::TypeInt)) << e.szName;
        EXPECT_EQ(e.iValue, settings.m_Settings.Get(e.szName).GetInt()) << e.szName;
    }
    // LoadSettings alone has to fill the device caps and the first adapter's identifier; the test
    // makes no separate survey call.
    EXPECT_EQ(8u, settings.m_D3DCaps.MaxSimultaneousTextures);
    EXPECT_NE('\0', settings.m_Adapters[0].Identifier.Description[0]);

    ASSERT_TRUE(settings.SaveSettings());
    for (const auto& e : expected)
    {
        std::string strData;
        EXPECT_TRUE(key.GetRaw("", e.szName, strData)) << e.szName;
        // An integer is saved as "2: " and its decimal text, so GammaControl ends up as "2: 50".
        EXPECT_EQ(FormatString("2: %d", e.iValue), strData) << e.szName;
    }
    std::string strData;
    DWORD dwType = 0;
    ASSERT_TRUE(key.GetRaw("", "UWWaterSpeed", strData));
    // Only the first seven characters count, so a longer spelling of the same number, such as "1:
    // 0.250000", passes too.
    EXPECT_EQ("1: 0.25", strData.substr(0, 7));
    ASSERT_TRUE(key.GetRaw("", "Junk", strData));
    EXPECT_EQ("9: whatever", strData);
    ASSERT_TRUE(key.GetRaw("", "GammaControl", strData, &dwType));
    EXPECT_EQ(DWORD(REG_SZ), dwType) << "the save writes its own form over a value of another type";
}

TEST(SettingsStore, MusicDefaultIsEightyWhateverTheHardware)
{
    CLauncherSettings settings;
    // Applies the defaults directly with no registry over them, which is why 80 appears here and
    // 37 in the load test. Zero caps lack the projection bit, so EnableProjTextures becomes 0.
    settings.SetDefaultSettings(ChooseHardwareDefaults(0, 0, 0, D3DCAPS9{}));
    EXPECT_EQ(80, settings.m_Settings.Get("MusicVolumePercentage").GetInt());
    EXPECT_EQ(0, settings.m_Settings.Get("EnableProjTextures").GetInt());
}

// A monitor's value is looked up under the name with its number appended, then under the plain
// name. Monitor 1 has no ModeWidth1 and gets 1024, while monitor 2 finds ModeWidth2 and gets 800.
// Monitor 0 uses the plain name itself, so its values double as the fallback for the others.
TEST(SettingsStore, PerMonitorNamesFallBackToMonitorZero)
{
    CLauncherSettings settings;
    settings.m_Settings.Get("ModeWidth") = NodeValue(1024);
    settings.m_Settings.Get("ModeWidth2") = NodeValue(800);
    EXPECT_EQ(1024, settings.ReadMonitorValue("ModeWidth", 0));
    EXPECT_EQ(1024, settings.ReadMonitorValue("ModeWidth", 1));
    EXPECT_EQ(800, settings.ReadMonitorValue("ModeWidth", 2));
    EXPECT_EQ("ModeWidth", CLauncherSettings::MonitorValueName("ModeWidth", 0));
    EXPECT_EQ("ModeWidth3", CLauncherSettings::MonitorValueName("ModeWidth", 3));
}

TEST_F(DisplaySurvey, OffersEachSizeOnceLargestFirstAndSixteenBitOnlyWithoutThirtyTwo)
{
    TScriptedAdapter both;   // 32-bit modes at several refresh rates, small ones, and 16-bit ones
    both.caps = Caps(0);
    // The two refresh rates of 640x480 and of 1024x768 collapse into one entry each. 320x240 and
    // 640x400 fall below 640x480 and are dropped, and 1280x1024 goes because it is 16-bit while
    // usable 32-bit modes exist. The four left are sorted by width and then height, so 1024x768
    // precedes 1024x600.
    both.modes = {Mode(640, 480, D3DFMT_X8R8G8B8, 60), Mode(1024, 768, D3DFMT_X8R8G8B8, 60),
                  Mode(640, 480, D3DFMT_X8R8G8B8, 75), Mode(320, 240, D3DFMT_X8R8G8B8),
                  Mode(800, 600, D3DFMT_X8R8G8B8), Mode(1024, 600, D3DFMT_X8R8G8B8),
                  Mode(1024, 768, D3DFMT_X8R8G8B8, 85), Mode(640, 400, D3DFMT_X8R8G8B8),
                  Mode(1280, 1024, D3DFMT_R5G6B5)};
    TScriptedAdapter sixteen;   // only tiny 32-bit modes: the 16-bit ones count
    sixteen.caps = Caps(0);
    sixteen.desktop.Format = D3DFMT_R5G6B5;
    // The one 32-bit mode is too small, so no 32-bit mode is left and the two 16-bit ones are
    // taken. They are listed smallest first here, so the expected order proves the sort.
    sixteen.modes = {Mode(512, 384, D3DFMT_X8R8G8B8), Mode(640, 480, D3DFMT_R5G6B5), Mode(800, 600, D3DFMT_R5G6B5)};
    CScriptedD3D d3d({both, sixteen});

    ASSERT_EQ(S_OK, m_pSettings->EnumerateDisplayModes(&d3d));
    ASSERT_EQ(2u, m_pSettings->m_AdapterCount);
    EXPECT_EQ(2u, m_pSettings->m_MonitorCount);
    EXPECT_EQ((std::vector<std::string>{"1024x768/22", "1024x600/22", "800x600/22", "640x480/22"}),
              ModeTexts(*m_pSettings, 0));
    EXPECT_EQ((std::vector<std::string>{"800x600/23", "640x480/23"}), ModeTexts(*m_pSettings, 1));
    EXPECT_EQ(1, m_pSettings->m_Adapters[0].Devices[0].CanDoWindowed);
    EXPECT_STREQ("HAL", m_pSettings->m_Adapters[0].Devices[0].Name);
}

TEST_F(DisplaySurvey, BehaviourAndDepthFormatPerAdapterFormat)
{
    TScriptedAdapter hardware;
    hardware.caps = Caps(0, D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    hardware.modes = {Mode(800, 600, D3DFMT_X8R8G8B8)};
    hardware.depthFormats = {D3DFMT_D16, D3DFMT_D24S8};   // no D32, no D24X8: D24S8 comes first
    TScriptedAdapter software = hardware;
    // Without the transform and light bit the mode must fall back to software vertex processing;
    // the copied modes stay the same.
    software.caps = Caps(0, 0);
    // D16 is taken only for want of anything better: the first adapter lists it before D24S8 and
    // still has to get D24S8, so the order of preference is the survey's, not the adapter's.
    software.depthFormats = {D3DFMT_D16};
    CScriptedD3D d3d({hardware, software});

    ASSERT_EQ(S_OK, m_pSettings->EnumerateDisplayModes(&d3d));
    ASSERT_EQ(2u, m_pSettings->m_AdapterCount);
    const DisplayModeInfo& a = m_pSettings->m_Adapters[0].Devices[0].Modes[0];
    const DisplayModeInfo& b = m_pSettings->m_Adapters[1].Devices[0].Modes[0];
    EXPECT_EQ(uint32_t(D3DCREATE_HARDWARE_VERTEXPROCESSING), a.Behavior);
    EXPECT_EQ(D3DFMT_D24S8, a.DepthStencilFormat);
    EXPECT_EQ(uint32_t(D3DCREATE_SOFTWARE_VERTEXPROCESSING), b.Behavior);
    EXPECT_EQ(D3DFMT_D16, b.DepthStencilFormat);
}

// An adapter that passes no format, or has no depth format, is not recorded: the next one takes
// its record and monitor number.
TEST_F(DisplaySurvey, RejectedAdapterShiftsTheNumbers)
{
    TScriptedAdapter noFormat;
    noFormat.strDescription = "no format";
    noFormat.caps = Caps(0);
    noFormat.modes = {Mode(800, 600, D3DFMT_X8R8G8B8)};
    // The mode is listed but no device format passes, so the adapter fails at the format check.
    noFormat.deviceFormats = {};
    // Each adapter is copied from the one before and given the piece that one lacked, so this one
    // fails for its depth format alone and the last one passes.
    TScriptedAdapter noDepth = noFormat;
    noDepth.strDescription = "no depth";
    noDepth.deviceFormats = {D3DFMT_X8R8G8B8};
    noDepth.depthFormats = {};
    TScriptedAdapter good = noDepth;
    good.strDescription = "good";
    good.depthFormats = {D3DFMT_D24X8};
    CScriptedD3D d3d({noFormat, noDepth, good});

    // The good adapter is number 2 in the scripted object but becomes record 0. A check against
    // the three adapters offered would keep this 2; the survey has to count the monitors it
    // recorded.
    m_pSettings->m_Settings.Get("CurMonitor") = NodeValue(2);
    ASSERT_EQ(S_OK, m_pSettings->EnumerateDisplayModes(&d3d));
    ASSERT_EQ(1u, m_pSettings->m_AdapterCount);
    EXPECT_STREQ("good", m_pSettings->m_Adapters[0].Identifier.Description);
    EXPECT_STREQ("good", m_pSettings->m_Monitors[0].AdapterDescription);
    EXPECT_EQ(0, m_pSettings->m_Settings.Get("CurMonitor").GetInt()) << "monitor 2 is past the one recorded";

    CScriptedD3D none({noFormat, noDepth});
    CLauncherSettings empty;
    empty.m_Settings.Get("CurMonitor") = NodeValue(3);
    EXPECT_EQ(E_FAIL, empty.EnumerateDisplayModes(&none));
    EXPECT_EQ(3, empty.m_Settings.Get("CurMonitor").GetInt()) << "no check before a failure";
    // The lookup answers 0 when there is nothing to find, the same number as a match on the first
    // mode, so a 0 alone does not show that the mode exists.
    EXPECT_EQ(0u, empty.FindModeIndex(0, 800, 600, D3DFMT_X8R8G8B8));
}

TEST_F(DisplaySurvey, CurrentModeIsTheStoredModeAndPastMonitorsAreReset)
{
    TScriptedAdapter adapter;
    adapter.caps = Caps(0);
    adapter.modes = {Mode(640, 480, D3DFMT_X8R8G8B8), Mode(800, 600, D3DFMT_X8R8G8B8),
                     Mode(1024, 768, D3DFMT_X8R8G8B8)};
    CScriptedD3D d3d({adapter, adapter});
    m_pSettings->m_Settings.Get("ModeWidth") = NodeValue(800);
    m_pSettings->m_Settings.Get("ModeHeight") = NodeValue(600);
    m_pSettings->m_Settings.Get("ModeFormat") = NodeValue(22);
    m_pSettings->m_Settings.Get("CurMonitor") = NodeValue(3);

    ASSERT_EQ(S_OK, m_pSettings->EnumerateDisplayModes(&d3d));
    // Two monitors are recorded, numbers 0 and 1, so the stored 3 is replaced with 0, but only
    // after the records have been filled.
    EXPECT_EQ(0, m_pSettings->m_Settings.Get("CurMonitor").GetInt());
    // Each record looks its mode up in the record "CurMonitor" named: 3 held none yet.
    EXPECT_EQ(0u, m_pSettings->m_Adapters[0].Devices[0].CurrentMode);
    // The records are sorted largest first, 1024x768, 800x600, 640x480, which puts the stored mode
    // at index 1.
    EXPECT_EQ(1u, m_pSettings->FindModeIndex(0, 800, 600, D3DFMT_X8R8G8B8));
    // The format is part of the match: the right size in 16 bits is not found and gives the
    // fallback 0.
    EXPECT_EQ(0u, m_pSettings->FindModeIndex(0, 800, 600, D3DFMT_R5G6B5));
    // This record number is one past the last, so the lookup must answer 0 without touching the
    // array.
    EXPECT_EQ(0u, m_pSettings->FindModeIndex(MaxAdapterRecords, 800, 600, D3DFMT_X8R8G8B8));

    // Nothing is stored for CurMonitor here, so the lookup goes to record 0, whose own modes are
    // already in place, and finds 800x600.
    CLauncherSettings again;
    again.m_Settings.Get("ModeWidth") = NodeValue(800);
    again.m_Settings.Get("ModeHeight") = NodeValue(600);
    again.m_Settings.Get("ModeFormat") = NodeValue(22);
    ASSERT_EQ(S_OK, again.EnumerateDisplayModes(&d3d));
    EXPECT_EQ(1u, again.m_Adapters[0].Devices[0].CurrentMode);
}

// More adapters and modes than the records hold: the survey stops filling, never overruns.
TEST_F(DisplaySurvey, StopsAtItsCapacities)
{
    TScriptedAdapter many;
    many.caps = Caps(0);
    // Widths run from 640 to 1672 in steps of 8, all distinct, so nothing is merged and the limit
    // on modes is what cuts the list. They rise, so the widest one kept is the hundredth, 640 + 99
    // * 8 = 1432, and not 1672.
    for (UINT w = 0; w < 130; ++w)
        many.modes.push_back(Mode(640 + w * 8, 480, D3DFMT_X8R8G8B8));
    std::vector<TScriptedAdapter> adapters(MaxAdapterRecords + 2, many);
    CScriptedD3D d3d(adapters);

    ASSERT_EQ(S_OK, m_pSettings->EnumerateDisplayModes(&d3d));
    EXPECT_EQ(MaxAdapterRecords, m_pSettings->m_AdapterCount);
    EXPECT_EQ(MaxAdapterRecords, m_pSettings->m_MonitorCount);
    // Looks at the last record, to show that it still gets a full list of modes although more
    // adapters follow.
    const DisplayDeviceInfo& device = m_pSettings->m_Adapters[MaxAdapterRecords - 1].Devices[0];
    EXPECT_EQ(MaxGatheredModes, device.NumModes);
    // The first hundred listed are kept, then sorted.
    EXPECT_EQ(640u + 99 * 8, device.Modes[0].Width);
    EXPECT_EQ(640u, device.Modes[MaxGatheredModes - 1].Width);
}

TEST(DisplaySurveyOnWine, OneAdapterWithItsModesAndMonitor)
{
    CMakerValue disable("DisableAnalytics", "1");
    auto pSettings = std::make_unique<CLauncherSettings>();
    // Called without an object, the survey goes to the platform's Direct3D, so the figures below
    // describe Wine's desktop of 1024x768.
    ASSERT_EQ(S_OK, pSettings->EnumerateDisplayModes());
    ASSERT_EQ(1u, pSettings->m_AdapterCount);
    EXPECT_EQ(1u, pSettings->m_D3DCaps.NumberOfAdaptersInGroup);
    EXPECT_TRUE(pSettings->m_D3DCaps.Caps2 & D3DCAPS2_FULLSCREENGAMMA);
    const DisplayDeviceInfo& device = pSettings->m_Adapters[0].Devices[0];
    // Ends the test when no mode was found, because entry 0 is read next.
    ASSERT_GE(device.NumModes, 1u);
    EXPECT_EQ(1024u, device.Modes[0].Width);
    EXPECT_EQ(768u, device.Modes[0].Height);
    EXPECT_EQ(D3DFMT_X8R8G8B8, device.Modes[0].Format);
    EXPECT_EQ(D3DFMT_D24X8, device.Modes[0].DepthStencilFormat);
    EXPECT_STREQ("Generic Non-PnP Monitor", pSettings->m_Monitors[0].MonitorName);
    EXPECT_EQ(1024, pSettings->m_Monitors[0].MonitorRect.right - pSettings->m_Monitors[0].MonitorRect.left);
}

TEST(CopyCut, CutsToTheBufferAndTerminates)
{
    char buffer[ComboTextBufferSize];
    // Leaves no zero byte in the buffer, so the terminator found afterwards must have been written
    // by CopyCut.
    std::memset(buffer, 'x', sizeof(buffer));
    CopyCut(buffer, sizeof(buffer), std::string(200, 'a'));
    EXPECT_EQ(std::string(ComboTextBufferSize - 1, 'a'), std::string(buffer));
    CopyCut(buffer, sizeof(buffer), "short");
    EXPECT_STREQ("short", buffer);
}

// The report of a two-monitor survey at a loopback collection server.
TEST(UsageReport, SendsTheDisplaySetUpOnceSurveyed)
{
    CLoopbackServer server;
    ASSERT_TRUE(server.Start());
    // Null deletes the value, so the report is sent even on a machine where analytics is switched
    // off.
    CMakerValue enable("DisableAnalytics", nullptr);
    // The port is known only once the server has started, so this cannot move above Start.
    CMakerValue host("AnalyticsServer", FormatString("http://localhost:%u", server.Port()).c_str());
    // The report counts the running session on top of the stored ones, which gives the "sct=42"
    // expected below.
    CMakerValue sessions("SessionCount", "41");

    TScriptedAdapter adapter;
    adapter.caps = Caps(0, D3DDEVCAPS_HWTRANSFORMANDLIGHT, 2);
    adapter.modes = {Mode(1024, 768, D3DFMT_X8R8G8B8)};
    CScriptedD3D d3d({adapter, adapter});
    {
        // The settings object dies at the end of this block while the analytics object lives on,
        // so the report has to reach the server without it.
        auto pSettings = std::make_unique<CLauncherSettings>();
        ASSERT_EQ(S_OK, pSettings->EnumerateDisplayModes(&d3d));
        ASSERT_TRUE(g_pLauncherAnalytics);
    }
    std::vector<std::string> hits = server.WaitForRequests(2, 10000);
    // Released before the assertion that may leave the test early, and while the server and the
    // registry values still exist, so no later test inherits it.
    g_pLauncherAnalytics.reset();
    ASSERT_GE(hits.size(), 2u);
    // The hits travel on their own connections: either may arrive first.
    const std::string& hit = hits[0].find("en=page_view") != std::string::npos ? hits[0] : hits[1];
    // The server keeps the request's first line only, so these are query parameters in their
    // encoded form: %2F is the slash.
    for (const char* szKey : {"en=page_view", "dl=Marivelo%2FSettings", "upn.screen_count=2",
                              "up.screen_size=1024x768", "up.screen_size2=1024x768", "up.language=en",
                              "up.app_name=Marivelo", "up.app_version=1.4.16", "sct=42", "sr=1024x768",
                              "up.os_version="})
        EXPECT_THAT(hit, HasSubstr(szKey));
    // The first monitor's key has no number and the second one's ends in 2, so a key ending in 1
    // would mean that the count started wrongly.
    EXPECT_THAT(hit, ::testing::Not(HasSubstr("screen_size1")));
}

TEST_F(DisplaySurvey, WidescreenEmulationFollowsTheAspectCodeAndTheDesktop)
{
    TScriptedAdapter wide, square;
    wide.caps = square.caps = Caps(0);
    // Both adapters offer the same mode, so a difference between them can only come from the
    // desktop.
    wide.modes = square.modes = {Mode(1280, 1024, D3DFMT_X8R8G8B8)};
    wide.desktop = Mode(1920, 1080, D3DFMT_X8R8G8B8);
    square.desktop = Mode(1280, 1024, D3DFMT_X8R8G8B8);
    CScriptedD3D d3d({wide, square});
    ASSERT_EQ(S_OK, m_pSettings->EnumerateDisplayModes(&d3d));

    // Codes 0 and 1 allow the emulation and 2, 3, 5 and 7 refuse it, whatever the desktop. Code 4
    // asks the desktop of the current monitor: 1920x1080 refuses, 1280x1024 allows, and monitor 5,
    // which has no record, refuses.
    const struct
    {
        int nMonitor, nCode;
        bool bAllowed;
    } cases[] = {{0, 0, true}, {0, 1, true}, {0, 2, false}, {0, 3, false}, {0, 5, false}, {0, 7, false},
                 {0, 4, false}, {1, 4, true}, {5, 4, false}};
    for (const auto& c : cases)
    {
        // The current monitor is read at each call, so changing it needs no new survey.
        m_pSettings->m_Settings.Get("CurMonitor") = NodeValue(c.nMonitor);
        EXPECT_EQ(c.bAllowed, m_pSettings->AllowsWidescreenEmulation(c.nCode)) << c.nMonitor << " " << c.nCode;
    }
}

TEST(WebsiteAddress, RegionalSiteByLanguageWithTheSettingsQuery)
{
    CMakerValue main("WebsiteHost", "main.test");
    CMakerValue french("WebsiteHostFr", "fr.test");
    // With the value deleted, German falls back to a built-in regional host instead of the main
    // one. "en" and an empty language have no regional site and use the main host.
    CMakerValue german("WebsiteHostDe", nullptr);
    EXPECT_EQ("https://fr.test/?source=marivelo&url=settings_more", BuildWebsiteAddress("fr"));
    EXPECT_EQ("https://main.test/?source=marivelo&url=settings_more", BuildWebsiteAddress("en"));
    EXPECT_EQ("https://main.test/?source=marivelo&url=settings_more", BuildWebsiteAddress(""));
    EXPECT_EQ("https://de.quorvantis.invalid/?source=marivelo&url=settings_more", BuildWebsiteAddress("de"));
}

TEST(TextFields, ReplacedInOrderAndNeverTwice)
{
    EXPECT_EQ(L"Marivelo 1.4 Configuration", ReplaceTextFields(L"%s %s Configuration", {L"Marivelo", L"1.4"}));
    // The inserted text contains a field mark of its own, which must stay as plain text. The next
    // line shows that a field without a value is left standing too.
    EXPECT_EQ(L"a %s b", ReplaceTextFields(L"%s b", {L"a %s"}));
    EXPECT_EQ(L"x %s", ReplaceTextFields(L"x %s", {}));
}
