// The product's settings defaults, fixed device states, developer tuning keys and the reactions
// to edits of the shell's tuning set.
#include "MariveloApp.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/Scene.h"
#include "Engine/Sea.h"
#include "Engine/SoundObject.h"
#include "Engine/TextureMixer.h"
#include "Engine/WinUtils.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Adapters whose W-buffer is not to be trusted whatever their caps say.
const DWORD c_noWBufferDevices[] = {0x0170, 0x0171, 0x0172, 0x0173, 0x0178, 0x017A, 0x0181,
                                    0x0182, 0x0183, 0x0188, 0x018A, 0x018B, 0x01F0};

// A tuning value as an integer, truncated; out of range (or not a number) the conversion would be
// undefined, so it is held to the int range (0 for not a number).
int TruncateToInt(float f)
{
    // Tested first, because ordered comparisons with not-a-number are false and the value would
    // fall through to the conversion below.
    if (std::isnan(f))
        return 0;
    // 2147483520 is the largest float below 2^31. INT_MAX has no exact float, so a test against it
    // would really compare with 2147483648.
    if (f >= 2147483520.0f)
        return INT_MAX;
    if (f <= -2147483648.0f)
        return INT_MIN;
    return int(f);
}

bool BeginsWith(const std::string& strName, const char* szPrefix)
{
    return strName.compare(0, strlen(szPrefix), szPrefix) == 0;
}
} // namespace

// The memory and processor figures count only below four textures: 2 textures, 32 MB and 900 MHz
// give high-quality textures, mode format 22 and 800 by 600. With 16 MB or less those fields keep
// the values TProductDefaults starts with.
TProductDefaults ChooseProductDefaults(unsigned uTextures, unsigned uVideoMB, unsigned uCpuMHz, DWORD dwTextureCaps)
{
    TProductDefaults defaults;
    if (uTextures >= 4)
    {
        defaults.iHighQualityTextures = 1;
        defaults.iUseDesktopRes = 1;
    }
    else if (uVideoMB > 16)
    {
        defaults.iHighQualityTextures = 1;
        defaults.iModeFormat = 22;
        if (uCpuMHz < 1000)
        {
            defaults.iModeWidth = 800;
            defaults.iModeHeight = 600;
        }
    }
    // Stores the capability bit itself, so a supporting device gives 1024 rather than 1. InitScene
    // tests for non-zero, which accepts both.
    defaults.iEnableProjTextures = int(dwTextureCaps & D3DPTEXTURECAPS_PROJECTED);
    return defaults;
}

TProductDefaults ChooseProductDefaults(unsigned uTextures, const std::function<unsigned()>& videoMB,
                                       const std::function<unsigned()>& cpuMHz, DWORD dwTextureCaps)
{
    // The measures come as functions so that they run only when the choice depends on them. Four
    // or more textures need neither, and 16 MB or less rules out the processor measure; the zeros
    // are then not read.
    const unsigned uVideoMB = uTextures >= 4 ? 0 : videoMB();
    const unsigned uCpuMHz = uTextures < 4 && uVideoMB > 16 ? cpuMHz() : 0;
    return ChooseProductDefaults(uTextures, uVideoMB, uCpuMHz, dwTextureCaps);
}

// Listed adapters are refused before the caps are looked at, so 0x0170 gets no W-buffer even when
// it reports one.
bool ChooseWBuffer(DWORD dwDeviceId, DWORD dwRasterCaps)
{
    for (DWORD dwId : c_noWBufferDevices)
        if (dwId == dwDeviceId)
            return false;
    return (dwRasterCaps & D3DPRASTERCAPS_WBUFFER) != 0;
}

// The base class goes first, so the entries set here win over its own. Video memory arrives in
// bytes and the shift by 20 makes megabytes: 33,554,432 bytes become 32.
void CMariveloApp::SetDefaultSettings()
{
    CScreensaverApp::SetDefaultSettings();
    // The read at the start of Create comes before the adapters are enumerated: the caps are not
    // known, and the read after the enumeration writes every entry of this choice again before
    // anything reads one. That first choice is not worth the measures' time (DirectDraw's set-up,
    // a 50 ms busy wait) ahead of the first frame.
    const bool bMeasure = m_nAdapterCount > 0;
    // The total as its DWORD: Wine's DirectDraw answers 4,291,821,567 bytes, negative as an int.
    const TProductDefaults defaults = ChooseProductDefaults(
        unsigned(m_DeviceCaps.MaxSimultaneousTextures),
        [bMeasure] { return bMeasure ? unsigned(GetTotalVideoMemory() >> 20) : 0u; },
        [bMeasure] { return bMeasure ? MeasureCpuSpeed() : 0u; }, m_DeviceCaps.TextureCaps);
    m_Settings.Get("UseDesktopRes") = NodeValue(defaults.iUseDesktopRes);
    m_Settings.Get("HighQualityTextures") = NodeValue(defaults.iHighQualityTextures);
    m_Settings.Get("ModeWidth") = NodeValue(defaults.iModeWidth);
    m_Settings.Get("ModeHeight") = NodeValue(defaults.iModeHeight);
    m_Settings.Get("ModeFormat") = NodeValue(defaults.iModeFormat);
    m_Settings.Get("EnableEnvWater") = NodeValue(0);
    m_Settings.Get("EnableProjTextures") = NodeValue(defaults.iEnableProjTextures);
    m_Settings.Get("SwitchPeriod") = NodeValue(15);
    m_Settings.Get("MusicVolumePercentage") = NodeValue(80);
}

void CMariveloApp::ApplyTextureQuality()
{
    CScreensaverApp::SetupTextureFiltering();
    CDeviceManager* pManager = m_pDeviceManager ? m_pDeviceManager : CDeviceManager::GetInstance();
    pManager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    pManager->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    pManager->SetRenderState(D3DRS_DITHERENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    pManager->SetRenderState(D3DRS_LIGHTING, TRUE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    m_bUseWBuffer = ChooseWBuffer(m_Adapters[0].AdapterIdentifier.DeviceId, m_DeviceCaps.RasterCaps);
    pManager->SetRenderState(D3DRS_ZENABLE, m_bUseWBuffer ? D3DZB_USEW : D3DZB_TRUE);
}

TuningControl& CMariveloApp::GetTuningSet(int iIndex)
{
    // Index 0 and numbers outside 1 to 4 give the shell set, so the caller gets a valid reference
    // for any value.
    switch (iIndex)
    {
    case 1:
        return m_CoveTuning;
    case 2:
        return m_GalleonTuning;
    case 3:
        return m_TowersTuning;
    case 4:
        return m_MainTuning;
    default:
        return m_ShellTuning;
    }
}

// Returns true once EnableControl is above 0, for other messages as well as key presses, and false
// otherwise. 'R' and 'C' act before that test, so they work with control switched off.
bool CMariveloApp::ProcessTuningKeys(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM)
{
    if (uMsg == WM_KEYDOWN)
    {
        // GetKeyState reports a held key in the top bit. The mask leaves out the lowest bit, which
        // only tells whether the key is toggled.
        const bool bCtrl = ((USHORT(GetKeyState(VK_LCONTROL)) | USHORT(GetKeyState(VK_RCONTROL))) & 0xF000) != 0;
        // The shell has no timer-control mode: 'R' puts the scene clock back to real speed.
        if (wParam == 'R' && !bCtrl)
            m_SceneTimer.SetSpeed(1.0f);
        // The remainder wraps the index back to 0 after the last set. With control on, the same
        // key press then goes to the newly chosen set.
        if (wParam == 'C' && !bCtrl)
            m_EditedTuningSet = (m_EditedTuningSet + 1) % TuningSetCount;
    }
    if (!(ShellValue("EnableControl") > 0.0f))
        return false;
    if (uMsg != WM_KEYDOWN)
        return true;
    if (wParam == VK_ESCAPE)
    {
        // There is no return in this branch, so the key still reaches the edited set's OnKeyDown
        // below.
        m_bRenderActive = FALSE;
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
    }
    else if (wParam == 'X')
    {
        // Goes to the shell set whichever set is being edited, and returns so that the shell set
        // does not get the key twice when it is the edited one.
        m_ShellTuning.OnKeyDown(unsigned(wParam));
        return true;
    }
    GetTuningSet(m_EditedTuningSet).OnKeyDown(unsigned(wParam));
    return true;
}

bool CMariveloApp::SelectCamera(int iNumber)
{
    if (!m_pMainScene)
        return false;
    char szName[32];
    // Single digits get a leading zero: 7 gives Camera_u_07 and 12 gives Camera_u_12. The longest
    // int still fits the 32 characters.
    snprintf(szName, sizeof(szName), "Camera_u_%s%d", iNumber < 10 ? "0" : "", iNumber);
    Camera* pCamera = m_pMainScene->GetCamera(szName);
    if (!pCamera)
        return false;
    m_pMainScene->SetActiveCamera(pCamera);
    // A camera without an animation end is made active but not set playing.
    if (pCamera->GetAnimTimeEnd() != 0)
        pCamera->PlayAnimation(unsigned(pCamera->GetAnimTimeStart()), pCamera->GetAnimTimeEnd(),
                               ShellValue("CameraSpeed"), 0.0f, -1, true, false);
    return true;
}

void CMariveloApp::ApplySoundDistances(SoundObject* pSound, const std::string& strPrefix)
{
    if (!pSound)
        return;
    pSound->SetMinMaxDistance(*m_ShellTuning.GetValuePtr(strPrefix + "MinDist"),
                              *m_ShellTuning.GetValuePtr(strPrefix + "MaxDist"));
}

// Reads the shell's values, whereas InitWater gives the seas their first ones through MainValue.
// An edit to one wave value sends all seven again.
void CMariveloApp::ApplyWaveParameters(CSea* pSea)
{
    if (!pSea)
        return;
    pSea->SetWaveParameters(ShellValue("WaterWave1Amp"), ShellValue("WaterWave1Period"), ShellValue("WaterWave2Amp"),
                            ShellValue("WaterWave2Period"), ShellValue("WaterWave3Amp"),
                            ShellValue("WaterWave3Period"), ShellValue("WaterWaveSpeed"));
}

void CMariveloApp::ApplyWaterScroll(CSea* pSea)
{
    TextureMixer* pMixer = pSea ? pSea->GetMixer() : nullptr;
    if (!pMixer)
        return;
    pMixer->m_fSpeedU0 = MainValue("Water01Tex1AnimX");
    pMixer->m_fSpeedV0 = MainValue("Water01Tex1AnimY");
    pMixer->m_fSpeedU1 = MainValue("Water01Tex2AnimX");
    pMixer->m_fSpeedV1 = MainValue("Water01Tex2AnimY");
}

void CMariveloApp::ApplyProjectionScroll()
{
    if (!m_pProjTexMixer)
        return;
    m_pProjTexMixer->m_fSpeedU0 = MainValue("Proj01Tex1AnimX");
    m_pProjTexMixer->m_fSpeedV0 = MainValue("Proj01Tex1AnimY");
    m_pProjTexMixer->m_fSpeedU1 = MainValue("Proj01Tex2AnimX");
    m_pProjTexMixer->m_fSpeedV1 = MainValue("Proj01Tex2AnimY");
}

void CMariveloApp::OnTuningValueChanged(const std::string& strName, const float&)
{
    if (strName == "CameraAnim")
    {
        Camera* pCamera = m_pMainScene ? m_pMainScene->GetActiveCamera() : nullptr;
        if (!pCamera)
            return;
        // Held so that the end (20 ms on) still fits: both ends are unsigned milliseconds.
        int iFrom = TruncateToInt(ShellValue("CameraAnim"));
        // A value of 1500.7 plays from 1500 to 1520, a negative one starts at 0, and a huge one is
        // held so that the end is exactly INT_MAX.
        iFrom = iFrom < 0 ? 0 : (iFrom > INT_MAX - 20 ? INT_MAX - 20 : iFrom);
        pCamera->PlayAnimation(unsigned(iFrom), unsigned(iFrom + 20), ShellValue("CameraSpeed"), 0.0f, 1, true, false);
        return;
    }
    if (strName == "CameraNo")
    {
        SelectCamera(TruncateToInt(ShellValue("CameraNo")));
        return;
    }
    const struct
    {
        const char* szRow;
        // Prefix of the distance values, which can be longer than szRow: names starting with
        // AmbientAbove reread AmbientAboveSoundMinDist and AmbientAboveSoundMaxDist.
        const char* szValues;
        int iSound;
    } sounds[] = {
        {"EngineSound", "EngineSound", 0},       {"BubblesSound", "BubblesSound", 1},
        {"EmersionSound", "EmersionSound", 2},   {"AmbientAbove", "AmbientAboveSound", 3},
        {"AmbientUnder", "AmbientUnderSound", 4}, {"Volcano1Sound", "Volcano1Sound", 5},
        {"Volcano2Sound", "Volcano2Sound", 6},   {"Volcano3Sound", "Volcano3Sound", 7},
        {"Volcano4Sound", "Volcano4Sound", 8},   {"SonarSound", "SonarSound", 9},
        {"Sonar2Sound", "Sonar2Sound", 10},      {"DolphinSound", "DolphinSound", 11},
        {"VintNoiseSound", "VintNoiseSound", 12},
    };
    // No row's prefix begins another's (Sonar2Sound does not start with SonarSound), so the order
    // of the rows does not matter. The first match ends the method.
    for (const auto& row : sounds)
        if (BeginsWith(strName, row.szRow))
        {
            ApplySoundDistances(*SoundSlot(row.iSound), row.szValues);
            return;
        }
    if (BeginsWith(strName, "WaterWave"))
    {
        ApplyWaveParameters(m_pWater1);
        ApplyWaveParameters(m_pWater2);
    }
    else if (BeginsWith(strName, "Water01Tex"))
    {
        ApplyWaterScroll(m_pWater1);
        ApplyWaterScroll(m_pWater2);
    }
    else if (BeginsWith(strName, "Proj01Tex"))
        ApplyProjectionScroll();
}
