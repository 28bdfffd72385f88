// The product object: its settings defaults and device states on the recording device, its
// developer keys and tuning reactions, its mutes, and the whole scene set-up with the generated
// packs (and copies of them lacking one named object) on Wine's device.
#include "MariveloApp.h"

#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"
#include "Sound/SoundTestSupport.h"
#include "Scene.pb.h"
#include "Scene/StorageFileInputStream.h"
#include "TestHelpers.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/Sea.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundObject.h"
#include "Engine/Storage.h"
#include "Engine/TextureMixer.h"
#include "Engine/WinUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
// Shifted right by 20 this is 4092 MB. Held in a signed 32-bit integer the same bits would be
// negative and fall below a memory limit such as 16 MB, which is why the type stays DWORD.
const DWORD c_wineVideoBytes = 4291821567u;

// The first four fields are the inputs of ChooseProductDefaults, and the six integers after them
// are the settings it must answer with.
struct TDefaultsCase
{
    unsigned uTextures, uVideoMB, uCpuMHz;
    DWORD dwTextureCaps;
    int iDesktop, iHighQuality, iWidth, iHeight, iFormat, iProj;
};
// Neighbouring rows isolate one input at a time. Rows two and three differ only in the clock, 900
// against 2000 MHz, and give 800x600 against 640x480. Rows two and four differ only in memory, 32
// against 16 MB, which changes the texture quality, the size and the format. The last row is the
// one with the projected-texture capability, and the one that expects 1024 instead of 0.
const TDefaultsCase c_defaultsCases[] = {
    {4, 8, 500, 0, 1, 1, 640, 480, 23, 0},
    {2, 32, 900, 0, 0, 1, 800, 600, 22, 0},
    {2, 32, 2000, 0, 0, 1, 640, 480, 22, 0},
    {2, 16, 900, 0, 0, 0, 640, 480, 23, 0},
    // Wine's answer read as the unsigned size it is: far above 16 MB.
    {2, unsigned(c_wineVideoBytes >> 20), 900, 0, 0, 1, 800, 600, 22, 0},
    {1, 64, 3000, D3DPTEXTURECAPS_PROJECTED | D3DPTEXTURECAPS_MIPMAP, 0, 1, 640, 480, 22, 1024},
};

TEST(ProductSettings, DefaultsFollowWhatTheMachineCanDo)
{
    for (const TDefaultsCase& c : c_defaultsCases)
    {
        // This overload takes values already measured. The next test uses the one that takes
        // callables and checks that both agree.
        const TProductDefaults d = ChooseProductDefaults(c.uTextures, c.uVideoMB, c.uCpuMHz, c.dwTextureCaps);
        SCOPED_TRACE(testing::Message() << c.uTextures << " textures, " << c.uVideoMB << " MB, " << c.uCpuMHz << " MHz");
        EXPECT_EQ(d.iUseDesktopRes, c.iDesktop);
        EXPECT_EQ(d.iHighQualityTextures, c.iHighQuality);
        EXPECT_EQ(d.iModeWidth, c.iWidth);
        EXPECT_EQ(d.iModeHeight, c.iHeight);
        EXPECT_EQ(d.iModeFormat, c.iFormat);
        EXPECT_EQ(d.iEnableProjTextures, c.iProj);
    }
}

// Each measure costs start-up time (DirectDraw's set-up, a 50 ms busy wait): it is taken only
// where it decides, and the choice stays the one of the measured values.
TEST(ProductSettings, DefaultsTakeOnlyTheMeasuresThatDecide)
{
    // The two flags say whether the memory and the clock callbacks must run for this machine.
    struct TCase
    {
        unsigned uTextures, uVideoMB;
        bool bAsksMemory, bAsksClock;
    };
    // More than two textures settle the choice without measuring. With two textures the memory is
    // asked first: 16 MB ends the matter there, while 32 MB makes the clock count as well.
    const TCase cases[] = {{8, 64, false, false}, {4, 8, false, false}, {2, 32, true, true}, {2, 16, true, false},
                           {0, unsigned(c_wineVideoBytes >> 20), true, true}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.uTextures << " textures, " << c.uVideoMB << " MB");
        int nMemory = 0, nClock = 0;
        // The callbacks count their own calls and return fixed values, so the test sees which
        // measures were requested without touching DirectDraw or timing the processor.
        const TProductDefaults d = ChooseProductDefaults(
            c.uTextures, [&] { ++nMemory; return c.uVideoMB; }, [&] { ++nClock; return 900u; }, D3DPTEXTURECAPS_PROJECTED);
        // An exact count also fails a second call for the same measure, which would pay the
        // start-up cost twice.
        EXPECT_EQ(nMemory, c.bAsksMemory ? 1 : 0);
        EXPECT_EQ(nClock, c.bAsksClock ? 1 : 0);
        // The same inputs go through the overload for measured values, with the 900 MHz that the
        // clock callback returns. Skipping a measure must not alter any of the six results.
        const TProductDefaults e = ChooseProductDefaults(c.uTextures, c.uVideoMB, 900, D3DPTEXTURECAPS_PROJECTED);
        EXPECT_EQ(std::vector<int>({d.iUseDesktopRes, d.iHighQualityTextures, d.iModeWidth, d.iModeHeight, d.iModeFormat,
                                    d.iEnableProjTextures}),
                  std::vector<int>({e.iUseDesktopRes, e.iHighQualityTextures, e.iModeWidth, e.iModeHeight, e.iModeFormat,
                                    e.iEnableProjTextures}));
    }
}

// The product object without Create: no window, no device unless a test gives one.
class CTestMarivelo : public CMariveloApp
{
public:
    // The argument has the form of a quoted command line with the program's path, handed straight
    // to the base constructor.
    CTestMarivelo() : CMariveloApp("\"C:\\Marivelo 3D Screensaver.exe\"") {}
    using CScreensaverApp::ReleaseLoadingLogo;
};

// The read at the start of Create, before the adapters are enumerated, measures nothing: its
// choice is written again by the read after the enumeration. That read measures what decides.
TEST(ProductSettings, DefaultsBeforeTheAdaptersAreEnumeratedMeasureNothing)
{
    CTestMarivelo app;
    app.SetDefaultSettings();
    // The flag records that the DirectDraw memory total was read. On a fresh object with no
    // adapter counted it must still be false after the defaults are written.
    EXPECT_FALSE(app.m_bDirectDrawTotalRead);

    // An adapter count above zero stands for a finished enumeration. Two simultaneous textures is
    // the case in which memory has to be measured, as the table of the previous test shows.
    app.m_nAdapterCount = 1;
    app.m_DeviceCaps.MaxSimultaneousTextures = 2;
    app.SetDefaultSettings();
    ASSERT_TRUE(app.m_bDirectDrawTotalRead);
    // The real machine's numbers are not known beforehand, so the expectation is built from the
    // total the application stored, shifted from bytes to megabytes, and from a clock measure
    // taken here.
    const TProductDefaults expected = ChooseProductDefaults(2, unsigned(app.m_dwDirectDrawTotal >> 20),
                                                            MeasureCpuSpeed(), 0);
    EXPECT_EQ(app.m_Settings.Get("HighQualityTextures").GetInt(), expected.iHighQualityTextures);
    EXPECT_EQ(app.m_Settings.Get("ModeFormat").GetInt(), expected.iModeFormat);
    EXPECT_EQ(app.m_Settings.Get("ModeWidth").GetInt(), expected.iModeWidth);
}

struct TWBufferCase
{
    DWORD dwDeviceId;
    DWORD dwRasterCaps;
    DWORD dwZEnable;
};
// The W-buffer needs both the right device and the capability. Rows one and two share the
// capability but differ in device, rows two and three share the device but differ in the
// capability, and just the middle one ends in D3DZB_USEW.
const TWBufferCase c_wBufferCases[] = {
    {0x0181, D3DPRASTERCAPS_WBUFFER, D3DZB_TRUE},
    {0x06CD, D3DPRASTERCAPS_WBUFFER, D3DZB_USEW},
    {0x06CD, 0, D3DZB_TRUE},
};

TEST(ProductSettings, TextureQualitySetsTheFixedStatesAndTheDepthModeAgainAfterAReset)
{
    // These states must hold the same values whatever depth mode the device gets, so one list
    // serves all the cases.
    const std::vector<std::pair<DWORD, DWORD>> fixed = {
        {D3DRS_COLORVERTEX, TRUE},      {D3DRS_NORMALIZENORMALS, TRUE}, {D3DRS_DITHERENABLE, TRUE},
        {D3DRS_SPECULARENABLE, FALSE},  {D3DRS_LIGHTING, TRUE},         {D3DRS_ALPHABLENDENABLE, TRUE},
        {D3DRS_ALPHATESTENABLE, FALSE},
    };
    for (const TWBufferCase& c : c_wBufferCases)
    {
        SCOPED_TRACE(testing::Message() << "device " << c.dwDeviceId << " caps " << c.dwRasterCaps);
        // The choice is checked by itself first, then below through the application, which must
        // reach the same answer from its stored adapter identifier and capabilities.
        EXPECT_EQ(ChooseWBuffer(c.dwDeviceId, c.dwRasterCaps), c.dwZEnable == D3DZB_USEW);
        CTestMarivelo app;
        app.m_Adapters[0].AdapterIdentifier.DeviceId = c.dwDeviceId;
        app.m_DeviceCaps.RasterCaps = c.dwRasterCaps;
        // The application object outlives both rounds while the device does not. The second round
        // therefore shows that ApplyTextureQuality sets the states again and does not rely on
        // having done so before.
        for (int iRound = 0; iRound < 2; ++iRound)
        {
            // A fresh device each round, as after a reset: the manager's cache starts empty.
            CRecordingDevice device;
            CDeviceManager::GetInstance()->SetDevice(&device);
            app.ApplyTextureQuality();
            // The manager is a singleton that outlives this block, so it must let go of the local
            // device before that is destroyed.
            CDeviceManager::GetInstance()->SetDevice(nullptr);
            // The shell's filtering comes first and the manager drops repeated values: what
            // the device holds afterwards is what the product asked for.
            for (const auto& state : fixed)
            {
                // The start value matches none of the expected states, so a read that leaves the
                // variable untouched cannot pass as a success.
                DWORD dwValue = 0xDEADBEEF;
                device.GetRenderState(D3DRENDERSTATETYPE(state.first), &dwValue);
                EXPECT_EQ(dwValue, state.second) << "state " << state.first;
            }
            DWORD dwZ = 0xDEADBEEF;
            device.GetRenderState(D3DRS_ZENABLE, &dwZ);
            EXPECT_EQ(dwZ, c.dwZEnable);
            // The flag kept by the application has to agree with the state on the device, since
            // other code can read the flag without asking the device.
            EXPECT_EQ(app.m_bUseWBuffer, c.dwZEnable == D3DZB_USEW);
        }
    }
}

TEST(ProductFog, VertexFogSetsTheDistancesOfItsModeOnly)
{
    struct TCase
    {
        DWORD dwMode;
        BOOL bRange;
        bool bDistances;
    };
    // Linear fog expects a start and an end, the two exponential modes a density. The range flag
    // varies independently, so it is checked with distances and with a density.
    const TCase cases[] = {{D3DFOG_LINEAR, TRUE, true}, {D3DFOG_EXP2, FALSE, false}, {D3DFOG_EXP, TRUE, false}};
    float fValue = 0.0f;
    for (const TCase& c : cases)
    {
        // New values each case: the manager's cache would drop repeated ones.
        fValue += 1.0f;
        CRecordingDevice device;
        CDeviceManager::GetInstance()->SetDevice(&device);
        // In the second case fValue is 2, which gives the colour 0xFF102032 and the float
        // arguments 2, 20 and 1800.
        EnableVertexFog(CDeviceManager::GetInstance(),
                        FogParams(0xFF102030 + DWORD(fValue), c.dwMode, c.bRange, fValue, 10.0f * fValue, 900.0f * fValue));
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        // Just the state identifiers are kept, in call order, because the comparison below is
        // about which states are set and in what sequence.
        std::vector<DWORD> states;
        for (const auto& call : device.m_renderStateCalls)
            states.push_back(call.first);
        // The first three states belong to every mode. For D3DFOG_EXP with range fog the full list
        // becomes enable, colour, vertex mode, density, range. With the range flag off,
        // D3DRS_RANGEFOGENABLE is expected to be absent, not written as FALSE.
        std::vector<DWORD> expected = {D3DRS_FOGENABLE, D3DRS_FOGCOLOR, D3DRS_FOGVERTEXMODE};
        if (c.bDistances)
            expected.insert(expected.end(), {D3DRS_FOGSTART, D3DRS_FOGEND});
        else
            expected.push_back(D3DRS_FOGDENSITY);
        if (c.bRange)
            expected.push_back(D3DRS_RANGEFOGENABLE);
        SCOPED_TRACE(testing::Message() << "mode " << c.dwMode);
        EXPECT_EQ(states, expected);
        EXPECT_EQ(device.m_renderStateCalls[0].second, DWORD(TRUE));
    }
}

// Posted messages land on a hidden window of the test's own.
class ProductKeys : public testing::Test
{
protected:
    // The window is created without WS_VISIBLE and no message loop runs, so a message posted to it
    // stays in the thread's queue until ClosePosted looks for it.
    void SetUp() override
    {
        m_hWnd = CreateWindowA("STATIC", "keys", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        for (int i = 0; i < CMariveloApp::TuningSetCount; ++i)
            for (const char* szName : {"Alpha", "Beta", "Gamma"})
                m_app.GetTuningSet(i).GetValuePtr(szName);
    }
    void TearDown() override { DestroyWindow(m_hWnd); }
    // The result is the handler's own answer: true when the key was taken by the tuning, false
    // when it is left to the rest of the program.
    bool Key(WPARAM key) { return m_app.ProcessTuningKeys(m_hWnd, WM_KEYDOWN, key, 0); }
    // EnableControl lives in the shell's set and switches the tuning keys as a whole, with 0 for
    // off and 1 for on.
    void SetControl(float f) { *m_app.m_ShellTuning.GetValuePtr("EnableControl") = f; }
    // Filtering on this window and on WM_CLOSE leaves other messages alone. The message found is
    // removed, so one post is reported once.
    bool ClosePosted()
    {
        MSG msg;
        return PeekMessageA(&msg, m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE) != 0;
    }
    // Which sets show their details ('I' switches them).
    std::vector<bool> Details()
    {
        std::vector<bool> shown;
        for (int i = 0; i < CMariveloApp::TuningSetCount; ++i)
            shown.push_back(m_app.GetTuningSet(i).IsDetailsShown());
        return shown;
    }

    CTestMarivelo m_app;
    HWND m_hWnd = nullptr;
};

TEST_F(ProductKeys, CCyclesTheEditedSetEvenWithTuningOff)
{
    SetControl(0.0f);
    // Five presses starting from set 0 walk through the other four and wrap back to it.
    const int expected[] = {1, 2, 3, 4, 0};
    for (int iSet : expected)
    {
        // The key is not reported as taken while tuning is off, yet the edited set still moves on.
        EXPECT_FALSE(Key('C'));
        EXPECT_EQ(m_app.m_EditedTuningSet, iSet);
    }
    // With tuning off, Escape is neither taken nor turned into a close request.
    EXPECT_FALSE(Key(VK_ESCAPE));
    EXPECT_FALSE(ClosePosted());
}

TEST_F(ProductKeys, KeysGoToTheEditedSetExceptXWhichGoesToTheShellSet)
{
    SetControl(1.0f);
    // Two presses move the edited set from 0 to 2, away from the shell's set. Without that, 'X'
    // and 'I' would reach the same set and the test could not tell them apart.
    EXPECT_TRUE(Key('C'));
    EXPECT_TRUE(Key('C'));
    ASSERT_EQ(m_app.m_EditedTuningSet, 2);
    // 'X' switches the panel of the set that receives it.
    EXPECT_TRUE(Key('X'));
    // Set 0 is the shell's: its panel went on although set 2 is being edited, and the other panels
    // stayed off.
    for (int i = 0; i < CMariveloApp::TuningSetCount; ++i)
        EXPECT_EQ(*m_app.GetTuningSet(i).GetValuePtr("Tuning.EnableDraw"), i == 0 ? 1.0f : 0.0f) << "set " << i;
    // All panels are put in the same state before 'I' is pressed, so a difference between the sets
    // afterwards comes from the key alone.
    for (int i = 0; i < CMariveloApp::TuningSetCount; ++i)
        *m_app.GetTuningSet(i).GetValuePtr("Tuning.EnableDraw") = 1.0f;
    const std::vector<bool> before = Details();
    EXPECT_TRUE(Key('I'));
    const std::vector<bool> after = Details();
    // The comparison is with the state before the press, so the test does not depend on whether
    // details are shown at the start.
    for (int i = 0; i < CMariveloApp::TuningSetCount; ++i)
        EXPECT_EQ(after[size_t(i)] != before[size_t(i)], i == 2) << "set " << i;
    // Not a key-down: taken, nothing done.
    EXPECT_TRUE(m_app.ProcessTuningKeys(m_hWnd, WM_KEYUP, 'I', 0));
    EXPECT_EQ(Details(), after);

    // Rendering is marked active first so that the check at the end sees Escape switch it off,
    // besides posting the close message.
    m_app.m_bRenderActive = TRUE;
    EXPECT_TRUE(Key(VK_ESCAPE));
    EXPECT_TRUE(ClosePosted());
    EXPECT_FALSE(m_app.m_bRenderActive);
}

TEST(ProductObject, NamesTheProductAndLeavesTheTuningViewToItsRenderPass)
{
    CTestMarivelo app;
    EXPECT_EQ(app.GetAppName(), "Marivelo");
    EXPECT_EQ(app.GetAppNameLowercase(), "marivelo");
    EXPECT_EQ(app.GetAppVersion(), "1.4");
    // The screensaver and wallpaper names are separate strings from the short application name
    // checked above, so a change to one does not carry over to the others here.
    EXPECT_EQ(app.m_strScreensaverName, "Marivelo 3D Screensaver");
    EXPECT_EQ(app.m_strWallpaperName, "Marivelo 3D Rarevedi Roduzizuz");
    EXPECT_FALSE(app.m_bShowTuningPanel);
    EXPECT_EQ(app.m_CameraState, 5);
    EXPECT_TRUE(app.m_bUnderwater);
}

// "LoadExternalControlFile" under the product key, as it was before, for the test's life.
class CExternalSwitch
{
public:
    // A temporary product object supplies the key, so the test works on the same registry path as
    // the program and needs no second copy of it.
    CExternalSwitch() : m_strKey(CTestMarivelo().GetProductKey())
    {
        m_bHad = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, m_strKey, c_szName, m_strOld, true));
    }
    // Restoring has two forms: a value that existed is written back, and one that did not is
    // removed, so that the registry does not keep an entry the test made.
    ~CExternalSwitch()
    {
        if (m_bHad)
            WriteRegistryString(HKEY_LOCAL_MACHINE, m_strKey, c_szName, m_strOld, true);
        else
            Delete();
    }
    void Set(const char* szValue)
    {
        // Deleting first makes a null argument mean that the value is absent, which is a different
        // case from an empty string.
        Delete();
        if (szValue)
            WriteRegistryString(HKEY_LOCAL_MACHINE, m_strKey, c_szName, szValue, true);
    }

private:
    void Delete()
    {
        HKEY hKey;
        // KEY_WOW64_64KEY selects the 64-bit view of the registry, so a 32-bit build is not
        // redirected to the 32-bit one. When the key cannot be opened, there is nothing to delete
        // and the call returns quietly.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_strKey.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS)
        {
            RegDeleteValueA(hKey, c_szName);
            RegCloseKey(hKey);
        }
    }
    static constexpr const char* c_szName = "LoadExternalControlFile";
    std::string m_strKey;
    std::string m_strOld;
    bool m_bHad = false;
};

TEST(ProductTuningSets, OnlyExactlyOneReadsTheLooseFilesEachFallingBackAlone)
{
    CExternalSwitch external;
    CTempFolder folder("ProductLooseTuning");
    char szOld[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, szOld);
    // The loose file is looked up by its bare name, so the temporary folder has to be the current
    // directory while the sets load.
    SetCurrentDirectoryA(folder.GetPath().c_str());
    folder.Write("UWtowers-values.txt", "CameraNo 42.000000 1.000000\r\n");
    // "01" and "1 " would both count as one if the value were converted to a number. They must not
    // switch the loose files on, which shows that the text itself is compared.
    const struct
    {
        const char* szValue; // null: missing
        bool bLoose;
    } cases[] = {{"1", true}, {"0", false}, {"01", false}, {"1 ", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases)
    {
        external.Set(c.szValue);
        // A new object for each value keeps a set loaded by the previous case from influencing
        // this one.
        CTestMarivelo app;
        app.LoadTuningSets();
        SCOPED_TRACE(c.szValue ? c.szValue : "(missing)");
        // The loose file says 42 and the compiled-in text says 1, so this single value tells which
        // source was used.
        EXPECT_EQ(*app.m_TowersTuning.GetValuePtr("CameraNo"), c.bLoose ? 42.0f : 1.0f);
        // The sets without a loose file take their compiled-in texts.
        for (TuningControl* pSet : {&app.m_CoveTuning, &app.m_GalleonTuning, &app.m_MainTuning})
        {
            EXPECT_TRUE(pSet->Exists("CameraNo"));
            EXPECT_EQ(*pSet->GetValuePtr("CameraNo"), 1.0f);
        }
    }
    // The old directory is restored before the folder object goes out of scope, because Windows
    // does not remove a directory that is some process's current one.
    SetCurrentDirectoryA(szOld);
}

TEST(ProductMute, NoSoundsChangeNothingAndAnswerTrue)
{
    CTestMarivelo app;
    // The handler has the shape of a window message handler, with the mute flag in wParam. The
    // sequence covers a restore without a mute, a mute, a repeated mute and a restore, all while
    // no sound exists.
    for (WPARAM w : {WPARAM(0), WPARAM(1), WPARAM(1), WPARAM(0)})
        EXPECT_TRUE(app.MuteSounds(nullptr, WM_USER, w, 0));
}

TEST(ProductDelete, BeforeAnySetUpDeletesNothingAndLogsItsSixLines)
{
    CTestMarivelo app;
    // The log is shared by all tests in the process, so just the text added from here on is
    // examined.
    const size_t nBefore = g_log.GetText().size();
    EXPECT_EQ(app.DeleteSceneObjects(), 0);
    const std::string strLog = g_log.GetText().substr(nBefore);
    size_t nAt = 0;
    for (const char* szLine : {"Delete m_pHaloSystem\n", "Delete particles\n", "Delete m_pWater1\n", "Delete m_pWater2\n",
                               "Delete m_pProjTexMixer\n", "Delete m_pElectricTexMixer\n"})
    {
        // Starting each search just behind the previous match makes the loop check the order of
        // the lines as well as their presence.
        const size_t nFound = strLog.find(szLine, nAt);
        ASSERT_NE(nFound, std::string::npos) << szLine;
        nAt = nFound + 1;
    }
}

// The product set up with the generated packs on Wine's device, the shell's tuning set read from
// its source file.
class ProductScene : public testing::Test
{
protected:
    // The fixture does by hand the part of the start-up that the scene needs. The capabilities and
    // the device identifier are filled in before SetDefaultSettings, which chooses from them. If
    // an assertion fails here, GoogleTest skips the test body but still runs TearDown, so the
    // clean-up has to cope with a half-finished set-up.
    void SetUp() override
    {
        ASSERT_TRUE(m_device.Create(256, 192)) << "no Direct3D 9 device";
        m_app.m_pd3dDevice = m_device.m_pDevice;
        m_app.m_pDeviceManager = CDeviceManager::GetInstance();
        m_app.m_pDeviceManager->SetDevice(m_device.m_pDevice);
        m_device.m_pDevice->GetDeviceCaps(&m_app.m_DeviceCaps);
        m_app.m_Adapters[0].AdapterIdentifier.DeviceId = 0x06CD;
        // Wine offers projected textures: the defaults switch them on.
        m_app.SetDefaultSettings();
        ASSERT_TRUE(m_app.m_ShellTuning.LoadFromFile(MARIVELO_SHELL_TUNING_PATH));
    }
    // Scene objects go first, while the device and its manager are still there, then the manager's
    // own device objects, then the device itself is detached. The application's raw pointer is
    // cleared last because m_device, declared after m_app, is destroyed before it.
    void TearDown() override
    {
        DeleteAll();
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        m_app.m_pd3dDevice = nullptr;
    }
    // DeleteSceneObjects leaves the main scene to its caller. It is deleted second, since the
    // islands use its light set and one of its nodes, and the pointer is cleared so that the call
    // in TearDown can follow one made by a test.
    void DeleteAll()
    {
        m_app.DeleteSceneObjects();
        delete m_app.m_pMainScene;
        m_app.m_pMainScene = nullptr;
    }
    // Returns just the log text that this InitScene added, so repeated set-ups within one test can
    // be examined separately.
    std::string SetUpAndLog()
    {
        const size_t nBefore = g_log.GetText().size();
        m_app.InitScene();
        return g_log.GetText().substr(nBefore);
    }

    CTestMarivelo m_app;
    CWineDevice m_device;
};

TEST_F(ProductScene, SetsUpTheMainPackIslandsSeasAndMixersInOrder)
{
    // The setting is switched on so that the checks near the end can tell it from the run's own
    // flag, which must come out false.
    m_app.m_Settings.Get("EnableEnvWater") = NodeValue(1);
    EXPECT_EQ(m_app.m_Settings.Get("EnableProjTextures").GetInt(), 1024);
    const std::string strLog = SetUpAndLog();
    size_t nAt = 0;
    // The spelling "inslands" is what the program logs and has to be matched letter for letter.
    for (const char* szLine : {"Loading scene...\n", "Loading scene completed\n", "Setting water...\n",
                               "Setting water completed\n", "Setting projection...\n", "Setting projection completed\n",
                               "Initializing inslands...\n", "Initializing inslands completed\n"})
    {
        const size_t nFound = strLog.find(szLine, nAt);
        ASSERT_NE(nFound, std::string::npos) << szLine << strLog;
        nAt = nFound + 1;
    }
    // Set-up carries on after many kinds of failure and reports them in the log, so the absence of
    // these phrases is checked as well as the objects below.
    for (const char* szBad : {"FAILED to parse", "FAILED to load", "is not in", "Error in", "no texture", "could not"})
        EXPECT_EQ(strLog.find(szBad), std::string::npos) << szBad << "\n" << strLog;

    Scene* pScene = m_app.m_pMainScene;
    ASSERT_NE(pScene, nullptr);
    ASSERT_NE(m_app.m_pIslandTour, nullptr);
    EXPECT_EQ(m_app.m_pIslandTour->GetIslandCount(), 3);
    for (const char* szPack : {"UWGalleon.SSS", "UWTowers.SSS", "DEVore.SSS"})
    {
        Island* pIsland = m_app.m_pIslandTour->GetIsland(szPack);
        ASSERT_NE(pIsland, nullptr) << szPack;
        // One light set for all, the main scene's.
        EXPECT_EQ(pIsland->GetScene()->GetLightSet(), pScene->GetLightSet()) << szPack;
        // The islands follow the node of the main scene, not a copy: the pointers themselves are
        // compared.
        EXPECT_EQ(pIsland->GetFollower(), pScene->GetObject("Dummy_waterline01", Object::KindNode));
        EXPECT_NE(pIsland->GetLand(), nullptr) << szPack;
    }
    EXPECT_NE(m_app.m_pWater1, nullptr);
    EXPECT_NE(m_app.m_pWater2, nullptr);
    ASSERT_NE(m_app.m_pProjTexMixer, nullptr);
    ASSERT_NE(m_app.m_pElectricTexMixer, nullptr);
    EXPECT_FALSE(m_app.m_ProjectedMaterials.empty());
    // A material shared by several objects carries the caustics once, before and after a refresh.
    for (int iRefresh = 0; iRefresh < 2; ++iRefresh)
    {
        for (Material* pMaterial : m_app.m_ProjectedMaterials)
            EXPECT_EQ(pMaterial->GetEffect().GetMap(MaterialEffect::SlotProjection)->GetTextureCount(), 1u)
                << pMaterial->GetName();
        m_app.RefreshProjectedMaterials();
    }
    EXPECT_EQ(m_app.m_pProjCamera, pScene->GetCamera("Camera_proj01"));
    // The tour's first state chose an island and shows one of its start cameras.
    EXPECT_EQ(m_app.m_CameraState, 5);
    ASSERT_TRUE(m_app.m_pIslandTour->HasCurrent());
    ASSERT_NE(pScene->GetActiveCamera(), nullptr);
    // "Camera_s_" has nine characters, so any camera whose name begins with it is accepted. Which
    // island the tour picks is left open.
    EXPECT_EQ(pScene->GetActiveCamera()->GetName().compare(0, 9, "Camera_s_"), 0) << pScene->GetActiveCamera()->GetName();
    // The electric target stands in for the first texture of "M Toretc".
    Map* pToretc = pScene->GetMaterial("M Toretc")->GetEffect().GetMap(MaterialEffect::SlotDiffuse);
    ASSERT_FALSE(pToretc->GetTextures().empty());
    EXPECT_EQ(pToretc->GetTextures()[0], m_app.m_ElectricRenderTarget.GetTexture());
    // The texture that was replaced is remembered, so that it can be told apart from the render
    // target now in its place.
    EXPECT_NE(m_app.m_pElectricOrigTexture, nullptr);
    // The run's own choices stay out of the settings the user stored.
    EXPECT_FALSE(m_app.m_bEnvWater);
    EXPECT_EQ(m_app.m_Settings.Get("EnableEnvWater").GetInt(), 1);
    EXPECT_FALSE(m_app.m_pWater1->IsReflective());
    // Omni03: ten times both ranges.
    Light* pOmni = pScene->GetLight("Omni03");
    ASSERT_NE(pOmni, nullptr);
    // The value in the Direct3D light structure must match the one the object reports: changing
    // just one of them would leave the drawn light with the old range.
    EXPECT_FLOAT_EQ(pOmni->GetD3DLight()->Range, pOmni->GetRange());

    // A frame draws without a device error.
    ASSERT_EQ(m_device.m_pDevice->BeginScene(), D3D_OK);
    const size_t nBefore = g_log.GetText().size();
    m_app.RenderScene();
    m_device.m_pDevice->EndScene();
    EXPECT_EQ(g_log.GetText().find("Error in", nBefore), std::string::npos) << g_log.GetText().substr(nBefore);
}

// The build's pack files, asked before the program's own copies, with every open counted.
class CCountingPackStorage : public Storage::CDiskStorage
{
public:
    // Just successful opens are counted. A name not found here returns null and is not entered in
    // the map, so the comparison with the expected map also catches an unexpected extra pack.
    Storage::IStorageFile* Open(const std::string& strName) override
    {
        Storage::IStorageFile* pFile = Storage::CDiskStorage::Open(strName);
        if (pFile)
            ++m_opens[strName];
        return pFile;
    }
    std::map<std::string, int> m_opens;
};

TEST_F(ProductScene, EachPackIsReadOnceAndTheCountLeavesNothingInTheMainScene)
{
    CCountingPackStorage storage;
    storage.SetRoot(MARIVELO_PACK_DIR);
    // The main storage is given the address of a local object. It is removed again right after the
    // set-up, both because the object dies with the test and because the parsing further down must
    // not add to the counts.
    Storage::CMainStorage::GetInstance()->AddStorage(&storage, true);
    *m_app.m_ShellTuning.GetValuePtr("EnableCoveIsland") = 0.0f;
    SetUpAndLog();
    Storage::CMainStorage::GetInstance()->RemoveStorage(&storage);
    // With the cove switched off, DEVore.SSS must not appear at all, not even as a pack opened for
    // counting its steps. The keys are the names exactly as requested, including the case of the
    // extension.
    const std::map<std::string, int> expected = {{"Marivelo.sss", 1}, {"UWGalleon.SSS", 1}, {"UWTowers.SSS", 1}};
    EXPECT_EQ(storage.m_opens, expected);
    EXPECT_EQ(m_app.m_pIslandTour->GetIslandCount(), 2);
    EXPECT_EQ(m_app.m_pIslandTour->GetIsland("DEVore.SSS"), nullptr);
    // The loading total counted the three packs it loads, and the sounds' full load.
    Scene probe(nullptr);
    // ParseSceneFile returns the number of loading steps in a pack. A separate scene is used for
    // it, so the expected sum is independent of the scene the application built.
    const int iTotal = probe.ParseSceneFile("Marivelo.sss") + probe.ParseSceneFile("UWGalleon.SSS") +
                       probe.ParseSceneFile("UWTowers.SSS");
    // If the count and the later load each left objects in the main scene, or the switched-off
    // island were counted, the total would differ from this sum.
    EXPECT_EQ(int(m_app.m_uLoadingCount), iTotal + int(CMariveloApp::FullSoundLoadingSteps));
}

TEST_F(ProductScene, ForcedProjectionIsAFlagOfTheRunNotASetting)
{
    // This device must get projected textures even though the setting below says 0. The global
    // flag and the forced flag carry that decision, and the stored setting keeps its 0.
    m_app.m_Adapters[0].AdapterIdentifier.DeviceId = 0x0028;
    m_app.m_Settings.Get("EnableProjTextures") = NodeValue(0);
    SetUpAndLog();
    EXPECT_TRUE(g_bProjectedTextures);
    EXPECT_TRUE(m_app.m_bProjTexturesForced);
    EXPECT_NE(m_app.m_pProjTexMixer, nullptr);
    EXPECT_EQ(m_app.m_Settings.Get("EnableProjTextures").GetInt(), 0);
}

TEST_F(ProductScene, AOneTextureDeviceGetsNoElectricMixer)
{
    // The capability is lowered after the fixture chose its defaults, so just the scene set-up
    // reacts to it. The seas must still be made, and a frame must draw without the electric mixer.
    m_app.m_DeviceCaps.MaxSimultaneousTextures = 1;
    SetUpAndLog();
    EXPECT_EQ(m_app.m_pElectricTexMixer, nullptr);
    EXPECT_NE(m_app.m_pWater1, nullptr);
    ASSERT_EQ(m_device.m_pDevice->BeginScene(), D3D_OK);
    m_app.RenderScene();
    m_device.m_pDevice->EndScene();
}

TEST_F(ProductScene, DeletingEverythingLeavesNoDeviceResource)
{
    // A first round lets the shell make what it keeps for the whole run (the loading screen's
    // text and logo): the product's own resources are what a second round adds.
    SetUpAndLog();
    DeleteAll();
    m_app.ReleaseLoadingLogo();
    // The baseline is taken after a complete round and after the logo is released. The logo is
    // released again before the final comparison, so that both readings are taken in the same
    // state.
    const DWORD dwBefore = CDeviceManager::GetInstance()->GetResourceBytes();
    SetUpAndLog();
    // This makes the last check meaningful: equal byte counts would prove little if the set-up had
    // allocated nothing.
    EXPECT_GT(CDeviceManager::GetInstance()->GetResourceBytes(), dwBefore);
    DeleteAll();
    EXPECT_EQ(m_app.m_pIslandTour, nullptr);
    EXPECT_EQ(m_app.m_pWater1, nullptr);
    EXPECT_EQ(m_app.m_pProjTexMixer, nullptr);
    EXPECT_EQ(m_app.m_pProjTexture, nullptr);
    m_app.ReleaseLoadingLogo();
    EXPECT_EQ(CDeviceManager::GetInstance()->GetResourceBytes(), dwBefore);
}

// A pack of the program's own, parsed whole.
ScenePack::Scene ReadPack(const std::string& strName)
{
    // When the pack cannot be opened, the empty message is returned. A caller that depends on its
    // content has to check, as the test for lacking elements does. EXPECT is used because
    // GoogleTest's ASSERT macros need a function returning void.
    ScenePack::Scene pack;
    Storage::CMainStorage* pStorage = Storage::CMainStorage::GetInstance();
    if (Storage::IStorageFile* pFile = pStorage->Open(strName))
    {
        EXPECT_TRUE(ParseScenePack(pFile, pack)) << strName;
        pStorage->Close(pFile);
    }
    return pack;
}

// A folder that the main storage asks before the program's own packs, for the test's life.
class CPackOverride
{
public:
    // The folder is declared before the storage and so exists when its path becomes the root. The
    // final argument places this storage ahead of those already registered.
    CPackOverride() : m_folder("ProductPackOverride")
    {
        m_disk.SetRoot(m_folder.GetPath());
        Storage::CMainStorage::GetInstance()->AddStorage(&m_disk, true);
    }
    // The main storage holds the address of m_disk, so it is unregistered here, before the members
    // are destroyed.
    ~CPackOverride() { Storage::CMainStorage::GetInstance()->RemoveStorage(&m_disk); }
    void Write(const std::string& strName, const ScenePack::Scene& pack)
    {
        // The partial form of serialization does not insist on required fields being set, so a
        // pack that was altered by a test can still be written.
        m_folder.Write(strName, pack.SerializePartialAsString());
    }

private:
    CTempFolder m_folder;
    Storage::CDiskStorage m_disk;
};

TEST_F(ProductScene, ReactionsReachTheCameraAndBothSeas)
{
    // The main pack with two more underwater cameras, copies of the second.
    ScenePack::Scene pack = ReadPack("Marivelo.sss");
    for (const char* szName : {"Camera_u_07", "Camera_u_12"})
        for (int i = 0; i < pack.camera_size(); ++i)
            if (pack.camera(i).object().name() == "Camera_u_02")
            {
                // Adding grows the list being walked, so the loop is left as soon as the copy has
                // its new name. The source is looked up by index again after the add.
                ScenePack::Camera* pCopy = pack.add_camera();
                *pCopy = pack.camera(i);
                pCopy->mutable_object()->set_name(szName);
                break;
            }
    CPackOverride override;
    override.Write("Marivelo.sss", pack);
    SetUpAndLog();
    Scene* pScene = m_app.m_pMainScene;
    // The number is cut to an integer and written with two digits: 12 selects "Camera_u_12", and
    // 7.9 becomes 7 and selects "Camera_u_07". The last four rows all expect the camera chosen by
    // the third, because none of them names an existing one. The value 3.0e38 is a valid float but
    // far outside the range of int.
    const struct
    {
        float fValue;
        const char* szCamera; // the current camera afterwards
    } cameras[] = {{12.0f, "Camera_u_12"}, {7.9f, "Camera_u_07"}, {3.0f, "Camera_u_03"},
                   // No camera of that number, and values no integer holds: nothing changes.
                   {13.0f, "Camera_u_03"}, {-7.0f, "Camera_u_03"}, {3.0e38f, "Camera_u_03"}, {-3.0e38f, "Camera_u_03"}};
    for (const auto& c : cameras)
    {
        *m_app.m_ShellTuning.GetValuePtr("CameraNo") = c.fValue;
        // The value is stored in the set before the reaction is called, in the order in which an
        // edit arrives: first the new value, then the notice.
        m_app.OnTuningValueChanged("CameraNo", c.fValue);
        ASSERT_NE(pScene->GetCamera(c.szCamera), nullptr) << c.szCamera;
        EXPECT_EQ(pScene->GetActiveCamera(), pScene->GetCamera(c.szCamera)) << c.fValue;
        EXPECT_TRUE(pScene->GetActiveCamera()->IsAnimationPlaying()) << c.fValue;
    }
    for (float f : {250.0f, -5.0f, 3.0e38f})
    {
        // The animation is stopped first, so finding it playing afterwards must be the work of the
        // reaction. The three values are one large, one negative and one that no integer holds.
        pScene->GetActiveCamera()->StopAnimation(true, false);
        *m_app.m_ShellTuning.GetValuePtr("CameraAnim") = f;
        m_app.OnTuningValueChanged("CameraAnim", f);
        EXPECT_TRUE(pScene->GetActiveCamera()->IsAnimationPlaying()) << f;
    }

    *m_app.m_ShellTuning.GetValuePtr("WaterWave2Amp") = 7.5f;
    m_app.OnTuningValueChanged("WaterWave2Amp", 7.5f);
    for (CSea* pSea : {m_app.m_pWater1, m_app.m_pWater2})
    {
        float a1, f1, a2, f2, a3, f3, sp;
        pSea->GetWaveParameters(a1, f1, a2, f2, a3, f3, sp);
        EXPECT_FLOAT_EQ(a2, 7.5f);
    }
    // Scroll speeds come from the main set, whatever value the shell set holds.
    *m_app.m_MainTuning.GetValuePtr("Water01Tex1AnimX") = 0.375f;
    *m_app.m_ShellTuning.GetValuePtr("Water01Tex1AnimX") = 9.0f;
    // The shell's set and the argument both say 9, the main set says 0.375. A reaction that used
    // either of the former would show up in the mixer speeds.
    m_app.OnTuningValueChanged("Water01Tex1AnimX", 9.0f);
    for (CSea* pSea : {m_app.m_pWater1, m_app.m_pWater2})
        EXPECT_FLOAT_EQ(pSea->GetMixer() ? pSea->GetMixer()->m_fSpeedU0 : 0.375f, 0.375f);
    // The loop above lets a sea without a mixer pass, so this makes sure that at least the first
    // sea was really compared.
    ASSERT_NE(m_app.m_pWater1->GetMixer(), nullptr);
    *m_app.m_MainTuning.GetValuePtr("Proj01Tex2AnimY") = 0.625f;
    // Texture numbers in the names start at one and in the mixer's members at zero, with X going
    // to U and Y to V: "Proj01Tex2AnimY" therefore ends in m_fSpeedV1.
    m_app.OnTuningValueChanged("Proj01Tex2AnimY", 0.625f);
    EXPECT_FLOAT_EQ(m_app.m_pProjTexMixer->m_fSpeedV1, 0.625f);
    // An unknown name changes nothing.
    *m_app.m_MainTuning.GetValuePtr("Proj01Tex2AnimY") = 0.0f;
    // The stored value was changed to 0 just before. A reaction that reread everything on an
    // unknown name would carry that 0 into the mixer, so the old 0.625 proves that nothing was
    // applied.
    m_app.OnTuningValueChanged("NoSuchValue", 1.0f);
    EXPECT_FLOAT_EQ(m_app.m_pProjTexMixer->m_fSpeedV1, 0.625f);
}

// The generated main pack without one named element (object or material), written to a folder
// that the main storage asks before the program's own packs.
template <typename TList>
bool RemoveNamedObject(TList* pList, const std::string& strName)
{
    for (int i = 0; i < pList->size(); ++i)
        if (pList->Get(i).object().name() == strName)
        {
            // The first match is removed and the function returns at once, so the index is not
            // used on the shortened list. The order of the other elements stays as it was.
            pList->DeleteSubrange(i, 1);
            return true;
        }
    return false;
}

// Materials carry their name directly, while geometry, lights and cameras keep it in a nested
// object message, hence a second template.
template <typename TList>
bool RemoveNamedMaterial(TList* pList, const std::string& strName)
{
    for (int i = 0; i < pList->size(); ++i)
        if (pList->Get(i).name() == strName)
        {
            pList->DeleteSubrange(i, 1);
            return true;
        }
    return false;
}

// In the flags, true means that the thing is still there after the set-up and false that its
// pointer is null.
struct TMissingCase
{
    const char* szName;
    // What stays null without it.
    bool bWater1, bWater2, bProjCamera, bElectric;
};
// "Water01" and "Water 01" are two different elements: without the first just one sea is lost,
// without the second both are. The electric mixer needs all three "M Toretc" entries, so the loss
// of any one leaves it null. Rows with four times true concern steps that leave none of these four
// pointers empty.
const TMissingCase c_missingCases[] = {
    {"Water01", false, true, true, true},
    {"Water03", true, false, true, true},
    {"Water 01", false, false, true, true},
    {"Pena01", true, true, true, true},
    {"Omni03", true, true, true, true},
    {"Dummy_waterline01", true, true, true, true},
    {"Dummy_water02", true, true, true, true},
    {"Spot_copper01", true, true, true, true},
    {"Camera_proj01", true, true, false, true},
    {"M Toretc", true, true, true, false},
    {"M Toretc 02", true, true, true, false},
    {"M Toretc 03", true, true, true, false},
};

TEST_F(ProductScene, APackLackingANamedElementSkipsOnlyItsStep)
{
    const ScenePack::Scene whole = ReadPack("Marivelo.sss");
    // Without this check an unreadable pack would yield an empty message, and the removals below
    // would fail with a less helpful report.
    ASSERT_GT(whole.geomobject_size(), 0);
    // The islands play no part here.
    for (const char* szSwitch : {"EnableGalleonIsland", "EnableTowersIsland", "EnableCoveIsland"})
        *m_app.m_ShellTuning.GetValuePtr(szSwitch) = 0.0f;
    CPackOverride override;
    for (const TMissingCase& c : c_missingCases)
    {
        SCOPED_TRACE(c.szName);
        // Each case starts again from the whole pack, so exactly one element is lacking at a time.
        // The file in the override folder is simply written anew.
        ScenePack::Scene pack = whole;
        // The alternatives are tried in turn and stop at the first list that held the name, so one
        // element is removed per case.
        const bool bRemoved = RemoveNamedObject(pack.mutable_geomobject(), c.szName) ||
                              RemoveNamedObject(pack.mutable_light(), c.szName) ||
                              RemoveNamedObject(pack.mutable_camera(), c.szName) ||
                              RemoveNamedMaterial(pack.mutable_material(), c.szName);
        ASSERT_TRUE(bRemoved);
        override.Write("Marivelo.sss", pack);
        const std::string strLog = SetUpAndLog();
        // The log has to name the absent element in quotes, and the closing line of the last step
        // must follow, which shows that the set-up went on to its end.
        EXPECT_NE(strLog.find(std::string("\"") + c.szName + "\""), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("Initializing inslands completed\n"), std::string::npos);
        EXPECT_EQ(m_app.m_pWater1 != nullptr, c.bWater1);
        EXPECT_EQ(m_app.m_pWater2 != nullptr, c.bWater2);
        EXPECT_EQ(m_app.m_pProjCamera != nullptr, c.bProjCamera);
        EXPECT_EQ(m_app.m_pElectricTexMixer != nullptr, c.bElectric);
        EXPECT_EQ(m_app.m_pIslandTour->GetIslandCount(), 0);
        ASSERT_EQ(m_device.m_pDevice->BeginScene(), D3D_OK);
        m_app.RenderScene();
        m_device.m_pDevice->EndScene();
        // The next case calls InitScene on the same application object, so what this one built has
        // to be gone first. If an assertion leaves the loop early, TearDown does the same work.
        DeleteAll();
    }
}

// The 13 product sounds as real 3-D sounds of Wine's DirectSound, each at a volume of its own.
class ProductSound : public testing::Test
{
protected:
    void SetUp() override
    {
        // DirectSound ties its cooperative level to a window, so one is made even though it stays
        // hidden.
        m_app.m_hMainWnd = CreateWindowA("STATIC", "product sound", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
        m_app.m_Settings.Get("DisableMusic") = NodeValue(1);
        // The shell's own set-up: the product's would make its thirteen sounds first.
        m_app.CScreensaverApp::InitSounds();
        ASSERT_TRUE(m_app.m_bSoundsReady);
        const std::string strWave = FixturePath("SINE440.WAV");
        // The array holds the addresses of the application's own sound members, so filling a slot
        // sets the pointer that the mute and distance code uses.
        SoundObject** slots[CMariveloApp::SoundCount] = {
            &m_app.m_pEngineSound,     &m_app.m_pBubblesSound,     &m_app.m_pEmersionSound,
            &m_app.m_pAmbientAboveSound, &m_app.m_pAmbientUnderSound, &m_app.m_pVolcanoSound[0],
            &m_app.m_pVolcanoSound[1], &m_app.m_pVolcanoSound[2],  &m_app.m_pVolcanoSound[3],
            &m_app.m_pSonarSound,      &m_app.m_pSonar2Sound,      &m_app.m_pDolphinSound,
            &m_app.m_pVintNoiseSound};
        // Volumes run from 20 for the first sound to 20 + 5 * 12 = 80 for the thirteenth. All
        // differ and none is zero, so a restore that swaps two sounds or leaves one silent is
        // noticed.
        for (int i = 0; i < CMariveloApp::SoundCount; ++i)
        {
            *slots[i] = m_app.AddSound(strWave, true, false);
            (*slots[i])->SetVolume(20 + 5 * i);
            m_sounds.push_back(*slots[i]);
        }
    }
    // The sounds are released before DirectSound, and the window goes last because DirectSound was
    // set up with it.
    void TearDown() override
    {
        m_app.DeleteSceneObjects();
        m_app.ReleaseSounds();
        FreeDirectSound();
        DestroyWindow(m_app.m_hMainWnd);
    }
    std::vector<int> Volumes()
    {
        std::vector<int> volumes;
        for (SoundObject* pSound : m_sounds)
            volumes.push_back(pSound->GetVolume());
        return volumes;
    }

    CTestMarivelo m_app;
    std::vector<SoundObject*> m_sounds;
};

TEST_F(ProductSound, OnlyAChangeOfMuteStateActs)
{
    // The volumes are read back from the sounds instead of being computed, and the assertion below
    // confirms that setting them took effect.
    const std::vector<int> set = Volumes();
    ASSERT_EQ(set[0], 20);
    // A restore with nothing muted keeps the volumes.
    EXPECT_TRUE(m_app.MuteSounds(m_app.m_hMainWnd, WM_USER, 0, 0));
    EXPECT_EQ(Volumes(), set);
    const std::vector<int> silent(size_t(CMariveloApp::SoundCount), 0);
    // Two mutes in a row: the second must not store the zeros of the first.
    EXPECT_TRUE(m_app.MuteSounds(m_app.m_hMainWnd, WM_USER, 1, 0));
    EXPECT_EQ(Volumes(), silent);
    EXPECT_TRUE(m_app.MuteSounds(m_app.m_hMainWnd, WM_USER, 1, 0));
    EXPECT_EQ(Volumes(), silent);
    // One restore must bring back the volumes from before the first mute, even though two mutes
    // came before it.
    EXPECT_TRUE(m_app.MuteSounds(m_app.m_hMainWnd, WM_USER, 0, 0));
    EXPECT_EQ(Volumes(), set);
}

TEST_F(ProductSound, DistanceReactionsReachTheirOwnSound)
{
    // All four distances are stored before a reaction runs. If the notice for the second sonar
    // also reached the first, that sound would pick up 111 and 3333 and the comparison with its
    // earlier distances would fail.
    TuningControl& shell = m_app.m_ShellTuning;
    *shell.GetValuePtr("SonarSoundMinDist") = 111.0f;
    *shell.GetValuePtr("SonarSoundMaxDist") = 3333.0f;
    *shell.GetValuePtr("Sonar2SoundMinDist") = 222.0f;
    *shell.GetValuePtr("Sonar2SoundMaxDist") = 5555.0f;
    float fMin1 = 0, fMax1 = 0, fMin2 = 0, fMax2 = 0;
    m_app.m_pSonarSound->GetMinMaxDistance(&fMin1, &fMax1);

    m_app.OnTuningValueChanged("Sonar2SoundMaxDist", 5555.0f);
    float fMin = 0, fMax = 0;
    m_app.m_pSonar2Sound->GetMinMaxDistance(&fMin2, &fMax2);
    EXPECT_FLOAT_EQ(fMin2, 222.0f);
    EXPECT_FLOAT_EQ(fMax2, 5555.0f);
    m_app.m_pSonarSound->GetMinMaxDistance(&fMin, &fMax);
    EXPECT_FLOAT_EQ(fMin, fMin1);
    EXPECT_FLOAT_EQ(fMax, fMax1);

    // The notice names just the minimum, but the maximum stored in the set, 3333, must be applied
    // with it: the two distances travel as a pair.
    m_app.OnTuningValueChanged("SonarSoundMinDist", 111.0f);
    m_app.m_pSonarSound->GetMinMaxDistance(&fMin, &fMax);
    EXPECT_FLOAT_EQ(fMin, 111.0f);
    EXPECT_FLOAT_EQ(fMax, 3333.0f);
    DS3DBUFFER params = {};
    // The last check reads the 3-D buffer's parameters, so the distance is confirmed there too and
    // not just in the pair that GetMinMaxDistance returns.
    m_app.m_pSonarSound->GetObjectProperties(&params);
    EXPECT_FLOAT_EQ(params.flMaxDistance, 3333.0f);
}
} // namespace
