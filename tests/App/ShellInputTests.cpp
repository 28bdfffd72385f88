// The screensaver layer's input and loading screen in process, on the fixed-step clock: which
// messages end a screensaver, the hotkey actions, the F1 help's timeline, the wallpaper's Run
// value, and the loading screen read back from Wine's device.
#include "Engine/ScreensaverApp.h"

#include "Graphics/WineDevice.h"
#include "Scene/MeshTestSupport.h"
#include "TestHelpers.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Log.h"
#include "Engine/RenderToTexture.h"
#include "Engine/Scene.h"
#include "Engine/Screenshot.h"
#include "Engine/WinUtils.h"

#include <gtest/gtest.h>

#include <d3dx9.h>
#include <windowsx.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Both the maker-level values and the product's own subkey lie below this key, so a test that
// cleans up must delete by name and never the key itself.
const char* const c_szMakerKey = "Software\\Quorvantis";
const char* const c_szRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// FpsChoiceIsWrittenAtTheEnd deletes the whole registry tree of this name below the maker key, so
// it has to stay a name that belongs to the tests alone.
const char* const c_szProductName = "Keytest 3D Screensaver";

// A maker-level value set for the test's life, the old state put back.
class CMakerValue
{
public:
    // The old value is read before anything is written, because the destructor restores from it. A
    // null szValue removes the value for the object's life, which lets a test run without it.
    CMakerValue(const char* szName, const char* szValue) : m_strName(szName)
    {
        m_bHad = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, szName, m_strOld, true));
        if (szValue)
            WriteRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, m_strName, szValue, true);
        else
            Remove();
    }
    ~CMakerValue()
    {
        // A value that did not exist is deleted again instead of being written back as an empty
        // text, since a reader can tell the two apart.
        if (m_bHad)
            WriteRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, m_strName, m_strOld, true);
        else
            Remove();
    }

private:
    void Remove()
    {
        HKEY hKey = nullptr;
        // The 64-bit view is named explicitly, so that a 32-bit build does not delete in the
        // redirected key. A key that cannot be opened is passed over.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, c_szMakerKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS)
        {
            RegDeleteValueA(hKey, m_strName.c_str());
            RegCloseKey(hKey);
        }
    }
    std::string m_strName;
    std::string m_strOld;
    // Tells a missing value from an existing empty one; m_strOld is empty in both cases.
    bool m_bHad = false;
};

// The smallest product the shell can run: scene work is stubbed out, while the calls the tests
// care about leave a trace in m_frames and m_nDeleted. A test puts code into m_initScene to act in
// the middle of InitDeviceObjects, at the point where a product loads its scene.
class CKeyProduct : public CScreensaverApp
{
public:
    explicit CKeyProduct(const std::string& strLine = "\"C:\\Key Test.exe\"") : CScreensaverApp(strLine)
    {
        // The base constructor has already handled the command line when these names are set, so
        // whatever it does with switches such as /a happens without them.
        m_strAppName = "Marivelo";
        m_strScreensaverName = c_szProductName;
    }
    HRESULT UpdateFrame() override { return S_OK; }
    HRESULT InitScene() override
    {
        // An empty std::function would throw when called, so tests that load nothing can leave it
        // unset.
        if (m_initScene)
            m_initScene();
        return S_OK;
    }
    int DeleteSceneObjects() override
    {
        ++m_nDeleted;
        return 0;
    }
    void RenderScene() override {}
    // Notes the clock and the loading index at each call, from which the loading tests work out
    // which progress reports were really drawn and how far apart.
    void LoadingScreenHook() override { m_frames.push_back({GetGlobalTimer()->GetTime(), m_uLoadingIndex}); }
    // Claims F11 and leaves other keys alone, so the case table can show that a key taken by the
    // product does not end the screensaver.
    bool ReloadTuningFile(HWND, UINT, WPARAM wParam, LPARAM) override { return wParam == VK_F11; }

    using CScreensaverApp::RegisterHotkeys;

    struct TFrame
    {
        double dTime;
        unsigned uIndex;
    };
    std::function<void()> m_initScene;
    std::vector<TFrame> m_frames;
    int m_nDeleted = 0;
};

// Changes the key table of the calling thread only; the high bit 0x80 means that a key is down.
// VK_CONTROL has its own entry that does not follow the left and right ones, so it is set with
// them. The table is read first to leave the other keys as they were.
void SetControlKeys(bool bLeft, bool bRight)
{
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_LCONTROL] = bLeft ? 0x80 : 0;
    keys[VK_RCONTROL] = bRight ? 0x80 : 0;
    keys[VK_CONTROL] = (bLeft || bRight) ? 0x80 : 0;
    SetKeyboardState(keys);
}

// Whether a WM_CLOSE waits for the window (taken out of the queue).
bool TakeClose(HWND hWnd)
{
    MSG msg;
    bool bFound = false;
    // Takes out every queued close, so two of them count as one and none is left to be found by
    // the next case.
    while (PeekMessageA(&msg, hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE))
        bFound = true;
    return bFound;
}

// Runs the shell's message handling without its own start-up: the fixture owns a device and a
// window, and MakeApp lends them to a fresh product. Send calls the message handler directly, so a
// close that the product asks for stays in the window's queue until TakeClose looks for it.
class ShellInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The loading screen presents its frames: the back buffer is read afterwards.
        ASSERT_TRUE(m_device.Create(1024, 768, D3DSWAPEFFECT_COPY)) << "no Direct3D 9 device";
        // Empties the queue of closes before the first case, which would otherwise count them as
        // its own.
        TakeClose(m_device.m_hWnd);
    }
    void TearDown() override
    {
        SetControlKeys(false, false);
        // The product goes first, while the device manager still has its device, because DropApp
        // releases the objects made on it. Only then is the manager's pointer cleared.
        DropApp();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
    }
    // The device and what was made on it stay the fixture's.
    void DropApp()
    {
        if (!m_pApp)
            return;
        // The splash target was made on the fixture's device, so it is deleted before the product
        // and its pointer cleared. The device pointer is cleared too, so that the product's
        // destructor finds neither.
        delete m_pApp->m_pSplash;
        m_pApp->m_pSplash = nullptr;
        m_pApp->m_pd3dDevice = nullptr;
        m_pApp.reset();
        // Comes after the product is gone, so nothing in it can still use the released objects.
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
    }
    // A product on the fixture's device, its hotkeys registered, its first frame drawn or not.
    CKeyProduct& MakeApp(const std::string& strLine = "\"C:\\Key Test.exe\"", bool bFrameRendered = true)
    {
        // Only one product exists at a time. The reference returned by an earlier MakeApp is dead
        // from here on, so a loop has to take the new one in each round.
        DropApp();
        m_pApp.reset(new CKeyProduct(strLine));
        CKeyProduct& app = *m_pApp;
        app.m_pd3dDevice = m_device.m_pDevice;
        app.m_PresentParams = m_device.m_parameters;
        app.m_pGlobalTimer = GetGlobalTimer();
        app.m_fScaleX = 1.0f;
        app.m_fScaleY = 1.0f;
        app.m_hMainWnd = m_device.m_hWnd;
        // Registered by hand because InitDeviceObjects does not run here. Tests that do call
        // InitDeviceObjects clear the list first, or the hotkeys would be in it twice.
        app.RegisterHotkeys();
        // Decides whether keys, clicks and mouse moves count at all: before the first frame they
        // do not end the screensaver, while a lost activation does.
        app.m_bFrameRendered = bFrameRendered;
        app.m_bRenderActive = 1;
        return app;
    }
    LRESULT Send(UINT uMsg, WPARAM wParam, LPARAM lParam = 0)
    {
        // The handler runs before this returns, without going through the queue, so its effects
        // can be checked on the next line.
        return m_pApp->MsgProc(m_device.m_hWnd, uMsg, wParam, lParam);
    }

    // Declared before the product and therefore destroyed after it.
    CWineDevice m_device;
    std::unique_ptr<CKeyProduct> m_pApp;
};

// Each row gets a product of its own, so a toggle such as the FPS text or the mute does not carry
// over into the next row. An ending shows in two ways that must agree: a WM_CLOSE in the queue and
// rendering switched off.
TEST_F(ShellInputTest, InputEndsTheScreensaverUnlessSomethingTakesItFirst)
{
    // Set before the first product is made and kept for all rows; the row in which F toggles the
    // FPS text counts on it.
    CMakerValue fps("EnableShowFPS", "1");
    const struct
    {
        const char* szName;
        const char* szLine;
        bool bFrameRendered;
        UINT uMsg;
        WPARAM wParam;
        bool bLeftControl, bRightControl;
        bool bCloses;
        bool bShowFps; // after the message
    } cases[] = {
        {"key before the first frame", "x.exe", false, WM_KEYDOWN, 'Q', false, false, false, false},
        {"click before the first frame", "x.exe", false, WM_LBUTTONDOWN, MK_LBUTTON, false, false, false, false},
        {"any key", "x.exe", true, WM_KEYDOWN, 'Q', false, false, true, false},
        {"left button", "x.exe", true, WM_LBUTTONDOWN, MK_LBUTTON, false, false, true, false},
        {"right button", "x.exe", true, WM_RBUTTONDOWN, MK_RBUTTON, false, false, true, false},
        {"middle button", "x.exe", true, WM_MBUTTONDOWN, MK_MBUTTON, false, false, true, false},
        // A button's flags that spell Print Screen's code are still a click.
        {"click with modifiers", "x.exe", true, WM_LBUTTONDOWN, VK_SNAPSHOT, false, false, true, false},
        {"Print Screen", "x.exe", true, WM_KEYDOWN, VK_SNAPSHOT, false, false, false, false},
        {"F toggles the FPS text", "x.exe", true, WM_KEYDOWN, 'F', false, false, false, true},
        {"left Ctrl+F", "x.exe", true, WM_KEYDOWN, 'F', true, false, true, false},
        {"right Ctrl+F", "x.exe", true, WM_KEYDOWN, 'F', false, true, true, false},
        {"F1 help", "x.exe", true, WM_KEYDOWN, VK_F1, false, false, false, false},
        {"M mutes", "x.exe", true, WM_KEYDOWN, 'M', false, false, false, false},
        {"the product's tuning key", "x.exe", true, WM_KEYDOWN, VK_F11, false, false, false, false},
        {"S opens the settings", "x.exe", true, WM_KEYDOWN, 'S', false, false, true, false},
        {"wallpaper key", "x.exe /w", true, WM_KEYDOWN, 'Q', false, false, false, false},
        {"lost activation", "x.exe", true, WM_ACTIVATEAPP, 0, false, false, true, false},
        {"lost activation before the first frame", "x.exe", false, WM_ACTIVATEAPP, 0, false, false, true, false},
        {"gained activation", "x.exe", true, WM_ACTIVATEAPP, 1, false, false, false, false},
        {"wallpaper without its output loses activation", "x.exe /w", true, WM_ACTIVATEAPP, 0, false, false, true,
         false},
        {"SC_SCREENSAVE", "x.exe", true, WM_SYSCOMMAND, SC_SCREENSAVE, false, false, false, false},
        {"SC_CLOSE", "x.exe", true, WM_SYSCOMMAND, SC_CLOSE, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        CKeyProduct& app = MakeApp(c.szLine, c.bFrameRendered);
        // The rows with Ctrl held show that F is a hotkey only on its own: with either Ctrl key it
        // is an ordinary key and ends the screensaver.
        SetControlKeys(c.bLeftControl, c.bRightControl);
        const LRESULT result = Send(c.uMsg, c.wParam);
        // Released before the checks, so that the next product does not start with a Ctrl key
        // down.
        SetControlKeys(false, false);
        EXPECT_EQ(TakeClose(m_device.m_hWnd), c.bCloses) << c.szName;
        EXPECT_EQ(app.m_bRenderActive == 0, c.bCloses) << c.szName;
        EXPECT_EQ(app.m_bShowFPS != 0, c.bShowFps) << c.szName;
        // For the two system commands the answer matters as well: 0 is returned and no close is
        // queued.
        if (c.uMsg == WM_SYSCOMMAND)
        {
            EXPECT_EQ(result, 0) << c.szName;
        }
        // The comparison ignores the message, which works because among the rows only the S key
        // has this wParam. S ends the screensaver like any key, but also leaves the mark to open
        // the settings afterwards.
        if (c.wParam == 'S')
        {
            EXPECT_EQ(app.m_bOpenSettingsOnExit, 1) << c.szName;
        }
    }
}

// The first move only tells where the pointer is, since Windows can send one without the mouse
// being touched. A later move ends the screensaver when its place differs: (10, 10) followed by
// (11, 10) is enough, (10, 10) three times is not.
TEST_F(ShellInputTest, OnlyAMoveToAnotherPlaceEndsAndOnlyWhenTheSettingAllows)
{
    const struct
    {
        const char* szName;
        bool bDefaults; // "DisableOnMouseActivate" 1
        bool bFrameRendered;
        std::vector<POINT> moves;
        bool bCloses;
    } cases[] = {
        {"first move", false, true, {{10, 10}}, false},
        {"jitter at the first place", false, true, {{10, 10}, {10, 10}, {10, 10}}, false},
        {"second place", false, true, {{10, 10}, {11, 10}}, true},
        {"negative coordinates", false, true, {{-5, -7}, {-5, -8}}, true},
        {"before the first frame", false, false, {{10, 10}, {50, 50}}, false},
        {"default settings", true, true, {{10, 10}, {50, 50}}, false},
    };
    for (const auto& c : cases)
    {
        CKeyProduct& app = MakeApp("x.exe", c.bFrameRendered);
        // With the default settings moves are ignored; the value 0 is what lets them end the
        // screensaver, so the other rows set it.
        if (c.bDefaults)
            app.SetDefaultSettings();
        else
            app.m_Settings.Get("DisableOnMouseActivate") = NodeValue(0);
        // The coordinates are cut to 16 bits each, as Windows packs them: -5 travels as 0xFFFB and
        // -7 as 0xFFF9.
        for (const POINT& point : c.moves)
            Send(WM_MOUSEMOVE, 0, MAKELPARAM(WORD(point.x), WORD(point.y)));
        // Looked at after the whole series of moves, so a row says whether any of them asked for
        // the close, not which one.
        EXPECT_EQ(TakeClose(m_device.m_hWnd), c.bCloses) << c.szName;
    }
}

TEST_F(ShellInputTest, ReloadMessageReadsTheSettingsAndTheRunValueAgain)
{
    CKeyProduct& app = MakeApp();
    // Windows gives the same number for the same text throughout a session, so the field gets the
    // number that another program would send.
    app.m_uReloadMessage = RegisterWindowMessageA("QuorvantisReloadRegInfoMessage");
    // Written past the product, straight into the registry, with exactly the text that counts as
    // on.
    ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, c_szRunKey, g_szRunAtStartupValue, app.GetRunAtStartupCommand(),
                                  true),
              S_OK);
    // Starts watching just before the message, so that the count of one belongs to this reload.
    CLogWatch log;
    Send(app.m_uReloadMessage, 0, 0);
    EXPECT_EQ(log.Count("Reading m_Settings"), 1);
    EXPECT_TRUE(app.GetRunAtStartup());
    EXPECT_FALSE(TakeClose(m_device.m_hWnd));
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, c_szRunKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS)
    {
        RegDeleteValueA(hKey, g_szRunAtStartupValue);
        RegCloseKey(hKey);
    }
}

TEST_F(ShellInputTest, HelpListShowsLineByLineAndASecondPressEndsItFromTheLastLine)
{
    CMakerValue fps("EnableShowFPS", "1");
    CKeyProduct& app = MakeApp();
    // All the counts below rest on this number; a new hotkey changes it, the 12 and 24 messages
    // and the loops.
    ASSERT_EQ(app.m_Hotkeys.size(), 6u);
    CScreenMessages& messages = CScreenMessages::Instance();
    messages.Clear();
    CTimer* pClock = GetGlobalTimer();
    pClock->SetTime(100.0f);
    // Times are compared on the messages' own timer and only as differences, so its offset from
    // the global clock does not matter.
    const float fShown = float(messages.GetTimer().GetTime());
    Send(WM_KEYDOWN, VK_F1);
    ASSERT_EQ(messages.GetMessages().size(), 12u);
    for (size_t k = 0; k < 6; ++k)
    {
        for (size_t column = 0; column < 2; ++column)
        {
            // Messages lie in pairs: 2 k is the first column of line k and 2 k + 1 the second.
            // Both must have the same times, or a line would come apart.
            const CScreenMessages::Message& message = messages.GetMessages()[2 * k + column];
            EXPECT_NEAR(message.fStart - fShown, 0.1f * float(k), 1e-3f) << k;
            EXPECT_NEAR(message.fDuration, 7.0f - 0.25f * float(k), 1e-3f) << k;
        }
    }

    // A press while the list is still fading in changes nothing.
    pClock->SetTime(100.5f);
    Send(WM_KEYDOWN, VK_F1);
    EXPECT_NEAR(messages.GetMessages()[0].fStart - fShown, 0.0f, 1e-3f);

    // Two seconds after the first press the whole list stands, and a press now shortens the
    // messages in place instead of adding new ones.
    pClock->SetTime(102.0f);
    const float fPressed = float(messages.GetTimer().GetTime());
    Send(WM_KEYDOWN, VK_F1);
    ASSERT_EQ(messages.GetMessages().size(), 12u);
    for (size_t k = 0; k < 6; ++k)
    {
        const CScreenMessages::Message& message = messages.GetMessages()[2 * k];
        EXPECT_NEAR(message.fStart + message.fDuration - fPressed, 0.15f * float(6 - k), 1e-3f) << k;
    }
    const float fFirstStart = messages.GetMessages()[0].fStart;
    // Within those 0.9 s a press does nothing; after them the list comes again.
    pClock->SetTime(102.5f);
    Send(WM_KEYDOWN, VK_F1);
    EXPECT_EQ(messages.GetMessages().size(), 12u);
    EXPECT_NEAR(messages.GetMessages()[0].fStart, fFirstStart, 1e-4f);
    // The list pressed away at 102.0 was gone at 102.9, so this press starts a new one. The twelve
    // old messages are still stored, since nothing draws or clears them here, which makes 24.
    pClock->SetTime(103.0f);
    Send(WM_KEYDOWN, VK_F1);
    EXPECT_EQ(messages.GetMessages().size(), 24u);
    EXPECT_FALSE(TakeClose(m_device.m_hWnd));
    // The message list is a singleton and would hand these entries on to the next test.
    messages.Clear();
}

// Two presses on the same product: the first switches the emulation on and gives 1.6, the second
// goes back to 4:3. Two cameras are used so that a change to just one of them fails.
TEST_F(ShellInputTest, WidescreenKeyGivesEveryCameraTheAspectRatio)
{
    CKeyProduct& app = MakeApp();
    app.m_Settings.Get("MonitorAspectRatio") = NodeValue(1);
    Scene* pScene = new Scene(m_device.m_pDevice);
    Camera* pFirst = new Camera("Camera01");
    Camera* pSecond = new Camera("Camera02");
    ASSERT_TRUE(pScene->AddObject(pFirst));
    ASSERT_TRUE(pScene->AddObject(pSecond));
    app.m_pMainScene = pScene;
    const struct
    {
        float fExpected;
        BYTE bEmulation;
    } presses[] = {{1.6f, 1}, {4.0f / 3.0f, 0}};
    for (const auto& press : presses)
    {
        Send(WM_KEYDOWN, 'W');
        EXPECT_EQ(app.m_bWidescreenEmulation, press.bEmulation);
        EXPECT_FLOAT_EQ(app.m_fAspectRatio, press.fExpected);
        EXPECT_FLOAT_EQ(pFirst->GetAspectRatio(), press.fExpected);
        EXPECT_FLOAT_EQ(pSecond->GetAspectRatio(), press.fExpected);
    }
    // Stays set although the second press restored the first ratio: it records that the key was
    // used, not that the result differs.
    EXPECT_EQ(app.m_bWidescreenChanged, 1);
    EXPECT_FALSE(TakeClose(m_device.m_hWnd));
    // On an extra-wide screen the key is no hotkey: it ends the screensaver.
    app.m_bExtraWideScreen = true;
    Send(WM_KEYDOWN, 'W');
    EXPECT_TRUE(TakeClose(m_device.m_hWnd));
    // The product lives until TearDown, so it must let go of the scene before the scene is
    // deleted.
    app.m_pMainScene = nullptr;
    delete pScene;
}

TEST_F(ShellInputTest, ScreenshotKeySavesTheFirstFreeNameAndSurvivesAFailure)
{
    CKeyProduct& app = MakeApp();
    // The shot is taken from a device of its own, not the fixture's. It is destroyed when the test
    // body ends, before TearDown drops the product.
    CWineDevice shotDevice;
    ASSERT_TRUE(shotDevice.Create());
    app.m_pd3dDevice = shotDevice.m_pDevice;
    std::string strName;
    // Called only to learn the folder, since the number in the name depends on the files already
    // there. Deleting number 01 then makes it the first free name.
    ASSERT_TRUE(GetScreenshotFileName(strName, "Marivelo"));
    const std::string strFolder = strName.substr(0, strName.find_last_of('\\') + 1);
    const std::string strFirst = strFolder + "Marivelo Screenshot 01.jpg";
    DeleteFileA(strFirst.c_str());
    CLogWatch shot;
    Send(WM_KEYDOWN, 'P');
    D3DXIMAGE_INFO info = {};
    // Reads the file back as an image, so an empty or broken file fails as well as a missing one.
    EXPECT_EQ(D3DXGetImageInfoFromFileA(strFirst.c_str(), &info), D3D_OK) << strFirst << "\n" << shot.GetNewText();
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
    EXPECT_FALSE(TakeClose(m_device.m_hWnd));
    DeleteFileA(strFirst.c_str());

    // Without a device the shot throws: logged, and the key is still taken.
    CLogWatch log;
    // Also detaches the product from the local device before that is destroyed.
    app.m_pd3dDevice = nullptr;
    // Called directly, with the key code in the pointer argument, because the return value is what
    // tells whether the key was taken; Send would not show it.
    EXPECT_TRUE(app.OnHotkey(reinterpret_cast<void*>(INT_PTR('P'))));
    EXPECT_EQ(log.Count("Screenshot failed"), 1);
}

TEST_F(ShellInputTest, FpsChoiceIsWrittenAtTheEnd)
{
    CMakerValue fps("EnableShowFPS", "1");
    CKeyProduct& app = MakeApp();
    // MakeApp leaves this pointer unset, and the clean-up called below is the only step in these
    // tests that is run by hand with it.
    app.m_pDeviceManager = CDeviceManager::GetInstance();
    Send(WM_KEYDOWN, 'F');
    // The choice made with F lives in the product until this point; the clean-up is what writes it
    // to the product's key.
    app.DeleteResources();
    std::string strValue;
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, app.GetProductKey(), "ShowFPS", strValue, true), S_OK);
    EXPECT_EQ(strValue, "2: 1");
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, c_szMakerKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS)
    {
        // Removes the product's key with everything below it, which the single-value deletion used
        // elsewhere here could not do. The maker key itself stays.
        RegDeleteTreeA(hKey, c_szProductName);
        RegCloseKey(hKey);
    }
}

// The walk goes from a geometry object to its geometry children and stops at any other kind. With
// Root, Child and Node below it, Grandchild stays hidden because its parent is the plain Node, and
// starting at Node itself changes nothing either.
TEST(ShellObjectOperationsTest, OnlyGeometryObjectsChange)
{
    GeomObject root("Root"), child("Child"), grandchild("Grandchild");
    Object node("Node");
    root.AddChild(&child);
    root.AddChild(&node);
    node.AddChild(&grandchild);
    for (GeomObject* pObject : {&root, &child, &grandchild})
        pObject->SetVisible(false);
    CScreensaverApp::ShowGeomObject(&root);
    EXPECT_TRUE(root.IsVisible());
    EXPECT_TRUE(child.IsVisible());
    EXPECT_FALSE(grandchild.IsVisible()) << "below a plain node";
    CScreensaverApp::ShowGeomObject(&node);
    EXPECT_FALSE(grandchild.IsVisible());

    root.SetAmbientOverride(0xff102030);
    CScreensaverApp::ClearAmbientOverride(&root);
    EXPECT_FALSE(root.IsAmbientOverridden());
    // Clearing switches the override off but keeps its colour, so the flag has to be asked before
    // the colour is used.
    EXPECT_EQ(root.GetAmbientOverride(), 0xff102030u);

    GeomObject hull("Hull");
    Material material;
    Mesh* pWithMaterial = new Mesh(MakeGridMessage(MakeGrid(1)), nullptr, &hull, 0, false);
    pWithMaterial->SetMaterial(&material);
    hull.AddMesh(pWithMaterial);
    hull.AddMesh(new Mesh(MakeGridMessage(MakeGrid(1)), nullptr, &hull, 1, false)); // no material
    Camera camera("Camera01");
    ScenePack::Light lightMessage;
    lightMessage.mutable_object()->set_name("Omni01");
    Light light(lightMessage);
    // Camera, light and plain node must pass through each operation without effect. The casts give
    // the three the common type that the list needs.
    for (Object* pOther : {static_cast<Object*>(&camera), static_cast<Object*>(&light), static_cast<Object*>(&node)})
    {
        CScreensaverApp::EnableProjectionMap(pOther);
        CScreensaverApp::ClearAmbientOverride(pOther);
        CScreensaverApp::ShowGeomObject(pOther);
    }
    EXPECT_FALSE(material.IsMapEnabled(MaterialEffect::SlotProjection));
    // The hull has one mesh with a material and one without, so this also shows that a missing
    // material is skipped.
    CScreensaverApp::EnableProjectionMap(&hull);
    EXPECT_TRUE(material.IsMapEnabled(MaterialEffect::SlotProjection));
    CScreensaverApp::DisableProjectionMap(&hull);
    EXPECT_FALSE(material.IsMapEnabled(MaterialEffect::SlotProjection));
    // The material is declared after the hull and so destroyed before it; taken off here, it
    // leaves the mesh no pointer to a dead object.
    pWithMaterial->SetMaterial(nullptr);
}

// ------------------------------------------------------------------------------------------------
// Run at start-up

class RunAtStartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The user's own value is kept and then removed, so that each test starts without one.
        // TearDown puts back what was there, or removes what the test left.
        m_bHad = SUCCEEDED(ReadRegistryString(HKEY_CURRENT_USER, c_szRunKey, g_szRunAtStartupValue, m_strOld, true));
        Remove();
    }
    void TearDown() override
    {
        if (m_bHad)
            WriteRegistryString(HKEY_CURRENT_USER, c_szRunKey, g_szRunAtStartupValue, m_strOld, true);
        else
            Remove();
    }
    static void Remove()
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, c_szRunKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS)
        {
            RegDeleteValueA(hKey, g_szRunAtStartupValue);
            RegCloseKey(hKey);
        }
    }
    // The value's type and text; false when it does not exist.
    static bool Read(DWORD& dwType, std::string& strText)
    {
        HKEY hKey = nullptr;
        // When the key cannot be opened, both outputs keep their old contents, so callers must
        // look at the result before using them.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, c_szRunKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &hKey) != ERROR_SUCCESS)
            return false;
        // Zeroed, with one byte held back from the size given to the query, so the text ends
        // properly even if the stored data has no terminator.
        char szData[2048] = {};
        DWORD dwSize = sizeof(szData) - 1;
        const bool bRead =
            RegQueryValueExA(hKey, g_szRunAtStartupValue, nullptr, &dwType, reinterpret_cast<BYTE*>(szData), &dwSize) ==
            ERROR_SUCCESS;
        RegCloseKey(hKey);
        strText = szData;
        return bRead;
    }

    bool m_bHad = false;
    std::string m_strOld;
};

// Present values start from the opposite of the expected flag, so a read that did nothing would
// fail. A missing value is different: it leaves the flag as it was, which is why that case appears
// with both starts.
TEST_F(RunAtStartupTest, ValueCountsAsOnOnlyAsTheCommandInAnyCase)
{
    CKeyProduct app;
    const std::string strCommand = app.GetRunAtStartupCommand();
    ASSERT_EQ(strCommand.front(), '"');
    ASSERT_EQ(strCommand.substr(strCommand.size() - 3), " /w");
    std::string strUpper = strCommand;
    // The cast matters for paths with characters above 127: toupper is undefined for negative
    // values other than EOF.
    for (char& c : strUpper)
        c = char(toupper(static_cast<unsigned char>(c)));
    const std::string strWithoutSwitch = strCommand.substr(0, strCommand.size() - 3);
    const std::string strEmpty;
    const struct
    {
        const char* szName;
        const std::string* pstrValue; // null: no value
        BYTE bBefore, bAfter;
    } cases[] = {
        {"the command", &strCommand, 0, 1},
        {"another case", &strUpper, 0, 1},
        {"the path without /w", &strWithoutSwitch, 1, 0},
        {"empty", &strEmpty, 1, 0},
        {"missing, was on", nullptr, 1, 1},
        {"missing, was off", nullptr, 0, 0},
    };
    for (const auto& c : cases)
    {
        // The value of the previous row must go first, or the rows without a value would read that
        // one.
        Remove();
        if (c.pstrValue)
        {
            ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, c_szRunKey, g_szRunAtStartupValue, *c.pstrValue, true),
                      S_OK);
        }
        // Sets the flag in memory only; the registry still holds this row's text when it is read.
        app.SetRunAtStartupFlag(c.bBefore != 0);
        app.ReadRunAtStartup();
        EXPECT_EQ(app.GetRunAtStartup(), c.bAfter != 0) << c.szName;
    }
}

// Setting the flag is not enough to write: SetRunAtStartup does nothing until the choice is marked
// as changed. The mark outlasts a write, as the second one below goes through without marking
// again.
TEST_F(RunAtStartupTest, WrittenOnlyWhenChosenAndOffIsAnEmptyText)
{
    CKeyProduct app;
    DWORD dwType = 0;
    std::string strText;
    app.SetRunAtStartupFlag(true);
    app.SetRunAtStartup();
    EXPECT_FALSE(Read(dwType, strText)) << "written without a choice";

    app.MarkRunAtStartupChanged();
    app.SetRunAtStartup();
    ASSERT_TRUE(Read(dwType, strText));
    EXPECT_EQ(dwType, DWORD(REG_SZ));
    EXPECT_EQ(strText, app.GetRunAtStartupCommand());

    // Off is stored as an empty REG_SZ and the value stays. That differs from a missing value,
    // which would leave a reader's flag unchanged instead of turning it off.
    app.SetRunAtStartupFlag(false);
    app.SetRunAtStartup();
    ASSERT_TRUE(Read(dwType, strText)) << "off deletes the value";
    EXPECT_EQ(dwType, DWORD(REG_SZ));
    EXPECT_EQ(strText, "");
}

// The switch is carried out by the constructor, so the registry is read straight after it. /a
// without /w writes nothing.
TEST_F(RunAtStartupTest, AutostartSwitchWritesTheValueOnlyForTheWallpaper)
{
    DWORD dwType = 0;
    std::string strText;
    {
        CKeyProduct screensaver("\"C:\\Key Test.exe\" /a");
        EXPECT_FALSE(Read(dwType, strText));
    }
    CKeyProduct wallpaper("\"C:\\Key Test.exe\" /w /a");
    ASSERT_TRUE(Read(dwType, strText));
    EXPECT_EQ(strText, wallpaper.GetRunAtStartupCommand());
    // The last four characters are the closing quote and the wallpaper switch, so /a is not
    // carried into the command that Windows runs at start-up.
    EXPECT_EQ(strText.substr(strText.size() - 4), "\" /w");
    // Writing the value does not touch this object's own flag, which follows only when it is set
    // or read.
    EXPECT_FALSE(wallpaper.GetRunAtStartup());
}

// ------------------------------------------------------------------------------------------------
// Loading screen

bool IsNear(DWORD dwActual, DWORD dwExpected, int iTolerance = 24)
{
    // Compares blue, green and red one by one and ignores the top byte. The default tolerance
    // leaves room for the JPEG logo; drawn colours are checked with a smaller one.
    for (int shift = 0; shift < 24; shift += 8)
    {
        const int a = int((dwActual >> shift) & 0xFF), e = int((dwExpected >> shift) & 0xFF);
        if (a - e > iTolerance || e - a > iTolerance)
            return false;
    }
    return true;
}

// A copy of a surface in system memory, stored row by row without padding. At does not check its
// arguments, so tests make sure of the size before they ask for pixels.
struct TPicture
{
    UINT uWidth = 0, uHeight = 0;
    std::vector<DWORD> pixels;
    DWORD At(int x, int y) const { return pixels[size_t(y) * uWidth + size_t(x)] & 0xFFFFFF; }
};

// A render target cannot normally be locked, so it is copied into a system-memory surface, which
// must have the same size and format. Pixels are taken as 32 bits each. On failure the picture is
// left as it was and the result is false.
bool ReadSurface(IDirect3DDevice9* pDevice, IDirect3DSurface9* pSource, TPicture& picture)
{
    D3DSURFACE_DESC desc = {};
    pSource->GetDesc(&desc);
    IDirect3DSurface9* pCopy = nullptr;
    bool bRead = false;
    if (SUCCEEDED(pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &pCopy,
                                                      nullptr)) &&
        SUCCEEDED(pDevice->GetRenderTargetData(pSource, pCopy)))
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(pCopy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            picture.uWidth = desc.Width;
            picture.uHeight = desc.Height;
            picture.pixels.clear();
            for (UINT y = 0; y < desc.Height; ++y)
            {
                // Rows are stepped by the pitch, which can be larger than the width times four.
                const DWORD* pRow =
                    reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + size_t(y) * UINT(locked.Pitch));
                picture.pixels.insert(picture.pixels.end(), pRow, pRow + desc.Width);
            }
            pCopy->UnlockRect();
            bRead = true;
        }
    }
    if (pCopy)
        pCopy->Release();
    return bRead;
}

// Kept in the working folder for a look.
bool SavePicture(IDirect3DSurface9* pSurface, const char* szFile)
{
    return SUCCEEDED(D3DXSaveSurfaceToFileA(szFile, D3DXIFF_PNG, pSurface, nullptr, nullptr));
}

// A solid logo of 1024 x 800 pixels in the working folder, where the loading screen looks first.
class CTestLogo
{
public:
    explicit CTestLogo(IDirect3DDevice9* pDevice)
    {
        // A scratch surface can be locked and saved without being usable for drawing, which is all
        // a file needs. m_bMade stays false if a step fails, and the tests stop on it.
        IDirect3DSurface9* pSurface = nullptr;
        if (SUCCEEDED(pDevice->CreateOffscreenPlainSurface(1024, 800, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, &pSurface,
                                                          nullptr)))
        {
            D3DLOCKED_RECT locked;
            if (SUCCEEDED(pSurface->LockRect(&locked, nullptr, 0)))
            {
                for (UINT y = 0; y < 800; ++y)
                {
                    DWORD* pRow = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + size_t(y) * UINT(locked.Pitch));
                    for (UINT x = 0; x < 1024; ++x)
                        pRow[x] = c_Colour;
                }
                pSurface->UnlockRect();
            }
            m_bMade = SUCCEEDED(D3DXSaveSurfaceToFileA("logo.jpg", D3DXIFF_JPG, pSurface, nullptr, nullptr));
            pSurface->Release();
        }
    }
    ~CTestLogo() { DeleteFileA("logo.jpg"); }

    // Pure green of 200, which neither the red text and bar, the blue list nor the black
    // background comes near.
    static const DWORD c_Colour = 0x0000C800;
    bool m_bMade = false;
};

// The bounding box of the pixels that pass the test inside the rectangle.
RECT FindPixels(const TPicture& picture, const RECT& area, const std::function<bool(DWORD)>& test)
{
    // Starts inside out, so the first match sets all four sides. With no match left stays greater
    // than right, which callers test for. Right and bottom are exclusive: a single pixel at (5, 7)
    // gives 5, 7, 6, 8.
    RECT found = {LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    for (LONG y = area.top; y < area.bottom; ++y)
        for (LONG x = area.left; x < area.right; ++x)
            if (test(picture.At(x, y)))
            {
                found.left = std::min(found.left, x);
                found.top = std::min(found.top, y);
                found.right = std::max(found.right, x + 1);
                found.bottom = std::max(found.bottom, y + 1);
            }
    return found;
}

TEST_F(ShellInputTest, LoadingScreenAtHalfAndFullShowsLogoTextBarAndHotkeys)
{
    CTestLogo logo(m_device.m_pDevice);
    ASSERT_TRUE(logo.m_bMade);
    CKeyProduct& app = MakeApp("x.exe", false);
    app.m_Hotkeys.clear(); // InitDeviceObjects registers them
    TPicture half, full;
    // Runs inside InitDeviceObjects, so the half-way picture can be read between two reports. An
    // ASSERT in here leaves only the lambda; the size checks further down catch a picture that was
    // never filled.
    app.m_initScene = [&] {
        // With two steps the first report is 50 % and the second 100 %.
        app.m_uLoadingCount = 2;
        app.OnLoadingProgress(0, 0);
        IDirect3DSurface9* pBack = nullptr;
        ASSERT_EQ(m_device.m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack), D3D_OK);
        EXPECT_TRUE(ReadSurface(m_device.m_pDevice, pBack, half));
        SavePicture(pBack, "LoadingScreen50.png");
        pBack->Release();
        app.OnLoadingProgress(0, 0);
        // The 100 % frame goes into the splash target for the fade into the first scene frame.
        ASSERT_TRUE(app.m_pSplash && app.m_pSplash->GetTexture());
        IDirect3DSurface9* pSplash = nullptr;
        // GetSurfaceLevel adds a reference, which the Release below gives back; the texture itself
        // belongs to the splash target.
        ASSERT_EQ(app.m_pSplash->GetTexture()->GetSurfaceLevel(0, &pSplash), D3D_OK);
        EXPECT_TRUE(ReadSurface(m_device.m_pDevice, pSplash, full));
        SavePicture(pSplash, "LoadingScreen100.png");
        pSplash->Release();
    };
    ASSERT_EQ(app.InitDeviceObjects(), S_OK);
    ASSERT_EQ(app.m_frames.size(), 2u);
    EXPECT_EQ(app.m_pLoadingLogo, nullptr) << "the logo outlived the loading";

    const struct
    {
        const char* szName;
        const TPicture* pPicture;
        DWORD dwAt550; // the bar beyond half its length
    } frames[] = {{"50 %", &half, 0x0b2a49}, {"100 %", &full, 0xf21906}};
    for (const auto& f : frames)
    {
        const TPicture& p = *f.pPicture;
        ASSERT_EQ(p.uWidth, 1024u) << f.szName;
        ASSERT_EQ(p.uHeight, 768u) << f.szName;
        // The bar: x 422.4 to 601.6, one row at y 638.72 (1.536 high); filled to 422.4 + 1.792 per percent.
        EXPECT_TRUE(IsNear(p.At(430, 639), 0xf21906, 8)) << f.szName << std::hex << p.At(430, 639);
        // At 50 % the filled part ends at 422.4 + 89.6 = 512, so x 550 still shows the empty
        // colour; at 100 % it ends at 601.6 and covers it.
        EXPECT_TRUE(IsNear(p.At(550, 639), f.dwAt550, 8)) << f.szName << std::hex << p.At(550, 639);
        EXPECT_TRUE(IsNear(p.At(600, 639), 0xf21906 == f.dwAt550 ? 0xf21906 : 0x0b2a49, 8)) << f.szName;
        EXPECT_TRUE(IsNear(p.At(420, 639), 0, 4)) << f.szName;
        EXPECT_TRUE(IsNear(p.At(604, 639), 0, 4)) << f.szName;
        // The bar covers y 638.72 to 640.256, so rows 637 and 641 lie just above and below it and
        // must be black.
        EXPECT_TRUE(IsNear(p.At(500, 637), 0, 4)) << f.szName;
        EXPECT_TRUE(IsNear(p.At(500, 641), 0, 4)) << f.szName;

        // The logo: 728 x 568 at x 148 (centred), raised from y 100 so that it ends at 576.
        EXPECT_TRUE(IsNear(p.At(512, 300), CTestLogo::c_Colour)) << f.szName << std::hex << p.At(512, 300);
        // The logo spans x 148 to 876 and y 8 to 576. The probes sit two or three pixels on either
        // side of each edge, so a small shift or a wrong scale fails.
        EXPECT_TRUE(IsNear(p.At(150, 300), CTestLogo::c_Colour)) << f.szName;
        EXPECT_TRUE(IsNear(p.At(873, 300), CTestLogo::c_Colour)) << f.szName;
        EXPECT_TRUE(IsNear(p.At(145, 300), 0, 8)) << f.szName;
        EXPECT_TRUE(IsNear(p.At(879, 300), 0, 8)) << f.szName;
        EXPECT_TRUE(IsNear(p.At(512, 10), CTestLogo::c_Colour)) << f.szName;
        EXPECT_TRUE(IsNear(p.At(512, 5), 0, 8)) << f.szName;
        EXPECT_TRUE(IsNear(p.At(300, 573), CTestLogo::c_Colour)) << f.szName;
        EXPECT_TRUE(IsNear(p.At(300, 579), 0, 8)) << f.szName;

        // The percentage text, centred at (512, 601.6) in its dark red.
        const RECT text = FindPixels(p, {300, 577, 724, 636}, [](DWORD c) {
            // Takes red that clearly exceeds green. The rectangle starts below the logo's end at
            // 576 and stops above the bar, whose filled part would pass as well.
            return ((c >> 16) & 0xFF) > 50 && ((c >> 16) & 0xFF) > ((c >> 8) & 0xFF) + 30;
        });
        ASSERT_LT(text.left, text.right) << f.szName << ": no text";
        EXPECT_NEAR((text.left + text.right) / 2.0, 512.0, 4.0) << f.szName;
        EXPECT_NEAR((text.top + text.bottom) / 2.0, 601.6, 4.0) << f.szName;
        EXPECT_GT(text.right - text.left, 60) << f.szName;

        // The hotkey list: two columns from x 37 and 57 in blue, bottom of the first row at 645.
        const RECT list = FindPixels(p, {0, 590, 1024, 768}, [](DWORD c) {
            // The empty part of the bar passes this test too, with blue 73 against red 11. It lies
            // right of x 422, so without a list the left edge would be far from 37.
            return (c & 0xFF) > 60 && (c & 0xFF) > ((c >> 16) & 0xFF) + 40;
        });
        ASSERT_LT(list.left, list.right) << f.szName << ": no hotkey list";
        EXPECT_NEAR(list.left, 37, 3) << f.szName;
        EXPECT_NEAR(list.top, 632, 8) << f.szName;
        EXPECT_GT(list.bottom, 700) << f.szName;
    }
}

TEST_F(ShellInputTest, LoadingReportsDrawAtMostEveryFiftyMillisecondsAndFullAtOnce)
{
    CTestLogo logo(m_device.m_pDevice);
    ASSERT_TRUE(logo.m_bMade);
    CKeyProduct& app = MakeApp("x.exe", false);
    app.m_Hotkeys.clear();
    CTimer* pClock = GetGlobalTimer();
    pClock->SetTime(10.0f);
    bool bLogoAtEnd = false;
    app.m_initScene = [&] {
        // Each report is half a percent and 0.01 s, so a frame is due after about five reports, or
        // 2.5 %.
        app.m_uLoadingCount = 200;
        for (int i = 1; i <= 200; ++i)
        {
            pClock->SetTime(10.0f + 0.01f * float(i));
            app.OnLoadingProgress(0, 0);
        }
        // Looked at after report 200, which drew the full frame: the logo must still be there, and
        // the extra report at 13.0 s is the one that frees it.
        bLogoAtEnd = app.m_pLoadingLogo != nullptr;
        pClock->SetTime(13.0f);
        app.OnLoadingProgress(0, 0);
    };
    CLogWatch log;
    ASSERT_EQ(app.InitDeviceObjects(), S_OK);
    const std::vector<CKeyProduct::TFrame>& frames = app.m_frames;
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames.front().uIndex, 1u);
    EXPECT_EQ(frames.back().uIndex, 200u) << "100 % waited for the throttle";
    // Leaves out the last frame, the full one, which may follow its predecessor sooner than the
    // others.
    for (size_t i = 1; i + 1 < frames.size(); ++i)
    {
        // A little under 0.05 because the float times do not hit it exactly.
        EXPECT_GT(frames[i].dTime - frames[i - 1].dTime, 0.0499) << frames[i].uIndex;
        // Whole percents are compared: index 1 is 0 % and index 6 is 3 %. A frame that shows the
        // same number again would be wasted.
        EXPECT_NE(frames[i].uIndex * 100 / 200, frames[i - 1].uIndex * 100 / 200) << frames[i].uIndex;
    }
    // Reports 0.01 s apart over 2 s, on a millisecond clock.
    EXPECT_LE(frames.size(), 41u);
    // Two seconds at 0.05 s make 40 intervals and at most 41 frames. Where rounding delays a frame
    // by one report the gap is 0.06 s, which still gives more than 30.
    EXPECT_GE(frames.size(), 30u);
    // The logo lives until the report after the full frame.
    EXPECT_TRUE(bLogoAtEnd);
    EXPECT_EQ(app.m_pLoadingLogo, nullptr);
    // The log gives the distance between the reports made and the count set: 201 - 200 = 1.
    EXPECT_EQ(log.Count("Loading index: 201 of 200 (diff. 1)"), 1);
}

// The full frame is drawn once, as soon as the index reaches the count, and later reports draw
// nothing. With count 2 and steps 5 and 1, the frame comes at index 5 and none at 6. A count of 0
// is reached by the first step.
TEST_F(ShellInputTest, LoadingCountsThatOvershootOrWereNeverSetDrawOneFullFrame)
{
    const struct
    {
        const char* szName;
        unsigned uCount;
        std::vector<unsigned> steps;
        std::vector<unsigned> drawnAt; // m_uLoadingIndex of each drawn frame
    } cases[] = {
        {"no count", 0, {1, 1, 1}, {1}},
        {"overshoot", 2, {5, 1}, {5}},
        {"exact", 2, {2, 1}, {2}},
        {"only the final report", 3, {}, {100000}},
    };
    for (const auto& c : cases)
    {
        CKeyProduct& app = MakeApp("x.exe", false);
        app.m_Hotkeys.clear();
        app.m_initScene = [&] {
            app.m_uLoadingCount = c.uCount;
            for (unsigned uSteps : c.steps)
                app.DrawLoadingScreen(uSteps);
        };
        // Ends with a report of 100000 steps of its own. It draws only in the last row, where
        // nothing was reported before, and frees the logo in all of them.
        ASSERT_EQ(app.InitDeviceObjects(), S_OK);
        std::vector<unsigned> drawn;
        for (const CKeyProduct::TFrame& frame : app.m_frames)
            drawn.push_back(frame.uIndex);
        EXPECT_EQ(drawn, c.drawnAt) << c.szName;
        EXPECT_EQ(app.m_pLoadingLogo, nullptr) << c.szName;
    }
}

// The window procedure's close during loading: held until the loading is over, then taken by
// the usual close path, which deletes the scene and ends the loop.
TEST_F(ShellInputTest, CloseDuringLoadingWaitsForTheEndOfLoadingAndTakesTheUsualPath)
{
    WNDCLASSA windowClass = {};
    // A window with the framework's own procedure, so the closes take the real way in, unlike
    // those tests that call MsgProc directly.
    windowClass.lpfnWndProc = CD3DApplication::WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "ShellInputLoadingClose";
    RegisterClassA(&windowClass);
    HWND hWnd = CreateWindowA(windowClass.lpszClassName, "loading", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
    ASSERT_TRUE(hWnd);
    CKeyProduct& app = MakeApp("x.exe", false);
    app.m_Hotkeys.clear();
    app.m_hMainWnd = hWnd;
    // The framework's close path releases the device: it gets a reference of its own.
    m_device.m_pDevice->AddRef();
    // Starts at -1 so that a lambda that never ran cannot pass for zero deletions.
    int iDeletedWhileLoading = -1;
    app.m_initScene = [&] {
        app.m_uLoadingCount = 3;
        // One close waits in the queue and the next is sent straight to the procedure, so both
        // ways in are tried while loading is under way.
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
        app.OnLoadingProgress(0, 0);
        SendMessageA(hWnd, WM_CLOSE, 0, 0);
        app.OnLoadingProgress(0, 0);
        app.OnLoadingProgress(0, 0);
        iDeletedWhileLoading = app.m_nDeleted;
    };
    ASSERT_EQ(app.InitDeviceObjects(), S_OK);
    EXPECT_EQ(iDeletedWhileLoading, 0);
    // All three steps and the closing report of 100000 were counted, so neither close cut the
    // loading short.
    EXPECT_EQ(app.m_uLoadingIndex, 3u + 100000u) << "loading stopped half-way";
    EXPECT_TRUE(IsWindow(hWnd));

    MSG msg;
    bool bQuit = false;
    // Peeks for a limited number of rounds instead of waiting in GetMessage, so a missing WM_QUIT
    // fails the test and does not hang it.
    for (int i = 0; i < 100 && !bQuit; ++i)
    {
        // No window is given because WM_QUIT belongs to the thread and a window filter would never
        // return it. Draining the queue also leaves nothing for later tests.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT)
                bQuit = true;
            else
                DispatchMessageA(&msg);
        }
    }
    EXPECT_TRUE(bQuit) << "no WM_QUIT after the held close";
    // Two closes were asked for, but the scene is deleted once.
    EXPECT_EQ(app.m_nDeleted, 1);
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(app.m_pd3dDevice, nullptr);
    // A class can be unregistered only when no window of it is left, which the check above has
    // shown.
    UnregisterClassA(windowClass.lpszClassName, windowClass.hInstance);
}

} // namespace
