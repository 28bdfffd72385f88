// The screensaver layer's sound side on Wine's DirectSound: what the settings start, the metre
// markers' distance factor, the application's own sounds, the listener on the camera, the
// wallpaper switches and the release. The same program runs once more on a machine without a
// sound device (NoShellSoundDevice.*).
#include "Engine/ScreensaverApp.h"

#include "Sound/SoundTestSupport.h"
#include "TestHelpers.h"

#include "Graphics/WineDevice.h"
#include "../../tools/soundgen/SoundSynth.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/MusicTrack.h"
#include "Engine/MusicPlayer.h"
#include "Engine/Scene.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundObject.h"
#include "Engine/WinUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// The least a concrete product needs: the four overrides do nothing, so the tests run the base
// class's sound code without any scene content. The using-declarations make the named base members
// public here, which lets a test set the state directly and read back what a call left in it.
class CSoundProduct : public CScreensaverApp
{
public:
    CSoundProduct() : CScreensaverApp("\"C:\\Program Files\\Test Saver.exe\"") {}

    HRESULT UpdateFrame() override { return S_OK; }
    HRESULT InitScene() override { return S_OK; }
    int DeleteSceneObjects() override { return 0; }
    void RenderScene() override {}

    using CScreensaverApp::m_bMusicMutedByPause;
    using CScreensaverApp::m_bMusicReady;
    using CScreensaverApp::m_bRenderActive;
    using CScreensaverApp::m_bSoundsMutedByPause;
    using CScreensaverApp::m_bSoundsReady;
    using CScreensaverApp::m_PresentParams;
    using CScreensaverApp::m_hMainWnd;
    using CScreensaverApp::m_pGlobalTimer;
    using CScreensaverApp::m_pd3dDevice;
    using CScreensaverApp::m_pMainScene;
    using CScreensaverApp::m_pMusicPlayer;
    using CScreensaverApp::m_Settings;
    using CScreensaverApp::m_Sounds;
};

// Writes the position into the local matrix and updates the object without a parent, so it is up
// to date although no scene frame has run. The caller receives a raw pointer, which the metre
// tests hand straight to the scene.
Object* Marker(const std::string& strName, const D3DXVECTOR3& vPosition)
{
    Object* pObject = new Object(strName);
    D3DXMatrixTranslation(pObject->GetLocalMatrix(), vPosition.x, vPosition.y, vPosition.z);
    pObject->Update(nullptr);
    return pObject;
}

// Gives each test an application with a real window but no sound started: a test first fills in
// settings or scene objects and then calls InitSounds itself, because their effect shows in what
// that call does.
class ShellSound : public testing::Test
{
protected:
    void SetUp() override
    {
        m_app.m_hMainWnd = CreateWindowA("STATIC", "shell sound", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_app.m_hMainWnd, nullptr);
    }
    void TearDown() override
    {
        // The sounds go before the DirectSound device they play on, and the window goes last.
        // Tests that have already released the sounds or the device come through here as well, so
        // both calls have to bear being repeated.
        m_app.ReleaseSounds();
        FreeDirectSound();
        // Deleting null is harmless for the tests that never made a scene. The pointer is cleared
        // because m_app is destroyed only after TearDown and must not be left with a deleted
        // scene.
        delete m_app.m_pMainScene;
        m_app.m_pMainScene = nullptr;
        DestroyWindow(m_app.m_hMainWnd);
    }
    // A negative argument leaves its key untouched, so a case can show what InitSounds does when
    // the setting does not exist, as distinct from a stored 0.
    void Settings(int iDisableSound, int iDisableMusic)
    {
        if (iDisableSound >= 0)
            m_app.m_Settings.Get("DisableSound") = NodeValue(iDisableSound);
        if (iDisableMusic >= 0)
            m_app.m_Settings.Get("DisableMusic") = NodeValue(iDisableMusic);
    }
    // DirectSound starts, each logged once its device exists.
    int DeviceStarts() const { return m_log.Count(" Sound device parameters:\n"); }
    Scene* MainScene()
    {
        // Made on first use only: a test that never asks for the scene runs with a null
        // m_pMainScene, which the listener test needs for its first step.
        if (!m_app.m_pMainScene)
            m_app.m_pMainScene = new Scene(nullptr);
        return m_app.m_pMainScene;
    }

    // Declared before the log watch, so the application is constructed before the watch begins and
    // destroyed after it has ended.
    CSoundProduct m_app;
    CLogWatch m_log;
};

struct TStartCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and
    // each must be unique.
    const char* szName;
    int iDisableSound;   // -1: not in the settings
    int iDisableMusic;
    // The total after both InitSounds calls of the test, so a second call that started the device
    // again would show here.
    int iDeviceStarts;
    bool bSoundsReady;
    bool bMusicReady;
};

// Sounds and music share one device: with both on the count is still 1, not 2, and music alone
// needs it just as much. Only the row that disables both expects 0.
const TStartCase g_startCases[] = {
    {"SoundsAndMusic", 0, 0, 1, true, true},
    {"NoSettingsMeansBoth", -1, -1, 1, true, true},
    {"MusicAloneStartsTheDeviceOnce", 1, 0, 1, false, true},
    {"SoundsAlone", 0, 1, 1, true, false},
    {"NeitherStartsNoDevice", 1, 1, 0, false, false},
};

class ShellSoundStart : public ShellSound, public testing::WithParamInterface<TStartCase>
{
};

TEST_P(ShellSoundStart, SettingsDecideWhatStarts)
{
    const TStartCase& c = GetParam();
    Settings(c.iDisableSound, c.iDisableMusic);
    m_app.InitSounds();
    m_app.InitSounds();   // once only
    EXPECT_EQ(DeviceStarts(), c.iDeviceStarts);
    EXPECT_EQ(m_app.m_bSoundsReady, c.bSoundsReady);
    EXPECT_EQ(m_app.m_bMusicReady, c.bMusicReady);
    EXPECT_NE(m_app.m_pMusicPlayer, nullptr) << "the player exists whatever the settings";
    // With no failure logged, a false ready flag in the table means that the setting kept that
    // half off, not that its start failed.
    EXPECT_EQ(m_log.Count("Warning: DirectSound init failed!\n"), 0);
}

INSTANTIATE_TEST_SUITE_P(Shell, ShellSoundStart, testing::ValuesIn(g_startCases),
                         [](const testing::TestParamInfo<TStartCase>& paramInfo) { return paramInfo.param.szName; });

// The markers differ only in y, 1.0 against 3.5, so one metre is 2.5 scene units and the factor is
// 1 / 2.5 = 0.4 metres per unit.
TEST_F(ShellSound, MetreMarkersSetTheDistanceFactor)
{
    // Both markers have to be in the scene before InitSounds, since that call measures the
    // distance between them.
    MainScene()->AddObject(Marker("Dummy_meter01", D3DXVECTOR3(1.0f, 1.0f, 1.0f)));
    MainScene()->AddObject(Marker("Dummy_meter02", D3DXVECTOR3(1.0f, 3.5f, 1.0f)));
    m_app.InitSounds();
    EXPECT_EQ(m_log.Count(" SetDistanceFactor: 0.400000\n"), 1);
    EXPECT_NEAR(GetDistanceFactor(), 0.4f, 1e-5f);
}

// Markers at one point: the factor would be 1 / 0; the listener keeps its default.
TEST_F(ShellSound, MetreMarkersAtOnePointKeepTheDefault)
{
    MainScene()->AddObject(Marker("Dummy_meter01", D3DXVECTOR3(2.0f, 2.0f, 2.0f)));
    MainScene()->AddObject(Marker("Dummy_meter02", D3DXVECTOR3(2.0f, 2.0f, 2.0f)));
    m_app.InitSounds();
    // Unusable markers must not cost the sound start: the effects are ready, and only the factor
    // is left alone.
    ASSERT_TRUE(m_app.m_bSoundsReady);
    EXPECT_EQ(m_log.Count("Dummy_meter01 and Dummy_meter02 are at one point"), 1);
    EXPECT_EQ(m_log.Count("SetDistanceFactor"), 0);
    EXPECT_EQ(m_log.Count("Error in"), 0);
    EXPECT_FLOAT_EQ(GetDistanceFactor(), DS3D_DEFAULTDISTANCEFACTOR);
}

TEST_F(ShellSound, OnlyLowerAndUpperWavEndingsAreReadAsWave)
{
    m_app.InitSounds();
    ASSERT_TRUE(m_app.m_bSoundsReady);
    // The same bytes are written under three names, so any difference in how they load can come
    // only from the ending.
    const std::string strWave = FixtureBytes("SINE440.WAV");
    const std::string strLower = WriteFixtureFile("shell-lower.wav", strWave);
    const std::string strUpper = WriteFixtureFile("shell-upper.WAV", strWave);
    const std::string strMixed = WriteFixtureFile("shell-mixed.Wav", strWave);
    // Set before the sounds are added, because each new sound takes its starting volume from this
    // setting.
    m_app.m_Settings.Get("SoundsVolumePercentage") = NodeValue(40);

    SoundObject* pLower = m_app.AddSound(strLower, false, false);
    EXPECT_EQ(m_log.Count("Error in"), 0);
    SoundObject* pUpper = m_app.AddSound(strUpper.c_str(), true, false);
    EXPECT_EQ(m_log.Count("Error in"), 0);
    // Read as Ogg: the creation fails and is logged, and the object stays in the list.
    SoundObject* pMixed = m_app.AddSound(strMixed, false, false);
    // The count runs from the start of the test. It was 0 after the first two sounds, so this one
    // error belongs to the mixed-case name.
    EXPECT_EQ(m_log.Count("Error in"), 1);
    EXPECT_EQ(m_log.Count("Loading sound " + strMixed + "\n"), 1);
    ASSERT_EQ(m_app.m_Sounds.size(), 3u);
    EXPECT_EQ(m_app.m_Sounds[2], pMixed);
    // The first sound's silent warm-up leaves its volume and stops it.
    EXPECT_EQ(pLower->GetVolume(), 40);
    EXPECT_FALSE(pLower->IsPlaying());
    EXPECT_EQ(pUpper->GetVolume(), 40);
    EXPECT_TRUE(pUpper->Is3D());

    // Half of the setting, and only the 3-D sound when asked.
    m_app.SetSoundsVolume(50, true);
    // The percentage applies to the setting: 50 % of 40 is 20. With true as second argument the
    // 2-D sound keeps its 40, and the call with false then brings it to 20 too.
    EXPECT_EQ(pLower->GetVolume(), 40);
    EXPECT_EQ(pUpper->GetVolume(), 20);
    m_app.SetSoundsVolume(50, false);
    EXPECT_EQ(pLower->GetVolume(), 20);

    m_app.ReleaseSounds();
    // The release empties the entries but keeps the list's length, the failed sound's place
    // included. The three local pointers must not be used from here on.
    EXPECT_EQ(m_app.m_Sounds, std::vector<SoundObject*>(3, nullptr));
    EXPECT_EQ(m_app.m_pMusicPlayer, nullptr);
}

TEST_F(ShellSound, ListenerFollowsTheActiveCamera)
{
    m_app.InitSounds();
    ASSERT_TRUE(m_app.m_bSoundsReady);
    m_app.UpdateSounds();   // no scene: nothing moves
    EXPECT_EQ(g_dsListenerParams.vPosition.x, 0.0f);

    Camera* pCamera = new Camera("camera");
    pCamera->SetPosition(D3DXVECTOR3(1.0f, 2.0f, 3.0f));
    // The position has to pass through Update before UpdateSounds can pick it up, as no scene
    // frame runs in this test.
    pCamera->Update(nullptr);   // as the scene's frame update does
    MainScene()->AddObject(pCamera);
    m_app.UpdateSounds();   // a camera, but none active
    EXPECT_EQ(g_dsListenerParams.vPosition.x, 0.0f);
    MainScene()->SetActiveCamera(pCamera);
    m_app.UpdateSounds();
    D3DVECTOR vPosition = {};
    // Asks the DirectSound listener itself, where the steps above look at the parameter structure,
    // so the values are shown to have reached the interface.
    ASSERT_TRUE(SUCCEEDED(g_pDSListener->GetPosition(&vPosition)));
    EXPECT_FLOAT_EQ(vPosition.x, 1.0f);
    // The scene has z up and DirectSound has y up, so y and z change places: (1, 2, 3) arrives as
    // (1, 3, 2). The front vector below is swapped in the same way.
    EXPECT_FLOAT_EQ(vPosition.y, 3.0f);
    EXPECT_FLOAT_EQ(vPosition.z, 2.0f);
    const D3DXVECTOR3 vFront = pCamera->GetViewDirection();
    D3DVECTOR vListenerFront = {}, vListenerTop = {};
    ASSERT_TRUE(SUCCEEDED(g_pDSListener->GetOrientation(&vListenerFront, &vListenerTop)));
    EXPECT_NEAR(vListenerFront.x, vFront.x, 1e-5f);
    EXPECT_NEAR(vListenerFront.y, vFront.z, 1e-5f);
    EXPECT_NEAR(vListenerFront.z, vFront.y, 1e-5f);
}

// The listener the shell sets from the camera is heard so: a camera at (1, 2, 3) looking along
// +x has its right towards -y; a sound there plays in the right channel, one towards +y in the
// left. Swapped axes or a flipped front would move both.
TEST_F(ShellSound, ASoundAtTheCamerasRightIsHeardRight)
{
    m_app.m_Settings.Get("SoundsVolumePercentage") = NodeValue(100);
    m_app.InitSounds();
    ASSERT_TRUE(m_app.m_bSoundsReady);
    SoundObject* pSound = m_app.AddSound(WriteFixtureFile("shell-right.wav", FixtureBytes("SINE440.WAV")), true, false);
    ASSERT_NE(pSound, nullptr);
    Camera* pCamera = new Camera("camera");
    pCamera->SetPosition(D3DXVECTOR3(1.0f, 2.0f, 3.0f));
    // Target minus position is (10, 0, 0), which gives the view along +x.
    pCamera->SetTargetPoint(D3DXVECTOR3(11.0f, 2.0f, 3.0f));
    pCamera->Update(nullptr);
    MainScene()->AddObject(pCamera);
    MainScene()->SetActiveCamera(pCamera);
    const D3DXVECTOR3 zero(0.0f, 0.0f, 0.0f);
    // The order fixes the meaning of the levels below: -5 puts the sound at y = -3 and is recorded
    // first, +5 puts it at y = 7 and comes second.
    for (float fSide : {-5.0f, 5.0f})
    {
        pSound->SetObjectProperties(D3DXVECTOR3(1.0f, 2.0f + fSide, 3.0f), zero, 1.0f, 1000.0f);
        m_app.UpdateSounds();
        Wait(100);
        pSound->PlayBuffer(true);
        Wait(250);
        pSound->StopBuffer();
        // This pause and the one before the next start leave about 250 ms of silence, which keeps
        // the two positions apart as separate runs in the recording.
        Wait(150);
    }
    // Sounds and device are closed before the recording is loaded, so playback is over by then.
    // TearDown repeats both calls.
    m_app.ReleaseSounds();
    FreeDirectSound();
    CRecording recording;
    ASSERT_TRUE(recording.Load());
    const std::vector<CRecording::TLevel> levels = recording.RunLevels('a');
    // Both indexes used below depend on this: a missing tone, or two tones run together, ends the
    // test here.
    ASSERT_EQ(levels.size(), 2u) << recording.Kinds();
    // The far channel must stay under a hundredth of the near one: with 0.3 on the right, the left
    // has to be below 0.003.
    EXPECT_LT(levels[0].dLeft, 0.01 * levels[0].dRight);   // -y: the camera's right
    EXPECT_LT(levels[1].dRight, 0.01 * levels[1].dLeft);   // +y: its left
}

// A fade advances only when the shell's frame runs the player's commands: every frame while the
// music is ready, with the sound effects off too; a frame of a run without music leaves it alone.
TEST_F(ShellSound, EveryFrameAdvancesTheMusicFade)
{
    Settings(1, 0);
    CWineDevice device;
    ASSERT_TRUE(device.Create(64, 64)) << "no Direct3D 9 device";
    m_app.m_pd3dDevice = device.m_pDevice;
    m_app.m_PresentParams = device.m_parameters;
    m_app.m_pGlobalTimer = GetGlobalTimer();
    // A failed ASSERT returns from the test at once, so the clean-up sits in a destructor. Being
    // declared after the device, it runs before the device is destroyed and before TearDown.
    struct TDeviceRelease
    {
        CSoundProduct& app;
        ~TDeviceRelease()
        {
            app.ReleaseSounds();
            CDeviceManager::GetInstance()->ReleaseDeviceObjects();
            CDeviceManager::GetInstance()->SetDevice(nullptr);
            app.m_pd3dDevice = nullptr;
        }
    } release{m_app};
    // This test never calls InitSounds: the sound side comes up as part of the device objects, as
    // the flags checked next show.
    ASSERT_EQ(m_app.InitDeviceObjects(), S_OK);
    ASSERT_FALSE(m_app.m_bSoundsReady);
    ASSERT_TRUE(m_app.m_bMusicReady);
    ASSERT_NE(m_app.m_pMusicPlayer, nullptr);
    // Three seconds of tone outlast the three frames of 400 ms rendered below, so the track does
    // not end during the measurement.
    const std::vector<int16_t> tone = SoundSynth::Tones({{440.0, 3.0}}, 44100, 2, 0.5);
    const std::string strTrack = WriteFixtureFile("shell-frame.ogg", SoundSynth::MakeOgg(tone, 44100, 2));
    CMusicPlayer& player = *m_app.m_pMusicPlayer;
    ASSERT_TRUE(player.AddTrack(strTrack, MUSIC_TRACK_OGG_STREAM, 0, 100));
    player.SetFadeInTime(10.0f);
    player.Play(true, true);   // starts at the floor volume and fades in over 10 s
    CMusicTrack* pTrack = player.GetTrack(0);
    ASSERT_NE(pTrack, nullptr);
    EXPECT_EQ(pTrack->GetVolume(), 0);
    // The timer is updated between the sleep and Render, so the frame sees the 400 ms as elapsed.
    // That is about 4 % of the 10 s fade, enough to show in a whole-number volume.
    auto Frame = [&] {
        Sleep(400);
        GetGlobalTimer()->Update();
        m_app.Render();
        return pTrack->GetVolume();
    };
    // Only the flag is taken back; player and track stay alive, so the flag alone decides whether
    // the frame moves the fade.
    m_app.m_bMusicReady = false;
    EXPECT_EQ(Frame(), 0);   // no music in this run: nothing moves
    m_app.m_bMusicReady = true;
    const int iFirst = Frame();
    // Only growth is compared, because Sleep is not exact and the volume reached varies from run
    // to run.
    EXPECT_GT(iFirst, 0);
    EXPECT_GT(Frame(), iFirst);   // and the next frame again
}

TEST_F(ShellSound, WallpaperSwitchesStoreTheirValueActiveOrNot)
{
    m_app.InitSounds();
    ASSERT_NE(m_app.m_pMusicPlayer, nullptr);
    SoundObject* pSound = m_app.AddSound(WriteFixtureFile("shell-switch.wav", FixtureBytes("SINE440.WAV")), false, false);
    const std::string strKey = m_app.GetProductKey();
    for (BOOL bActive : {TRUE, FALSE})
    {
        SCOPED_TRACE(bActive ? "active" : "stopped");
        // Both switches start each pass at 0, so one toggle has to give 1 whatever the pass before
        // stored.
        m_app.m_Settings.Get("SoundsInWallpaper") = NodeValue(0);
        m_app.m_Settings.Get("MusicInWallpaper") = NodeValue(0);
        m_app.m_bSoundsMutedByPause = false;
        m_app.m_bMusicMutedByPause = false;
        m_app.m_bRenderActive = bActive;
        // The first pass leaves the sound's mute state changed for the second, so the check at the
        // end compares with this value and not with a fixed one.
        const bool bMutedBefore = pSound->IsMuted();

        m_app.ToggleSoundsInWallpaper();
        m_app.ToggleMusicInWallpaper();
        EXPECT_TRUE(m_app.IsSoundsInWallpaper());
        EXPECT_TRUE(m_app.IsMusicInWallpaper());
        for (const char* szValue : {"SoundsInWallpaper", "MusicInWallpaper"})
        {
            std::string strValue;
            // Read back from the registry, since the two checks above would also pass if the
            // toggle changed the settings in memory alone.
            EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, strKey, szValue, strValue, true), S_OK) << szValue;
            EXPECT_EQ(strValue, "2: 1") << szValue;
        }
        // Stopped: nothing is toggled now; the next start unmutes.
        EXPECT_EQ(m_app.m_bSoundsMutedByPause, !bActive);
        EXPECT_EQ(m_app.m_bMusicMutedByPause, !bActive);
        EXPECT_EQ(pSound->IsMuted(), bActive ? !bMutedBefore : bMutedBefore);
    }
}

TEST_F(ShellSound, WallpaperStopMutesWhatPlaysInItAndStartGivesItBack)
{
    m_app.InitSounds();
    SoundObject* pSound = m_app.AddSound(WriteFixtureFile("shell-stop.wav", FixtureBytes("SINE440.WAV")), false, false);
    // The paused flags record that the stop did the muting. With both switches at 0 the stop mutes
    // nothing and sets no flag, so the start has nothing to undo.
    const struct
    {
        const char* szName;
        int iInWallpaper; // both switches
        bool bMutedWhileStopped;
    } cases[] = {
        {"sounds and music in the wallpaper", 1, true},
        {"neither: nothing to give back", 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        m_app.m_Settings.Get("SoundsInWallpaper") = NodeValue(c.iInWallpaper);
        m_app.m_Settings.Get("MusicInWallpaper") = NodeValue(c.iInWallpaper);
        m_app.m_bRenderActive = 1;
        // Each case needs an audible sound to begin with; the second gets it from the first case's
        // StartWallpaper.
        ASSERT_FALSE(pSound->IsMuted());
        m_app.StopWallpaper();
        EXPECT_FALSE(m_app.m_bRenderActive);
        EXPECT_EQ(pSound->IsMuted(), c.bMutedWhileStopped);
        EXPECT_EQ(m_app.m_bSoundsMutedByPause, c.bMutedWhileStopped);
        EXPECT_EQ(m_app.m_bMusicMutedByPause, c.bMutedWhileStopped);
        m_app.StartWallpaper();
        EXPECT_TRUE(m_app.m_bRenderActive);
        EXPECT_FALSE(pSound->IsMuted());
        EXPECT_FALSE(m_app.m_bSoundsMutedByPause);
        EXPECT_FALSE(m_app.m_bMusicMutedByPause);
    }
}

// Stands outside the fixture and so creates and releases its own window and sound, in the
// fixture's order. The release also has to cope with a start that failed.
TEST(NoShellSoundDevice, FailedStartsTurnTheSettingsOn)
{
    CSoundProduct app;
    app.m_hMainWnd = CreateWindowA("STATIC", "no device", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
    CLogWatch log;
    app.InitSounds();
    EXPECT_FALSE(app.m_bSoundsReady);
    EXPECT_FALSE(app.m_bMusicReady);
    // One warning for the sounds and one for the music: after the first failure the music still
    // makes its own attempt.
    EXPECT_EQ(log.Count("Warning: DirectSound init failed!\n"), 2);
    // Neither setting was stored before, so the 1 in both comes from the failed starts.
    EXPECT_EQ(app.m_Settings.Get("DisableSound").GetInt(), 1);
    EXPECT_EQ(app.m_Settings.Get("DisableMusic").GetInt(), 1);
    EXPECT_NE(app.m_pMusicPlayer, nullptr);
    app.ReleaseSounds();
    FreeDirectSound();
    DestroyWindow(app.m_hMainWnd);
}
}
