// The launcher's settings store: defaults (three of them chosen from the hardware), the load from
// the product key and the save on OK.
#include "LauncherSettings.h"

#include "Engine/AnalyticsIdentity.h"
#include "Engine/DXCheck.h"
#include "Engine/Log.h"
#include "Engine/WinUtils.h"

#include <cstring>

const char* const g_szLauncherSettingsKey = "Software\\Quorvantis\\Marivelo 3D Screensaver";

namespace
{
// Limits for ChooseHardwareDefaults. The texture limit is inclusive and the memory limit is not: 4
// textures are enough, but exactly 16 MB is too little.
const unsigned FastCpuMHz = 1000;
const unsigned EnoughVideoMB = 16;
const unsigned EnoughTextureStages = 4;
}

// Starts from the lowest setting and raises it. 4 textures turn on desktop resolution and
// high-quality textures whatever the memory, leaving the mode at 640 x 480 R5G6B5. With 2 textures
// and 16 MB, or an unknown size given as 0, nothing is raised.
HardwareDefaults ChooseHardwareDefaults(unsigned nTextures, unsigned nVideoMB, unsigned nCpuMHz, const D3DCAPS9& caps)
{
    HardwareDefaults defaults = {};
    defaults.ModeWidth = 640;
    defaults.ModeHeight = 480;
    defaults.ModeFormat = D3DFMT_R5G6B5;
    if (nTextures >= EnoughTextureStages)
    {
        defaults.HighQualityTextures = 1;
        defaults.UseDesktopRes = 1;
    }
    else if (nVideoMB > EnoughVideoMB)
    {
        defaults.HighQualityTextures = 1;
        defaults.ModeFormat = D3DFMT_X8R8G8B8;
        if (nCpuMHz < FastCpuMHz)
        {
            defaults.ModeWidth = 800;
            defaults.ModeHeight = 600;
        }
    }
    defaults.EnableProjTextures = static_cast<int>(caps.TextureCaps & D3DPTEXTURECAPS_PROJECTED);
    return defaults;
}

CLauncherSettings::CLauncherSettings() : m_AdapterCount(0), m_MonitorCount(0), m_strRegistryKey(g_szLauncherSettingsKey)
{
    // Zeroed records hold no devices, so FindModeIndex answers 0 before any survey.
    std::memset(&m_D3DCaps, 0, sizeof(m_D3DCaps));
    std::memset(m_Adapters, 0, sizeof(m_Adapters));
    std::memset(m_Monitors, 0, sizeof(m_Monitors));
}

CLauncherSettings::~CLauncherSettings() = default;

HRESULT CLauncherSettings::ConfirmDevice(D3DCAPS9*, DWORD, D3DFORMAT)
{
    return S_OK;
}

// Reads m_D3DCaps, so the caps have to be fetched first. With zeroed caps there are 0 texture
// stages, the video memory decides, and projected textures are off.
void CLauncherSettings::SetDefaultSettings()
{
    const unsigned nTextures = m_D3DCaps.MaxSimultaneousTextures;
    const unsigned nCpuMHz = MeasureCpuSpeed();
    const unsigned nVideoMB = GetVideoMemoryMB();
    g_log.Printf("Hardware: %u texture stages, %u MB video memory, %u MHz\n", nTextures, nVideoMB, nCpuMHz);
    SetDefaultSettings(ChooseHardwareDefaults(nTextures, nVideoMB, nCpuMHz, m_D3DCaps));
}

// Overwrites only the names listed. "CurMonitor" and the numbered values of further monitors stay
// as the tree has them; ReadMonitorValue falls back to the plain names set here.
void CLauncherSettings::SetDefaultSettings(const HardwareDefaults& hardware)
{
    m_Settings.Get("EnableMultiMonitorMode") = NodeValue(1);
    m_Settings.Get("ShowBlackScreens") = NodeValue(1);
    m_Settings.Get("ShowFPS") = NodeValue(0);
    m_Settings.Get("GammaControl") = NodeValue(50);
    m_Settings.Get("DisableOnMouseActivate") = NodeValue(1);
    m_Settings.Get("SoundsVolumePercentage") = NodeValue(100);
    m_Settings.Get("MusicVolumePercentage") = NodeValue(100);
    m_Settings.Get("DisableSound") = NodeValue(0);
    m_Settings.Get("DisableMusic") = NodeValue(0);
    m_Settings.Get("MonitorAspectRatio") = NodeValue(4);
    m_Settings.Get("WidescreenMode") = NodeValue(0);
    m_Settings.Get("UseDesktopRes") = NodeValue(hardware.UseDesktopRes);
    m_Settings.Get("HighQualityTextures") = NodeValue(hardware.HighQualityTextures);
    m_Settings.Get("ModeWidth") = NodeValue(hardware.ModeWidth);
    m_Settings.Get("ModeHeight") = NodeValue(hardware.ModeHeight);
    m_Settings.Get("ModeFormat") = NodeValue(hardware.ModeFormat);
    m_Settings.Get("EnableEnvWater") = NodeValue(0);
    m_Settings.Get("EnableProjTextures") = NodeValue(hardware.EnableProjTextures);
    m_Settings.Get("SwitchPeriod") = NodeValue(15);
    // The launcher's music default is quieter than the renderer's.
    m_Settings.Get("MusicVolumePercentage") = NodeValue(80);
}

void CLauncherSettings::LoadSettings()
{
    IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    LoadSettings(pD3D);
    DXRelease(pD3D);
}

// The order matters: the defaults are computed from the caps, and the registry comes last so that
// stored values replace defaults. Without Direct3D the caps keep what they held before.
void CLauncherSettings::LoadSettings(IDirect3D9* pD3D)
{
    if (pD3D)
    {
        DX_CHECK(pD3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_D3DCaps));
        DX_CHECK(pD3D->GetAdapterIdentifier(0, 0, &m_Adapters[0].Identifier));
    }
    SetDefaultSettings();
    m_Settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, m_strRegistryKey);
}

bool CLauncherSettings::SaveSettings()
{
    // Writing under HKEY_LOCAL_MACHINE normally needs administrator rights, so a failure here is
    // an ordinary case for the caller to handle.
    if (m_Settings.SaveToRegistry(HKEY_LOCAL_MACHINE, m_strRegistryKey))
        return true;
    g_log.Printf("Writing the settings to HKLM\\%s failed\n", m_strRegistryKey.c_str());
    return false;
}

bool CLauncherSettings::AllowsWidescreenEmulation(int nAspectCode)
{
    if (nAspectCode == 0 || nAspectCode == 1)
        return true;
    if (nAspectCode != 4)
        return false;
    const unsigned n = GetCurMonitor();
    // Until a survey has recorded this monitor's adapter there is no desktop size to judge by, so
    // autodetect answers no.
    if (n >= m_AdapterCount)
        return false;
    const D3DDISPLAYMODE& desktop = m_Adapters[n].DesktopMode;
    // Divided as floats, because whole numbers would turn 1280 / 800 into 1. 1024 x 768 gives 1.33
    // and is allowed; 1280 x 800 gives 1.6 and is not. The height test prevents a division by
    // zero.
    return desktop.Height != 0 && static_cast<float>(desktop.Width) / static_cast<float>(desktop.Height) < 1.59f;
}

unsigned CLauncherSettings::GetCurMonitor()
{
    // Taken unsigned: a negative number is past every monitor.
    return static_cast<unsigned>(m_Settings.Get("CurMonitor").GetInt());
}

// "ModeWidth" stays "ModeWidth" for monitor 0 and becomes "ModeWidth2" for monitor 2.
std::string CLauncherSettings::MonitorValueName(const char* szName, unsigned n)
{
    return n < 1 ? std::string(szName) : FormatString("%s%u", szName, n);
}

int CLauncherSettings::ReadMonitorValue(const char* szName, unsigned n)
{
    // The number is appended for monitor 0 too: "ModeWidth0" is tried before "ModeWidth", although
    // MonitorValueName never produces that name.
    return m_Settings.GetOr(FormatString("%s%u", szName, n), szName).GetInt();
}

void CopyCut(char* pBuffer, size_t nSize, const std::string& strText)
{
    // Must come first: nSize - 1 would wrap to a huge length for an empty buffer.
    if (nSize == 0)
        return;
    // One byte is kept for the terminator: "Monitor" in a buffer of 5 becomes "Moni". The cut
    // counts bytes, so it can split a multi-byte character.
    const size_t nLength = strText.size() < nSize - 1 ? strText.size() : nSize - 1;
    std::memcpy(pBuffer, strText.data(), nLength);
    pBuffer[nLength] = '\0';
}

