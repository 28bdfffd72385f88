// What the launcher's settings dialog edits: the settings tree of the product key with the
// launcher's defaults (some chosen from the hardware), and its own picture of the display
// hardware (adapters that can render, the video modes the renderer may use on each, one monitor
// entry per adapter), from which the dialog fills its monitor and mode combos.
//
// The dialog owns one of these for its whole life; nothing here touches a window, so tests drive
// the store and the enumeration without one. The enumeration takes any IDirect3D9 (the dialog
// hands it the object of Direct3DCreate9). Main thread only.
#pragma once

#include "Engine/AnalyticsIdentity.h"
#include "Engine/Node.h"

#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <string>

class GoogleAnalytics4;

// The product key under HKEY_LOCAL_MACHINE (64-bit view under WOW64).
extern const char* const g_szLauncherSettingsKey;

const unsigned MaxAdapterRecords = 10;
const unsigned MaxDevicesPerAdapter = 5;
const unsigned MaxModesPerDevice = 150;
// While one adapter is examined.
const unsigned MaxGatheredModes = 100;
const unsigned MaxAdapterFormats = 20;
// Combo item texts are formatted into a buffer of this size and cut to fit it.
const unsigned ComboTextBufferSize = 80;

struct DisplayModeInfo
{
    uint32_t Width;
    uint32_t Height;
    D3DFORMAT Format;
    uint32_t Behavior;   // D3DCREATE_HARDWARE_VERTEXPROCESSING or D3DCREATE_SOFTWARE_VERTEXPROCESSING
    D3DFORMAT DepthStencilFormat;
};

struct DisplayDeviceInfo
{
    D3DDEVTYPE DeviceType;
    D3DCAPS9 Caps;
    const char* Name;   // "HAL" or "REF", constant text
    int CanDoWindowed;
    uint32_t NumModes;
    DisplayModeInfo Modes[MaxModesPerDevice];
    uint32_t CurrentMode;   // index into Modes; follows the user's picks
    int Windowed;
    D3DMULTISAMPLE_TYPE MultiSampleType;
};

struct DisplayAdapterInfo
{
    D3DADAPTER_IDENTIFIER9 Identifier;
    D3DDISPLAYMODE DesktopMode;   // as recorded when the dialog opened
    uint32_t NumDevices;
    DisplayDeviceInfo Devices[MaxDevicesPerAdapter];
    uint32_t CurrentDevice;
};

struct MonitorEntry
{
    char AdapterDescription[128];
    char MonitorName[128];   // the combo's text
    HMONITOR hMonitor;
    RECT MonitorRect;   // on the virtual desktop
};

// Width descending, then height descending, then format ascending: negative when a goes first.
int CompareDisplayModes(const DisplayModeInfo& a, const DisplayModeInfo& b);

// The first of D32, D24X8, D24S8, D24X4S4, D16 that is a depth format of the adapter format and
// matches it as a render target; false when none is.
bool ChooseDepthStencilFormat(IDirect3D9* pD3D, UINT uAdapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                              D3DFORMAT* pDepthStencilFormat);

// The defaults the launcher chooses from the hardware.
struct HardwareDefaults
{
    int UseDesktopRes;
    int HighQualityTextures;
    int ModeWidth, ModeHeight, ModeFormat;   // monitor 0's video mode
    int EnableProjTextures;                  // the caps' D3DPTEXTURECAPS_PROJECTED bit as it is (1024) or 0
};

// nTextures: simultaneous textures of adapter 0; nVideoMB: its video memory in whole MB (0 when
// unknown); nCpuMHz: the processor clock.
HardwareDefaults ChooseHardwareDefaults(unsigned nTextures, unsigned nVideoMB, unsigned nCpuMHz, const D3DCAPS9& caps);

// The launcher's settings store and display records.
class CLauncherSettings
{
public:
    // The tree starts empty, the caps and records zeroed.
    CLauncherSettings();
    virtual ~CLauncherSettings();
    CLauncherSettings(const CLauncherSettings&) = delete;
    CLauncherSettings& operator=(const CLauncherSettings&) = delete;

    // A failing result rejects that vertex-processing behaviour for that adapter format. S_OK here.
    virtual HRESULT ConfirmDevice(D3DCAPS9* pCaps, DWORD dwBehavior, D3DFORMAT adapterFormat);

    // Every default of the launcher's table over what the tree holds; measures the processor
    // and the video memory each time (about a second on Wine, most of it WMI).
    void SetDefaultSettings();
    // The same with the hardware rule's answer given.
    void SetDefaultSettings(const HardwareDefaults& hardware);
    // Caps and identifier of adapter 0 (from Direct3DCreate9), the defaults, then the registry
    // over them. The registry's result is not looked at: a missing key leaves the defaults.
    void LoadSettings();
    // As LoadSettings with a Direct3D object of the caller's (null: no Direct3D).
    void LoadSettings(IDirect3D9* pD3D);
    // Writes the whole tree to the key; false when a value could not be written (what was
    // written before it stays).
    virtual bool SaveSettings();

    // The records of every adapter that can render, from Direct3DCreate9; then "CurMonitor"
    // past the monitors becomes 0, and the usage report is sent unless analytics is disabled.
    // E_FAIL without Direct3D or without a usable adapter (no report then).
    HRESULT EnumerateDisplayModes();
    // The same over the caller's object, which it neither keeps nor releases.
    HRESULT EnumerateDisplayModes(IDirect3D9* pD3D);

    // The index of the first mode of record n's counted devices with that size and format; 0
    // when there is none, when n is past the records or the record holds no device.
    uint32_t FindModeIndex(unsigned n, unsigned uWidth, unsigned uHeight, D3DFORMAT format) const;

    // Whether "Widescreen emulation" may be ticked for a "MonitorAspectRatio" code: 5:4 and 4:3
    // yes, autodetect when the recorded desktop of "CurMonitor" is narrower than 1.59, others no.
    bool AllowsWidescreenEmulation(int nAspectCode);

    // "CurMonitor" of the tree (0 when unset), and the per-monitor value names: the plain name
    // for monitor 0, the name with the number appended from 1 on.
    unsigned GetCurMonitor();
    static std::string MonitorValueName(const char* szName, unsigned n);
    // The numbered name with the plain name as fallback, as the renderer reads them.
    int ReadMonitorValue(const char* szName, unsigned n);

    // The registry key the store reads and writes (HKEY_LOCAL_MACHINE).
    void SetRegistryKey(const std::string& strKey) { m_strRegistryKey = strKey; }
    const std::string& GetRegistryKey() const { return m_strRegistryKey; }

    Node m_Settings;
    D3DCAPS9 m_D3DCaps;
    DisplayAdapterInfo m_Adapters[MaxAdapterRecords];
    unsigned m_AdapterCount;
    MonitorEntry m_Monitors[MaxAdapterRecords];
    unsigned m_MonitorCount;

private:
    bool RecordAdapter(IDirect3D9* pD3D, UINT uAdapter);
    unsigned GatherModes(IDirect3D9* pD3D, UINT uAdapter, DisplayModeInfo* pModes, D3DFORMAT* pFormats,
                         unsigned& nFormats);
    void RecordMonitor(IDirect3D9* pD3D, UINT uAdapter, const DisplayAdapterInfo& adapter);
    void SendUsageReport();

    std::string m_strRegistryKey;
};

// The launcher's analytics client, made by the usage report (replacing an earlier one); null
// while none was made.
extern std::shared_ptr<GoogleAnalytics4> g_pLauncherAnalytics;

// The monitor's name from WMI's WmiMonitorID (at most 64 characters), "" when none is found.
std::string ReadMonitorNamesWmi(const DISPLAY_DEVICEA& device);

// Copies text into a fixed buffer, cut to fit (always terminated).
void CopyCut(char* pBuffer, size_t nSize, const std::string& strText);
