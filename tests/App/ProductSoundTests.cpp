// The product's thirteen sounds with the generated packs on Wine's device and Wine's DirectSound:
// the loading steps they report against the total counted for them, which buffers play in each
// camera state and island visit, their distances (the hardware pairs through buffers that say
// they are in hardware), their placement, and a missing placement object. ProductSoundRun runs the
// renderer itself and listens to what it plays.
#include "MariveloApp.h"
#include "RendererRun.h"

#include "Graphics/WineDevice.h"
#include "Sound/ForwardingSound.h"
#include "Sound/SoundTestSupport.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/MusicPlayer.h"
#include "Engine/Scene.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundObject.h"
#include "Engine/SoundReaders.h"
#include "Engine/WinUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
const double c_dPi = 3.14159265358979323846;

class CSoundTestApp : public CMariveloApp
{
public:
    CSoundTestApp() : CMariveloApp("\"C:\\Marivelo 3D Screensaver.exe\"") {}
};

// The sound slots in member order, and the distance names of each in the shell set.
const char* const c_distanceNames[CMariveloApp::SoundCount] = {
    "EngineSound",   "BubblesSound",  "EmersionSound", "AmbientAboveSound", "AmbientUnderSound",
    "Volcano1Sound", "Volcano2Sound", "Volcano3Sound", "Volcano4Sound",     "SonarSound",
    "Sonar2Sound",   "DolphinSound",  "VintNoiseSound"};

size_t CountOf(const std::string& strText, const std::string& strPart)
{
    size_t n = 0;
    for (size_t at = strText.find(strPart); at != std::string::npos; at = strText.find(strPart, at + 1))
        ++n;
    return n;
}

class ProductSounds : public testing::Test
{
protected:
    void SetUp() override
    {
        m_app = std::make_unique<CSoundTestApp>();
        if (!m_device.m_pDevice)
        {
            ASSERT_TRUE(m_device.Create(256, 192)) << "no Direct3D 9 device";
        }
        m_app->m_pd3dDevice = m_device.m_pDevice;
        m_app->m_pDeviceManager = CDeviceManager::GetInstance();
        m_app->m_pDeviceManager->SetDevice(m_device.m_pDevice);
        m_device.m_pDevice->GetDeviceCaps(&m_app->m_DeviceCaps);
        m_app->m_Adapters[0].AdapterIdentifier.DeviceId = 0x06CD;
        m_app->SetDefaultSettings();
        m_app->m_Settings.Get("DisableMusic") = NodeValue(1);
        ASSERT_TRUE(m_app->m_ShellTuning.LoadFromFile(MARIVELO_SHELL_TUNING_PATH));
        m_app->m_hMainWnd = CreateWindowA("STATIC", "product sounds", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr,
                                         nullptr);
        // The sounds' decoding reports reach the product as they do in the renderer.
        SetSoundLoadingHandler(m_app.get());
    }
    void TearDown() override
    {
        SetSoundLoadingHandler(nullptr);
        m_app->DeleteSceneObjects();
        delete m_app->m_pMainScene;
        m_app->m_pMainScene = nullptr;
        m_app->ReleaseSounds();
        FreeDirectSound();
        DestroyWindow(m_app->m_hMainWnd);
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        // The device is the fixture's: the application object must not release it.
        m_app->m_pd3dDevice = nullptr;
        m_app.reset();
    }

    SoundObject* Sound(int iSlot)
    {
        SoundObject* const sounds[CMariveloApp::SoundCount] = {
            m_app->m_pEngineSound,     m_app->m_pBubblesSound,     m_app->m_pEmersionSound,
            m_app->m_pAmbientAboveSound, m_app->m_pAmbientUnderSound, m_app->m_pVolcanoSound[0],
            m_app->m_pVolcanoSound[1], m_app->m_pVolcanoSound[2],  m_app->m_pVolcanoSound[3],
            m_app->m_pSonarSound,      m_app->m_pSonar2Sound,      m_app->m_pDolphinSound,
            m_app->m_pVintNoiseSound};
        return sounds[iSlot];
    }
    // One character a slot: '1' while its DirectSound buffer plays.
    std::string Playing()
    {
        std::string strPlaying;
        for (int i = 0; i < CMariveloApp::SoundCount; ++i)
            strPlaying += Sound(i) && Sound(i)->IsPlaying() ? '1' : '0';
        return strPlaying;
    }
    DS3DBUFFER Properties(int iSlot)
    {
        DS3DBUFFER params = {};
        params.dwSize = sizeof(params);
        Sound(iSlot)->GetObjectProperties(&params);
        return params;
    }
    float Tuning(const std::string& strName) { return *m_app->m_ShellTuning.GetValuePtr(strName); }

    std::unique_ptr<CSoundTestApp> m_app;
    CWineDevice m_device;
};

// The sounds that play under water ('1' per slot in member order), and what each island adds.
const char* const c_underWater = "1100100000001";
const char* const c_onWater = "1001000000001";
std::string WithIsland(std::string strPlaying, const std::string& strPack)
{
    std::vector<int> slots;
    if (strPack == "DEVore.SSS")
        slots = {5, 6, 7, 8, 10};
    else if (strPack == "UWGalleon.SSS")
        slots = {11};
    else if (strPack == "UWTowers.SSS")
        slots = {9};
    for (int iSlot : slots)
        strPlaying[size_t(iSlot)] = '1';
    return strPlaying;
}

struct TLoadingCase
{
    const char* szWhat;
    bool bCove, bGalleon, bDirectSound;
    // '1' per slot: the sounds made, and those playing after a frame with every request set.
    const char* szMade;
    const char* szPlaying;
};
const TLoadingCase c_loadingCases[] = {
    {"every island", true, true, true, "1111111111111", "1100111111111"},
    {"neither the cove nor the galleon", false, false, true, "1111100001101", "1100100001101"},
    {"no sound output", true, true, false, "0000000000000", "0000000000000"},
};

TEST_F(ProductSounds, TheLoadingTotalCountsOnlyTheSoundsThatLoad)
{
    for (const TLoadingCase& c : c_loadingCases)
    {
        SCOPED_TRACE(c.szWhat);
        *m_app->m_ShellTuning.GetValuePtr("EnableCoveIsland") = c.bCove ? 1.0f : 0.0f;
        *m_app->m_ShellTuning.GetValuePtr("EnableGalleonIsland") = c.bGalleon ? 1.0f : 0.0f;
        m_app->InitScene();
        const unsigned uSceneCount = m_app->m_uLoadingCount;
        const size_t nBefore = g_log.GetText().size();
        // DirectSound that cannot be had: the shell turns the setting on as a failed start does.
        if (!c.bDirectSound)
            m_app->m_Settings.Get("DisableSound") = NodeValue(1);
        m_app->InitSounds();
        EXPECT_EQ(m_app->m_uLoadingIndex, m_app->m_uLoadingCount);
        EXPECT_EQ(m_app->m_bSoundsReady, c.bDirectSound);
        std::string strMade;
        for (int i = 0; i < CMariveloApp::SoundCount; ++i)
            strMade += Sound(i) && Sound(i)->Is3D() ? '1' : '0';
        EXPECT_EQ(strMade, c.szMade);
        if (c.bCove && c.bGalleon && c.bDirectSound)
        {
            EXPECT_EQ(uSceneCount, m_app->m_uLoadingCount) << "the full load is the 84 counted";
        }
        // Requests of sounds that were never made start nothing, and are used up all the same.
        for (bool& bRequest : m_app->m_bPlayRequests)
            bRequest = true;
        if (m_app->m_bSoundsReady)
            m_app->UpdateSounds();
        EXPECT_EQ(Playing(), c.szPlaying);
        EXPECT_EQ(g_log.GetText().find("Error in ", nBefore), std::string::npos) << g_log.GetText().substr(nBefore);
        if (&c + 1 != std::end(c_loadingCases))
        {
            TearDown();
            SetUp();
        }
    }
}

TEST_F(ProductSounds, EachStatePlaysItsOwnBuffersAndAVisitStopsItsSoundsWhenItEnds)
{
    m_app->InitScene();
    m_app->InitSounds();
    ASSERT_TRUE(m_app->m_pIslandTour && m_app->m_pIslandTour->GetCurrentIsland());
    std::set<std::string> visited;
    const auto endVisit = [&] {
        m_app->m_pIslandTour->SetTourTime(1.0e6f);
        m_app->CameraStateIslandTour(true);
    };
    const auto startVisit = [&] {
        m_app->CameraStateIslandPaths(true);
        visited.insert(m_app->m_pIslandTour->GetCurrentName());
    };
    // The tour starts at an island: its sounds come with the first frame.
    const std::string strFirst = m_app->m_pIslandTour->GetCurrentName();
    visited.insert(strFirst);
    m_app->UpdateSounds();
    EXPECT_EQ(Playing(), WithIsland(c_underWater, strFirst)) << "the first frame at " << strFirst;
    endVisit();
    m_app->UpdateSounds();
    EXPECT_EQ(Playing(), c_underWater) << "after the first visit";
    m_app->CameraStateOnWater(true);
    m_app->UpdateSounds();
    EXPECT_EQ(Playing(), c_onWater) << "on the water";
    m_app->CameraStateDiving(true);
    m_app->UpdateSounds();
    EXPECT_EQ(Playing(), c_underWater) << "diving";
    for (int iVisit = 0; iVisit < 3; ++iVisit)
    {
        startVisit();
        const std::string strIsland = m_app->m_pIslandTour->GetCurrentName();
        m_app->UpdateSounds();
        EXPECT_EQ(Playing(), WithIsland(c_underWater, strIsland)) << "at " << strIsland;
        endVisit();
        m_app->UpdateSounds();
        EXPECT_EQ(Playing(), c_underWater) << "after " << strIsland;
    }
    EXPECT_EQ(visited.size(), 3u);
}

// Wine's buffers are never in hardware; the forwarding device's buffers say they are.
class ProductSoundDistances : public ProductSounds, public testing::WithParamInterface<bool>
{
protected:
    // Outlives the buffers, which go in TearDown.
    TSoundScript m_script;
};

TEST_P(ProductSoundDistances, TheFirstFrameSwitchesHardwareSoundsToTheirHw3dPair)
{
    const bool bHardware = GetParam();
    m_app->InitScene();
    m_app->CScreensaverApp::InitSounds();
    ASSERT_TRUE(m_app->m_bSoundsReady);
    m_script.bReportHardware = bHardware;
    g_pDS = new CForwardingDirectSound(g_pDS, &m_script);
    m_app->InitSounds();
    EXPECT_EQ(m_app->m_bSonarHardware, bHardware);
    EXPECT_EQ(m_app->m_bSonar2Hardware, bHardware);
    EXPECT_EQ(m_app->m_bDolphinHardware, bHardware);
    const auto expectDistances = [&](bool bHw3d, const char* szWhen) {
        for (int i = 0; i < CMariveloApp::SoundCount; ++i)
        {
            std::string strPrefix = c_distanceNames[i];
            if (bHw3d && (i == 9 || i == 10 || i == 11))
                strPrefix += "Hw3d";
            const DS3DBUFFER params = Properties(i);
            EXPECT_FLOAT_EQ(params.flMinDistance, Tuning(strPrefix + "MinDist")) << szWhen << ": " << strPrefix;
            EXPECT_FLOAT_EQ(params.flMaxDistance, Tuning(strPrefix + "MaxDist")) << szWhen << ": " << strPrefix;
        }
    };
    // At the creation the flags were still unknown: every sound has its plain pair.
    expectDistances(false, "made");
    m_app->UpdateSounds();
    expectDistances(bHardware, "first frame");
    EXPECT_FLOAT_EQ(Properties(9).flMaxDistance, bHardware ? 3000000.0f : 30000.0f);
}

INSTANTIATE_TEST_SUITE_P(InSoftwareAndInHardware, ProductSoundDistances, testing::Bool());

TEST_F(ProductSounds, EditedDistancesApplyNextFrameAndSoundsFollowTheirObjects)
{
    m_app->InitScene();
    m_app->InitSounds();
    m_app->UpdateSounds();
    const size_t nBefore = g_log.GetText().size();
    // A minimum distance of 0 reaches DirectSound as the smallest one it takes.
    *m_app->m_ShellTuning.GetValuePtr("EngineSoundMinDist") = 0.0f;
    *m_app->m_ShellTuning.GetValuePtr("VintNoiseSoundMaxDist") = 777.0f;
    Object* pEngine = m_app->m_pMainScene->GetObject("Sound_engine01", Object::KindNode);
    ASSERT_NE(pEngine, nullptr);
    pEngine->SetLocalPosition(1234.0f, -567.0f, 89.0f);
    m_app->m_pMainScene->GetRoot()->UpdateHierarchy();
    m_app->UpdateSounds();
    EXPECT_FLOAT_EQ(Properties(0).flMinDistance, FLT_EPSILON);
    EXPECT_FLOAT_EQ(Properties(12).flMaxDistance, 777.0f);
    EXPECT_EQ(g_log.GetText().find("SetAllParameters", nBefore), std::string::npos) << g_log.GetText().substr(nBefore);
    // DirectSound's axes are (x, z, y).
    const D3DXVECTOR3 vEngine = *pEngine->GetPosition();
    const D3DVECTOR at = Properties(0).vPosition;
    EXPECT_FLOAT_EQ(at.x, vEngine.x);
    EXPECT_FLOAT_EQ(at.y, vEngine.z);
    EXPECT_FLOAT_EQ(at.z, vEngine.y);
    // The ambient sounds sit 100 units straight ahead of the listener.
    for (int iSlot : {3, 4})
    {
        const D3DVECTOR ambient = Properties(iSlot).vPosition;
        const D3DXVECTOR3 vAhead(ambient.x - g_dsListenerParams.vPosition.x, ambient.y - g_dsListenerParams.vPosition.y,
                                 ambient.z - g_dsListenerParams.vPosition.z);
        const D3DXVECTOR3 vFront(g_dsListenerParams.vOrientFront);
        EXPECT_NEAR(D3DXVec3Length(&vAhead), 100.0f, 0.05f) << iSlot;
        EXPECT_NEAR(D3DXVec3Dot(&vAhead, &vFront) / D3DXVec3Length(&vFront), 100.0f, 0.05f) << iSlot;
    }
}

TEST_F(ProductSounds, AMissingPlacementObjectIsLoggedOnceAndItsSoundStaysPut)
{
    m_app->InitScene();
    Object* pEngine = m_app->m_pMainScene->GetObject("Sound_engine01", Object::KindNode);
    ASSERT_NE(pEngine, nullptr);
    m_app->m_pMainScene->RemoveObject(pEngine);
    const size_t nBefore = g_log.GetText().size();
    m_app->InitSounds();
    for (int iFrame = 0; iFrame < 3; ++iFrame)
    {
        m_app->UpdateSounds();
        const D3DVECTOR at = Properties(0).vPosition;
        EXPECT_EQ(D3DXVECTOR3(at.x, at.y, at.z), D3DXVECTOR3(0.0f, 0.0f, 0.0f)) << iFrame;
    }
    EXPECT_EQ(CountOf(g_log.GetText().substr(nBefore), "\"Sound_engine01\""), 1u) << g_log.GetText().substr(nBefore);
    // The engine still plays with the others, from where it is.
    EXPECT_EQ(Playing().substr(0, 5), std::string(c_underWater).substr(0, 5));
    EXPECT_FLOAT_EQ(Properties(0).flMaxDistance, Tuning("EngineSoundMaxDist"));
}

// A registry value of the product key for the test's life, put back (or deleted) afterwards.
class CProductValue
{
public:
    CProductValue(const char* szName, const std::string& strValue) : m_strName(szName)
    {
        m_bHad = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, c_strKey, szName, m_strOld, true));
        EXPECT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, c_strKey, m_strName, strValue, true), S_OK);
    }
    ~CProductValue()
    {
        if (m_bHad)
        {
            WriteRegistryString(HKEY_LOCAL_MACHINE, c_strKey, m_strName, m_strOld, true);
            return;
        }
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, c_strKey.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) ==
            ERROR_SUCCESS)
        {
            RegDeleteValueA(hKey, m_strName.c_str());
            RegCloseKey(hKey);
        }
    }
    CProductValue(const CProductValue&) = delete;
    CProductValue& operator=(const CProductValue&) = delete;

private:
    inline static const std::string c_strKey = std::string(RendererRun::c_szMakerKey) + "\\Marivelo 3D Screensaver";
    std::string m_strName;
    std::string m_strOld;
    bool m_bHad = false;
};

// Power spectrum of a mono signal averaged over Hann windows of WindowFrames overlapping by half.
class CSpectrum
{
public:
    static constexpr size_t WindowFrames = 131072;
    static constexpr double Rate = 44100.0;

    explicit CSpectrum(const std::vector<double>& signal) : m_power(WindowFrames / 2, 0.0)
    {
        std::vector<std::complex<double>> block(WindowFrames);
        int iWindows = 0;
        for (size_t at = 0; at + WindowFrames <= signal.size(); at += WindowFrames / 2, ++iWindows)
        {
            for (size_t i = 0; i < WindowFrames; ++i)
                block[i] = signal[at + i] * (0.5 - 0.5 * std::cos(2.0 * c_dPi * double(i) / double(WindowFrames)));
            Transform(block);
            for (size_t k = 0; k < m_power.size(); ++k)
                m_power[k] += std::norm(block[k]);
        }
        for (double& p : m_power)
            p /= std::max(1, iWindows);
    }
    static double Frequency(size_t k) { return double(k) * Rate / double(WindowFrames); }
    static size_t Bin(double dHz) { return size_t(dHz * double(WindowFrames) / Rate + 0.5); }
    // The strongest bin between two frequencies.
    size_t Peak(double dFromHz, double dToHz) const
    {
        size_t best = Bin(dFromHz);
        for (size_t k = best; k <= Bin(dToHz) && k < m_power.size(); ++k)
            if (m_power[k] > m_power[best])
                best = k;
        return best;
    }
    // The bin's power over the median of the bins 4 to 24 away on either side, in decibels.
    double PeakOverNeighbourhood(size_t k) const
    {
        std::vector<double> around;
        for (size_t d = 4; d <= 24; ++d)
        {
            if (k >= d)
                around.push_back(m_power[k - d]);
            if (k + d < m_power.size())
                around.push_back(m_power[k + d]);
        }
        std::nth_element(around.begin(), around.begin() + long(around.size() / 2), around.end());
        // The line may fall between two bins.
        const double dLine = std::max(m_power[k], std::max(m_power[k - 1], m_power[k + 1]));
        return 10.0 * std::log10(dLine / std::max(around[around.size() / 2], 1e-30));
    }

private:
    static void Transform(std::vector<std::complex<double>>& a)
    {
        const size_t n = a.size();
        for (size_t i = 1, j = 0; i < n; ++i)
        {
            size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(a[i], a[j]);
        }
        for (size_t len = 2; len <= n; len <<= 1)
        {
            const std::complex<double> step = std::polar(1.0, -2.0 * c_dPi / double(len));
            for (size_t i = 0; i < n; i += len)
            {
                std::complex<double> w(1.0);
                for (size_t j = 0; j < len / 2; ++j, w *= step)
                {
                    const std::complex<double> u = a[i + j], v = a[i + j + len / 2] * w;
                    a[i + j] = u + v;
                    a[i + j + len / 2] = u - v;
                }
            }
        }
    }

    std::vector<double> m_power;
};

// The engine sound as the renderer carries it (RCDATA 200), decoded here.
std::vector<double> DecodeEngineSound()
{
    COggSoundRead reader;
    std::vector<double> signal;
    if (FAILED(reader.Open(200, "")) || reader.GetFormat().nChannels != 1 || reader.GetFormat().wBitsPerSample != 16)
        return signal;
    std::vector<BYTE> bytes(reader.GetSize());
    UINT uDelivered = 0;
    if (FAILED(reader.Read(UINT(bytes.size()), bytes.data(), &uDelivered)))
        return signal;
    for (UINT i = 0; i + 1 < uDelivered; i += 2)
        signal.push_back(double(int16_t(uint16_t(bytes[i]) | uint16_t(bytes[i + 1]) << 8)));
    return signal;
}

// The renderer's testing runs, recorded through ALSA (the capture file its process inherits from
// the test's Unix environment: this program opens no sound device of its own).
class ProductSoundRun : public RendererRun::RendererPictureTest
{
protected:
    static std::string CapturePath() { return CRecording::CaptureFile(); }
};

TEST_F(ProductSoundRun, WithoutMusicTheRunIsNeverSilentAndCarriesTheEngine)
{
    ASSERT_FALSE(CapturePath().empty()) << "MARIVELO_SOUND_CAPTURE is not set";
    const std::vector<double> engine = DecodeEngineSound();
    ASSERT_GT(engine.size(), CSpectrum::WindowFrames);
    const size_t engineBin = CSpectrum(engine).Peak(15.0, 10000.0);
    const double dEngineHz = CSpectrum::Frequency(engineBin);

    DeleteFileA(CapturePath().c_str());
    {
        CProductValue sound("DisableSound", "2: 0");
        CProductValue music("DisableMusic", "2: 1");
        ASSERT_EQ(RunRenderer(MakeRunFolder("ProductSoundRun"), "/TESTINGMODE=2,1,1"), 0);
    }
    CRecording recording;
    ASSERT_TRUE(recording.Load()) << "nothing recorded";
    const std::string strKinds = recording.Kinds();
    const size_t first = strKinds.find_first_not_of('s');
    const size_t last = strKinds.find_last_not_of('s');
    ASSERT_NE(first, std::string::npos) << "the run was silent";
    // From the first frame on the sounds loop: no silent stretch over a second (20 blocks) until
    // the run ends and the sounds are stopped.
    size_t longestSilence = 0, silence = 0;
    for (size_t i = first; i <= last; ++i)
    {
        silence = strKinds[i] == 's' ? silence + 1 : 0;
        longestSilence = std::max(longestSilence, silence);
    }
    EXPECT_LE(longestSilence, 20u) << strKinds;
    EXPECT_GE(last - first, 40u) << "under two seconds of sound: " << strKinds;

    const std::vector<int16_t>& samples = recording.GetSamples();
    std::vector<double> heard;
    for (size_t i = first * CRecording::BlockFrames * 2; i + 1 < (last + 1) * CRecording::BlockFrames * 2 &&
                                                         i + 1 < samples.size();
         i += 2)
        heard.push_back((double(samples[i]) + double(samples[i + 1])) / 2.0);
    ASSERT_GT(heard.size(), CSpectrum::WindowFrames);
    const CSpectrum spectrum(heard);
    const double dOver = spectrum.PeakOverNeighbourhood(engineBin);
    std::printf("%.1f s recorded after the first sound; the engine's line at %.2f Hz stands %.1f dB over its "
                "neighbourhood (%.1f dB in the sound itself)\n",
                double(heard.size()) / CSpectrum::Rate, dEngineHz, dOver, CSpectrum(engine).PeakOverNeighbourhood(engineBin));
    EXPECT_GE(dOver, 10.0) << "the engine's line at " << dEngineHz << " Hz";
}

TEST_F(ProductSoundRun, WithoutSoundsAndMusicTheRunRecordsSilence)
{
    ASSERT_FALSE(CapturePath().empty()) << "MARIVELO_SOUND_CAPTURE is not set";
    DeleteFileA(CapturePath().c_str());
    {
        CProductValue sound("DisableSound", "2: 1");
        CProductValue music("DisableMusic", "2: 1");
        const std::string strFolder = MakeRunFolder("ProductSilentRun");
        ASSERT_EQ(RunRenderer(strFolder, "/TESTINGMODE=2,1,1"), 0);
        EXPECT_EQ(RendererRun::ReadFile(strFolder + "Marivelo.log").find("Sound initialization"), std::string::npos);
    }
    // No device opened leaves no file at all; one that was opened must hold nothing but silence.
    if (GetFileAttributesA(CapturePath().c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    CRecording recording;
    ASSERT_TRUE(recording.Load());
    EXPECT_EQ(recording.Count('s'), int(recording.GetBlocks().size())) << recording.Kinds();
}
} // namespace
