// The screensaver layer's settings, language, device-object set-up and overlays: the registry
// through the settings tree into the framework's members, the emulation viewport, gamma, frame
// limit, texture filtering on the recording device, hotkeys and the screen messages' timeline.
#include "Engine/ScreensaverApp.h"

#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"
#include "TestHelpers.h"

#include "Engine/DeviceManager.h"
#include "Engine/Languages.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/TextureLoading.h"
#include "Engine/WinUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One map kind of each of the four mip-level settings.
const int c_mipSettingMaps[] = {MapIdDiffuse, MapIdDiffuseAlpha, MapIdLight, MapIdAlpha};


// Maker-level values sit directly under this key in HKEY_LOCAL_MACHINE, and the product's own
// settings in a subkey named after the product, so a test can clear the subkey without touching
// its neighbours.
const char* const c_szMakerKey = "Software\\Quorvantis";
const char* const c_szProductName = "Shelltest 3D Screensaver";

// Removes the product's subkey with everything below it and leaves the maker key in place. A
// missing key or subkey is no error: the results are ignored, so this can run before the first
// write as well as after the last.
void DeleteProductKey()
{
    HKEY hKey = nullptr;
    // KEY_WOW64_64KEY picks the 64-bit registry view even in a 32-bit process, which would
    // otherwise be redirected to a separate branch and miss the key.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, c_szMakerKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS)
    {
        RegDeleteTreeA(hKey, c_szProductName);
        RegCloseKey(hKey);
    }
}

// A maker-level value set for the test's life, the old state put back.
class CMakerValue
{
public:
    // A null szValue makes the value absent for the object's life, so a test can rule out a
    // setting left on the machine.
    CMakerValue(const char* szName, const char* szValue) : m_strName(szName)
    {
        // The old value has to be read before Set overwrites it. A failed read counts as "was not
        // there", and the destructor then removes the value instead of writing an empty one.
        m_bHad = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, szName, m_strOld, true));
        Set(szValue);
    }
    ~CMakerValue()
    {
        if (m_bHad)
            WriteRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, m_strName, m_strOld, true);
        else
            Remove();
    }
    // May be called again and again. The state saved by the constructor is not touched, so the
    // destructor still returns to what was there before the first call.
    void Set(const char* szValue)
    {
        if (szValue)
            WriteRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, m_strName, szValue, true);
        else
            Remove();
    }

private:
    void Remove()
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, c_szMakerKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS)
        {
            RegDeleteValueA(hKey, m_strName.c_str());
            RegCloseKey(hKey);
        }
    }
    std::string m_strName;
    std::string m_strOld;
    bool m_bHad = false;
};

// The smallest concrete product: its scene hooks do nothing, and the using declarations make the
// set-up steps public so that each can be called alone, without the whole start-up.
class CShellProduct : public CScreensaverApp
{
public:
    explicit CShellProduct(const std::string& strLine = "\"C:\\Shell Test.exe\"") : CScreensaverApp(strLine)
    {
        // Set once the base class is built and before any test calls LoadSettings or
        // GetLanguageCode, so that they look under the key that WriteProduct fills.
        m_strScreensaverName = c_szProductName;
    }
    HRESULT UpdateFrame() override { return S_OK; }
    HRESULT InitScene() override { return S_OK; }
    int DeleteSceneObjects() override { return 0; }
    void RenderScene() override {}

    using CScreensaverApp::CopySettingsToFramework;
    using CScreensaverApp::RegisterHotkeys;
    using CScreensaverApp::SetEmulationViewport;
    using CScreensaverApp::SetupFrameLimit;
    using CScreensaverApp::SetupGamma;
};

// For tests that write product settings. The key is cleared on both sides of each test, so neither
// an aborted earlier run nor this test can leave values for the next one.
class ShellSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { DeleteProductKey(); }
    void TearDown() override
    {
        DeleteProductKey();
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
    }
    // ASSERT_EQ leaves only this helper when a write fails: the failure is recorded, but the
    // calling test goes on.
    static void WriteProduct(const char* szName, const char* szValue)
    {
        ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(c_szMakerKey) + "\\" + c_szProductName, szName,
                                      szValue, true),
                  S_OK);
    }
};

TEST_F(ShellSettingsTest, RegistryValuesReachTheFrameworkThroughTheTree)
{
    // The number before the colon in a stored value is its type, 2 being an int. The expected mode
    // is 2 when an int AntialisingLevel exists, else 1 when EnableAntialiasing is on, else 0.
    // Outside mode 2 the level comes from AntialiasingQualityLevel even if the mode stays 0, as
    // the row with "3: 4" shows: mode 0, level 2.
    struct TCase
    {
        std::vector<std::pair<const char*, const char*>> values;
        int iMode, iLevel;
        int iMultiMonitor, iBlank;
    } cases[] = {
        // Defaults only: the framework's antialiasing mode stays.
        {{}, 0, 0, 1, 1},
        // An int 0 level still selects antialiasing by sample count.
        {{{"AntialisingLevel", "2: 0"}}, 2, 0, 1, 1},
        {{{"AntialisingLevel", "2: 4"}, {"EnableAntialiasing", "2: 1"}}, 2, 4, 1, 1},
        {{{"EnableAntialiasing", "2: 1"}, {"AntialiasingQualityLevel", "2: 3"}}, 1, 3, 1, 1},
        // Of another type the level counts as absent.
        {{{"AntialisingLevel", "3: 4"}, {"AntialiasingQualityLevel", "2: 2"}}, 0, 2, 1, 1},
        {{{"EnableMultiMonitorMode", "2: 0"}, {"ShowBlackScreens", "2: 0"}}, 0, 0, 0, 0},
    };
    for (const TCase& c : cases)
    {
        // Without this the values of one row would still be there for the next, and the rows that
        // rely on absent values would fail.
        DeleteProductKey();
        for (const auto& value : c.values)
            WriteProduct(value.first, value.second);
        CShellProduct full;
        full.LoadSettings();
        // No row writes GammaControl, so 50 can only be the default, which shows that stored
        // values are added to the defaults and do not replace them.
        EXPECT_EQ(full.m_Settings.Get("GammaControl").GetInt(), 50);
        full.CopySettingsToFramework();
        SCOPED_TRACE(c.values.empty() ? "defaults" : c.values[0].first);
        EXPECT_EQ(full.m_nAntialiasingMode, c.iMode);
        EXPECT_EQ(full.m_nAntialiasingLevel, c.iLevel);
        EXPECT_EQ(full.m_bMultiMonitorMode, c.iMultiMonitor);
        EXPECT_EQ(full.m_bBlankOtherMonitors, c.iBlank);
        EXPECT_NE(full.m_uReloadMessage, 0u);
    }
}

TEST_F(ShellSettingsTest, LanguageValueSelectsLanguageAndFont)
{
    // The match is exact: the type prefix is required, and case and trailing spaces count. "3:
    // RU", a bare "ru" and "3: de " all fall back to "en", as does a missing value.
    const struct
    {
        const char* szValue;
        const char* szCode;
    } cases[] = {
        {"3: ru", "ru"}, {"3: de", "de"}, {"3: fr", "fr"}, {"3: RU", "en"},
        {"ru", "en"},    {"3: de ", "en"}, {nullptr, "en"},
    };
    for (const auto& c : cases)
    {
        DeleteProductKey();
        if (c.szValue)
            WriteProduct("Language", c.szValue);
        CShellProduct app;
        EXPECT_EQ(app.GetLanguageCode(), c.szCode) << (c.szValue ? c.szValue : "(none)");
    }
}

// One process, one first translation: the language is chosen once, so this runs in a child.
TEST_F(ShellSettingsTest, RussianValueTranslatesIntoRussian)
{
    WriteProduct("Language", "3: ru");
    // The exit code carries the result out of the child. An untranslated "- Mute" would have 'M'
    // (0x4D) at index 2, below 0xC0, and fail; the size check keeps that index in range. A text
    // without a translation must come back unchanged.
    EXPECT_EXIT(
        {
            std::string strTable = "Z:" MARIVELO_LANGUAGES_PATH;
            for (char& c : strTable)
                if (c == '/')
                    c = '\\';
            g_languages.Load(strTable);
            CShellProduct app;
            const std::string strMute = app.Translate("- Mute");
            const std::string strUnknown = app.Translate("No such text");
            // Code page 1251: Cyrillic capitals from 0xC0.
            const bool bRussian = g_languages.GetLanguageTag() == "ru" && strMute.size() > 2 &&
                                  static_cast<unsigned char>(strMute[2]) >= 0xC0;
            std::exit(bRussian && strUnknown == "No such text" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ShellViewportTest, EmulationViewportFollowsThePixelShape)
{
    // With k as the monitor's ratio over width / height, a letterboxed height is width * k /
    // target. For 1280 x 1024 shown as 4:3 that is 1280 * 1.0666667 / 1.6 = 853, and Y is (1024 -
    // 853) / 2, cut to 85. When the target is narrower than the monitor the width shrinks instead:
    // 1080 * 1.6 = 1728, and X is (1920 - 1728) / 2 = 96.
    const struct
    {
        DWORD dwWidth, dwHeight;
        int iMonitorRatio;
        float fTarget;
        DWORD x, y, w, h;
    } cases[] = {
        {1024, 768, 1, 1.6f, 0, 64, 1024, 640},
        // 5:4 pixels shown as 4:3: k = 1.0666667.
        {1280, 1024, 1, 1.6f, 0, 85, 1280, 853},
        {5760, 1080, 4, 32.0f / 9.0f, 960, 0, 3840, 1080},
        // 16:10 emulation on a 16:9 monitor: pillarboxed.
        {1920, 1080, 2, 1.6f, 96, 0, 1728, 1080},
    };
    for (const auto& c : cases)
    {
        CShellProduct app;
        // Choice 4 takes the ratio of the desktop mode itself, so k is 1 in the 5760 x 1080 row
        // and the width is 1080 * 32 / 9 = 3840.
        app.m_Settings.Get("MonitorAspectRatio") = NodeValue(c.iMonitorRatio);
        app.m_Adapters[0].DesktopDisplayMode.Width = c.dwWidth;
        app.m_Adapters[0].DesktopDisplayMode.Height = c.dwHeight;
        app.m_FullViewport = D3DVIEWPORT9{0, 0, c.dwWidth, c.dwHeight, 0.0f, 1.0f};
        app.m_fEmulatedAspectRatio = c.fTarget;
        app.SetEmulationViewport();
        const D3DVIEWPORT9& v = app.m_EmulationViewport;
        EXPECT_EQ(v.X, c.x) << c.dwWidth << " x " << c.dwHeight;
        EXPECT_EQ(v.Y, c.y) << c.dwWidth << " x " << c.dwHeight;
        EXPECT_EQ(v.Width, c.w) << c.dwWidth << " x " << c.dwHeight;
        EXPECT_EQ(v.Height, c.h) << c.dwWidth << " x " << c.dwHeight;
    }
}

TEST(ShellViewportTest, MonitorAspectRatioChoices)
{
    CShellProduct app;
    app.m_Adapters[0].DesktopDisplayMode.Width = 1920;
    app.m_Adapters[0].DesktopDisplayMode.Height = 1200;
    // Choice 4 gives 1920 / 1200 = 1.6, the same as the fixed choice 3 on this desktop. Choices
    // outside 0 to 5 fall back to 4:3. One app serves all rows, so the ratio has to follow the
    // setting at each call.
    const struct
    {
        int iChoice;
        float fRatio;
    } cases[] = {{0, 1.25f}, {1, 4.0f / 3.0f}, {2, 16.0f / 9.0f}, {3, 1.6f}, {4, 1.6f}, {5, 7.0f / 3.0f},
                 {6, 4.0f / 3.0f}, {-1, 4.0f / 3.0f}};
    for (const auto& c : cases)
    {
        app.m_Settings.Get("MonitorAspectRatio") = NodeValue(c.iChoice);
        EXPECT_FLOAT_EQ(app.GetMonitorAspectRatio(), c.fRatio) << c.iChoice;
    }
}

TEST(ShellGammaTest, RampFollowsGammaControlClampedToTheLaunchersRange)
{
    // Below 50 the expected entry is scaled by 0.5 + gamma / 100: for 30 that is 32768 * 0.8 =
    // 26214. Above 50 it follows a power curve: for 80, 65535 * 0.5^(1 / 1.3) = 38451. -20 is
    // clamped to 0 and gives half, 16384; 250 is clamped to 100 and gives 65535 * 0.5^(1 / 1.5) =
    // 41284. At 50 no ramp is sent at all.
    const struct
    {
        int iGamma;
        WORD wExpected; // entry 128 of an identity ramp (32768)
        unsigned uSets;
    } cases[] = {{50, 32768, 0}, {80, 38451, 1}, {30, 26214, 1}, {-20, 16384, 1}, {250, 41284, 1}};
    for (const auto& c : cases)
    {
        CRecordingDevice device;
        for (int i = 0; i < 256; ++i)
            device.m_gammaRamp.red[i] = device.m_gammaRamp.green[i] = device.m_gammaRamp.blue[i] = WORD(i * 257);
        CShellProduct app;
        app.m_pd3dDevice = &device;
        app.m_Settings.Get("GammaControl") = NodeValue(c.iGamma);
        CLogWatch log;
        app.SetupGamma();
        // The recording device is a local of this loop, not the app's to clean up, so the app lets
        // go of it before either is destroyed.
        app.m_pd3dDevice = nullptr;
        EXPECT_EQ(device.m_uGammaRampSets, c.uSets) << c.iGamma;
        if (c.uSets)
        {
            EXPECT_EQ(device.m_gammaRamp.red[128], c.wExpected) << c.iGamma;
            EXPECT_EQ(device.m_gammaRamp.green[128], c.wExpected) << c.iGamma;
        }
        // Only a clamped value is reported, and once; 0 to 100 pass silently.
        EXPECT_EQ(log.Count("GammaControl "), (c.iGamma < 0 || c.iGamma > 100) ? 1 : 0) << c.iGamma;
    }
}

TEST(ShellFrameLimitTest, CustomLimitFollowsStrtolAndKeepsAMonitorLimit)
{
    // Leading blanks and trailing text are accepted, as strtol does. Zero, negative, unreadable
    // and overflowing values fall back to the refresh rate, but a missing value leaves the
    // framework's limit alone even at 60 Hz.
    const struct
    {
        const char* szValue;
        float fRefresh;
        float fExpected;
    } cases[] = {
        {"45", 60.0f, 45.0f},    {" 45 fps", 60.0f, 45.0f}, {"45x", 60.0f, 45.0f},
        {"0", 60.0f, 60.0f},     {"abc", 60.0f, 60.0f},     {"-5", 60.0f, 60.0f},
        {"99999999999", 60.0f, 60.0f},
        // A refresh rate of 0 or 1 is the hardware default: the framework's limit stays.
        {"0", 0.0f, 30.0f},      {"abc", 1.0f, 30.0f},      {nullptr, 60.0f, 30.0f},
    };
    CMakerValue value("CustomFPSLimit", nullptr);
    for (const auto& c : cases)
    {
        value.Set(c.szValue);
        CShellProduct app;
        app.m_fRefreshRate = c.fRefresh;
        // 30 differs from each custom limit and refresh rate in the table, so finding it
        // afterwards means the limit was not touched.
        app.m_fMaxFps = 30.0f;
        app.SetupFrameLimit();
        EXPECT_FLOAT_EQ(app.m_fMaxFps, c.fExpected) << (c.szValue ? c.szValue : "(none)") << " at " << c.fRefresh;
    }
}

TEST(ShellFrameLimitTest, LimiterWithoutARateStillRenders)
{
    // Without a positive rate there is no frame interval to wait for, so the answer must be yes at
    // once; otherwise the screen would stay still.
    for (float fRate : {0.0f, -3.0f})
    {
        CShellProduct app;
        app.m_fMaxFps = fRate;
        EXPECT_TRUE(app.IsTimeToRender()) << fRate;
    }
}

TEST(ShellFilteringTest, FiltersFollowCapsSettingsAndTheAdapter)
{
    const DWORD dwAll = D3DPTFILTERCAPS_MAGFANISOTROPIC | D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFLINEAR |
                        D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MIPFPOINT;
    // Each row changes one thing from the first: the setting turns anisotropy off, one adapter id
    // gets point mip filtering, and a device without mipmap textures gets no mip filter. The last
    // row has only linear magnification, so both the anisotropic and the mip filter drop out.
    const struct
    {
        DWORD dwCaps;
        DWORD dwTextureCaps;
        int iNoAnisotropy;
        DWORD dwDeviceId;
        DWORD dwMag, dwMip; // mip 0: not set
    } cases[] = {
        {dwAll, D3DPTEXTURECAPS_MIPMAP, 0, 0x06CD, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
        {dwAll, D3DPTEXTURECAPS_MIPMAP, 1, 0x06CD, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
        {dwAll, D3DPTEXTURECAPS_MIPMAP, 0, 0x0028, D3DTEXF_ANISOTROPIC, D3DTEXF_POINT},
        {dwAll, 0, 0, 0x06CD, D3DTEXF_ANISOTROPIC, 0},
        {D3DPTFILTERCAPS_MAGFLINEAR, D3DPTEXTURECAPS_MIPMAP, 0, 0x06CD, D3DTEXF_LINEAR, 0},
    };
    for (const auto& c : cases)
    {
        CRecordingDevice device;
        CDeviceManager::GetInstance()->SetDevice(&device);
        CShellProduct app;
        app.m_DeviceCaps.TextureFilterCaps = c.dwCaps;
        app.m_DeviceCaps.TextureCaps = c.dwTextureCaps;
        app.m_Adapters[0].AdapterIdentifier.DeviceId = c.dwDeviceId;
        app.m_Settings.Get("DisableAnisotropicFiltering") = NodeValue(c.iNoAnisotropy);
        // Starts from 1 so that the 0 checked below must have been written by the set-up and is
        // not a leftover.
        for (int iMap : c_mipSettingMaps)
            SetTextureMipLevels(iMap, 1);
        app.SetupTextureFiltering();
        DWORD dwMag = 0, dwMip = 0, dwMipCalls = 0;
        for (const auto& call : device.m_samplerCalls)
        {
            // The recorded key holds sampler and state together, 14 keys to a sampler.
            // D3DSAMP_MIPFILTER is 7, so sampler 2 gives 2 * 14 + 7 = 35, and 35 % 14 is 7 again.
            if (call.first % 14 == D3DSAMP_MIPFILTER)
            {
                dwMip = call.second;
                ++dwMipCalls;
            }
        }
        // Point is the device's default: the cache may not send it again.
        dwMag = CDeviceManager::GetInstance()->GetSamplerState(7, D3DSAMP_MAGFILTER);
        EXPECT_EQ(dwMag, c.dwMag) << std::hex << c.dwCaps << " " << c.dwDeviceId;
        EXPECT_EQ(dwMip, c.dwMip) << std::hex << c.dwCaps << " " << c.dwDeviceId;
        // One call for each of the eight samplers, or none when mip filtering is left unset.
        EXPECT_EQ(dwMipCalls, c.dwMip ? 8u : 0u);
        EXPECT_EQ(CDeviceManager::GetInstance()->GetRenderState(D3DRS_ALPHAFUNC), DWORD(D3DCMP_GREATER));
        // No "MipMapNumber" in an empty tuning set: a full chain for every map kind, so that a
        // diffuse and an alpha texture merged into one have the same levels.
        for (int iMap : c_mipSettingMaps)
            EXPECT_EQ(GetTextureMipLevels(iMap), 0u) << "map id " << iMap;
        // The manager outlives the loop, while the device ends with this pass, so the pointer has
        // to go now.
        CDeviceManager::GetInstance()->SetDevice(nullptr);
    }
}

TEST(ShellHotkeyTest, HotkeysAreOfferedByModeAndSettings)
{
    // A null stands for an absent value. Only the exact text "1" enables a key; "01" does not.
    // With /w the F key is missing although its value is "1", and S is missing too.
    const struct
    {
        const char* szLine;
        const char* szShowFps;
        const char* szVideo;
        const char* szExpected;
    } cases[] = {
        {"x.exe", nullptr, nullptr, "F1 W M P S"},
        {"x.exe", "1", "1", "F1 W F M P S F9"},
        {"x.exe", "01", "01", "F1 W M P S"},
        {"x.exe /w", "1", nullptr, "F1 W M P"},
    };
    for (const auto& c : cases)
    {
        CMakerValue fps("EnableShowFPS", c.szShowFps);
        CMakerValue video("EnableVideoRecording", c.szVideo);
        CShellProduct app(c.szLine);
        app.RegisterHotkeys();
        std::string strLabels;
        // Joined in the order of registration, so the comparison checks the order as well as the
        // set.
        for (const CScreensaverApp::Hotkey& hotkey : app.m_Hotkeys)
            strLabels += (strLabels.empty() ? "" : " ") + hotkey.strLabel;
        EXPECT_EQ(strLabels, c.szExpected) << c.szLine;
    }
}

TEST(ShellHotkeyTest, FpsKeyTogglesAndMarksTheSetting)
{
    CMakerValue fps("EnableShowFPS", "1");
    CShellProduct app;
    EXPECT_TRUE(app.OnHotkey(reinterpret_cast<void*>(INT_PTR('F'))));
    EXPECT_TRUE(app.m_bShowFPS);
    EXPECT_TRUE(app.OnHotkey(reinterpret_cast<void*>(INT_PTR('F'))));
    EXPECT_FALSE(app.m_bShowFPS);
    // Still 1 after two presses, although the display is back where it began: the flag records
    // that the key was used, not that the value differs.
    EXPECT_EQ(app.m_bShowFPSChanged, 1);
    // Settings: the screensaver ends (not consumed) and the settings program opens afterwards.
    EXPECT_FALSE(app.OnHotkey(reinterpret_cast<void*>(INT_PTR('S'))));
    EXPECT_EQ(app.m_bOpenSettingsOnExit, 1);
}

TEST(ShellMessagesTest, MessageFadesInHoldsFadesOutAndGoes)
{
    CScreenMessages& messages = CScreenMessages::Instance();
    messages.Clear();
    CLocalTimer& timer = messages.GetTimer();
    // With speed 0 the clock moves only through SetTime, so each row sees an exact moment. The
    // time is set before Add because the message's span counts from the moment it is added.
    timer.SetSpeed(0.0f);
    timer.SetTime(10.0f);
    messages.Add("hello", 5.0f, 6.0f, D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f), 1.0f, 0.5f, 2.0f);
    CachedText text;
    // The message waits 0.5 s and then lives 2 s, with fades of 0.25 s at both ends. At 0.625 s it
    // is halfway in: 0.125 / 0.25 * 255 = 127. At 2.49 s, 0.01 s remains: 0.01 / 0.25 * 255 = 10.
    // Past 2.5 s it is gone and the alpha in the last row is not compared. The times must rise,
    // since a removed message does not return.
    const struct
    {
        float fAfter; // seconds after the call
        int iAlpha;
        size_t nKept;
    } cases[] = {
        {0.25f, 0, 1}, {0.5f, 0, 1}, {0.625f, 127, 1}, {0.75f, 255, 1}, {2.25f, 255, 1},
        {2.375f, 127, 1}, {2.49f, 10, 1}, {2.51f, 10, 0},
    };
    for (const auto& c : cases)
    {
        timer.SetTime(10.0f + c.fAfter);
        text.Clear();
        // Draw does the ageing too: it updates each message's alpha and drops the expired ones, so
        // it must run before the list is examined.
        messages.Draw(text);
        ASSERT_EQ(messages.GetMessages().size(), c.nKept) << c.fAfter;
        if (c.nKept)
        {
            EXPECT_NEAR(messages.GetMessages()[0].iAlpha, c.iAlpha, 1) << c.fAfter;
        }
    }
    // The message list and its clock are shared by the whole process; a clock left at speed 0
    // would freeze messages in later tests.
    timer.SetSpeed(1.0f);
}

TEST(ShellFrameTest, FailedBeginSceneIsNotCounted)
{
    CWineDevice device;
    ASSERT_TRUE(device.Create(64, 64));
    CShellProduct app;
    app.m_pd3dDevice = device.m_pDevice;
    app.m_PresentParams = device.m_parameters;
    app.m_pGlobalTimer = GetGlobalTimer();
    ASSERT_EQ(app.InitDeviceObjects(), S_OK);
    app.Render();
    EXPECT_EQ(app.m_uFrameCount, 1u);
    // A scene already open: the frame's own BeginScene fails.
    ASSERT_EQ(device.m_pDevice->BeginScene(), D3D_OK);
    // Created after the first, good frame, so that it counts only what the failing one logs.
    CLogWatch log;
    // The failure is logged but not returned: the caller sees S_OK, and only the unchanged frame
    // count shows that nothing was drawn.
    EXPECT_EQ(app.Render(), S_OK);
    // Closes the scene the test opened itself, since the failed frame did not open one.
    device.m_pDevice->EndScene();
    EXPECT_EQ(app.m_uFrameCount, 1u);
    EXPECT_EQ(log.Count("Error in "), 1);
    // Device objects are released while the device still exists, then the manager and the app drop
    // their pointers. The device belongs to the CWineDevice local, which is destroyed after the
    // app.
    CDeviceManager::GetInstance()->ReleaseDeviceObjects();
    CDeviceManager::GetInstance()->SetDevice(nullptr);
    app.m_pd3dDevice = nullptr;
}

} // namespace
