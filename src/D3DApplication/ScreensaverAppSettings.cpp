// The screensaver layer's settings, language, video mode and texture filtering.
#include "Engine/ScreensaverApp.h"

#include "Engine/DeviceManager.h"
#include "Engine/Languages.h"
#include "Engine/Log.h"
#include "Engine/RenderToTexture.h"
#include "Engine/TextureLoading.h"
#include "Engine/WinUtils.h"

namespace
{
const char* const c_szMakerKey = "Software\\Quorvantis";
// Adapters whose linear mip filtering is not to be trusted.
const DWORD c_noLinearMipDevices[] = {0x0020, 0x0028, 0x0029, 0x002C, 0x002D, 0x00A0};

// Shared by the whole process, not kept per application object: the first Translate call sets it,
// and nothing here clears it again.
bool g_bLanguageSelected = false;

struct TDefault
{
    const char* szName;
    int iValue;
};
// The values are integers because TDefault holds an int; SetDefaultSettings wraps them in a
// NodeValue. A setting missing from this table is left untouched by SetDefaultSettings.
const TDefault c_defaults[] = {
    {"EnableMultiMonitorMode", 1}, {"ShowBlackScreens", 1},     {"ShowFPS", 0},
    {"GammaControl", 50},          {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 100},
    {"MusicVolumePercentage", 100}, {"DisableSound", 0},         {"DisableMusic", 0},
    {"MonitorAspectRatio", 4},     {"WidescreenMode", 0},        {"HighQualityTextures", 1},
};

const D3DFORMAT c_textureFormats[] = {
    D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
    D3DFMT_A4R4G4B4, D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8,
    D3DFMT_P8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,
    D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,   D3DFMT_UYVY,     D3DFMT_YUY2,     D3DFMT_DXT1,
    D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5,
};
const D3DFORMAT c_depthFormats[] = {
    D3DFMT_D16_LOCKABLE, D3DFMT_D32,    D3DFMT_D15S1,          D3DFMT_D24S8,  D3DFMT_D16,
    D3DFMT_D24X8,        D3DFMT_D24X4S4, D3DFMT_D32F_LOCKABLE, D3DFMT_D24FS8,
};

// Asks Direct3D about one format after another and logs the names of those accepted, in table
// order. adapterFormat is the display format the check is made against, not a format being tested.
// Returns how many were accepted, or 0 without a Direct3D object.
unsigned LogFormats(IDirect3D9* pD3D, DWORD dwUsage, D3DRESOURCETYPE type, D3DFORMAT adapterFormat,
                    const D3DFORMAT* pFormats, size_t nFormats)
{
    unsigned uCount = 0;
    if (!pD3D)
        return 0;
    for (size_t i = 0; i < nFormats; ++i)
    {
        if (FAILED(pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, dwUsage, type, pFormats[i])))
            continue;
        g_log.Printf("%s\n", GetFormatName(pFormats[i]));
        ++uCount;
    }
    return uCount;
}
} // namespace

// dwUsage narrows the question: SelectVideoMode passes 0 for plain textures and
// D3DUSAGE_RENDERTARGET for textures that can be drawn into, so the same table can give two
// different lists.
unsigned CD3DApplication::LogSupportedFormats(DWORD dwUsage, D3DFORMAT adapterFormat)
{
    return LogFormats(m_pD3D, dwUsage, D3DRTYPE_TEXTURE, adapterFormat, c_textureFormats,
                      sizeof(c_textureFormats) / sizeof(c_textureFormats[0]));
}

// Depth formats are checked as surfaces, not textures, so a format logged here need not be usable
// as a depth texture.
unsigned CD3DApplication::LogSupportedDepthFormats(D3DFORMAT adapterFormat)
{
    return LogFormats(m_pD3D, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, adapterFormat, c_depthFormats,
                      sizeof(c_depthFormats) / sizeof(c_depthFormats[0]));
}

// Assigns without looking at the present value, so a call after the registry load would throw away
// what the user configured for the listed names.
void CScreensaverApp::SetDefaultSettings()
{
    for (const TDefault& setting : c_defaults)
        m_Settings.Get(setting.szName) = NodeValue(setting.iValue);
}

// The defaults go in before the registry is read, so they are in place when the load is skipped. A
// failed load is only logged: the result is 0 either way, and InitApplication does not look at it.
int CScreensaverApp::LoadSettings()
{
    g_log.Printf("Reading m_Settings\n");
    SetDefaultSettings();
    // GraphicsQuality has no entry in the defaults, hence the check. At this point the registry
    // has not been read, so the value comes from elsewhere; InitApplication logs it again after
    // the load.
    if (m_Settings.Exists("GraphicsQuality", NodeValue::TypeInt))
        g_log.Printf("Autodetected graphics quality: %i\n", m_Settings.Get("GraphicsQuality").GetInt());
    const std::string strKey = GetProductKey();
    // The launcher's key names never come near this; a longer one would name another key.
    if (strKey.size() > 199 || !m_Settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, strKey))
        g_log.Printf("Warning: Can't load m_Settings!\n");
    return 0;
}

// The order matters: SelectVideoMode reads m_Settings, so LoadSettings has to come first. The
// result is S_OK even when the settings could not be loaded or the adapter number was refused.
HRESULT CScreensaverApp::InitApplication()
{
    LoadSettings();
    if (m_Settings.Exists("GraphicsQuality", NodeValue::TypeInt))
        g_log.Printf("Setting graphics quality: %i\n", m_Settings.Get("GraphicsQuality").GetInt());
    m_bWindowedDevice = int(*m_ShellTuning.GetValueOrDefault("Windowed", 0.0f));
    // Wallpaper mode overrides the "Windowed" tuning value, so this has to come after that value
    // is read.
    if (m_bWallpaperMode)
    {
        g_log.Printf("Switching to windowed mode\n");
        m_bWindowedDevice = 1;
    }
    SelectVideoMode(m_nMainAdapter);
    return S_OK;
}

// Works out the wanted width, height and format for one adapter, stores the index of the matching
// mode in the adapter's first device, and then logs what Direct3D supports with that format. A
// number past the adapter count is logged and changes nothing.
void CScreensaverApp::SelectVideoMode(UINT uAdapter)
{
    if (uAdapter >= m_nAdapterCount)
    {
        g_log.Printf("SelectVideoMode: no adapter %u\n", uAdapter);
        return;
    }
    D3DAdapterInfo& adapter = m_Adapters[uAdapter];
    adapter.CurrentDevice = 0;
    int values[4] = {};
    const char* const names[4] = {"UseDesktopRes", "ModeWidth", "ModeHeight", "ModeFormat"};
    // Two names go into each lookup, one with the adapter number appended and the plain one:
    // adapter 1 asks for "ModeWidth1" and "ModeWidth". The order of names fixes what values[0] to
    // values[3] mean below.
    for (int i = 0; i < 4; ++i)
        values[i] = m_Settings.GetOr(FormatString("%s%u", names[i], uAdapter), names[i]).GetInt();
    const bool bDesktop = values[0] != 0;
    D3DDISPLAYMODE mode = {UINT(values[1]), UINT(values[2]), 0, D3DFORMAT(values[3])};
    // Wallpaper mode takes the desktop's mode even when UseDesktopRes is 0. Without a Direct3D
    // object the configured numbers stay in place.
    if ((bDesktop || m_bWallpaperMode) && m_pD3D)
        m_pD3D->GetAdapterDisplayMode(uAdapter, &mode);
    // The refresh rate is passed as 0 even when the desktop query has filled one in, so the lookup
    // goes by size and format.
    adapter.Devices[0].CurrentMode = FindModeIndex(uAdapter, mode.Width, mode.Height, 0, mode.Format);

    const char* szMonitor = "(none)";
    for (DWORD i = 0; i < m_nMonitorCount; ++i)
        if (m_Monitors[i].AdapterOrdinal == int(uAdapter))
        {
            szMonitor = m_Monitors[i].MonitorDescription;
            break;
        }
    g_log.Printf("Monitor %s:\n", szMonitor);
    // Both texts take the same three arguments in the same order; a change to one must be made to
    // the other. The choice follows the setting alone, so a wallpaper using the desktop's mode can
    // still log "Setting video mode".
    g_log.Printf(bDesktop ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n", mode.Width,
                 mode.Height, GetFormatName(mode.Format));
    g_log.Printf("Supported texture formats for %s:\n", GetFormatName(mode.Format));
    LogSupportedFormats(0, mode.Format);
    g_log.Printf("\n");
    g_log.Printf("Supported depth/stencil buffer formats for %s:\n", GetFormatName(mode.Format));
    LogSupportedDepthFormats(mode.Format);
    g_log.Printf("\n");
    g_log.Printf("Supported render target texture formats for %s:\n", GetFormatName(mode.Format));
    LogSupportedFormats(D3DUSAGE_RENDERTARGET, mode.Format);
    g_log.Printf("\n");
}

// Sets the filters of samplers 0 to 7 from the device capabilities, then a fixed set of render
// states, then the mip chain lengths. m_DeviceCaps must be filled before the call, because an
// absent capability bit means that the matching state is not set.
void CScreensaverApp::SetupTextureFiltering()
{
    CDeviceManager* pManager = m_pDeviceManager ? m_pDeviceManager : CDeviceManager::GetInstance();
    const DWORD dwFilterCaps = m_DeviceCaps.TextureFilterCaps;
    const bool bAnisotropic = m_Settings.Get("DisableAnisotropicFiltering").GetInt() == 0;
    for (DWORD dwSampler = 0; dwSampler < 8; ++dwSampler)
    {
        // Tries anisotropic, linear and point in that order and leaves the sampler as it was when
        // none is offered. Magnification and minification are decided separately: a device with
        // anisotropic minification but only linear magnification gets one of each.
        if (bAnisotropic && (dwFilterCaps & D3DPTFILTERCAPS_MAGFANISOTROPIC))
            pManager->SetSamplerState(dwSampler, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
        else if (dwFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR)
            pManager->SetSamplerState(dwSampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        else if (dwFilterCaps & D3DPTFILTERCAPS_MAGFPOINT)
            pManager->SetSamplerState(dwSampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        if (bAnisotropic && (dwFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC))
            pManager->SetSamplerState(dwSampler, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
        else if (dwFilterCaps & D3DPTFILTERCAPS_MINFLINEAR)
            pManager->SetSamplerState(dwSampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        else if (dwFilterCaps & D3DPTFILTERCAPS_MINFPOINT)
            pManager->SetSamplerState(dwSampler, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    }
    if (m_DeviceCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP)
    {
        bool bLinearMip = (dwFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR) != 0;
        for (DWORD dwId : c_noLinearMipDevices)
            if (m_Adapters[0].AdapterIdentifier.DeviceId == dwId)
                bLinearMip = false;
        const bool bPointMip = (dwFilterCaps & D3DPTFILTERCAPS_MIPFPOINT) != 0;
        // Linear wins over point. A listed adapter offering both gets point; one offering linear
        // alone gets no mip filter call at all, since bLinearMip was cleared above.
        if (bLinearMip || bPointMip)
            for (DWORD dwSampler = 0; dwSampler < 8; ++dwSampler)
                pManager->SetSamplerState(dwSampler, D3DSAMP_MIPFILTER, bLinearMip ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    }
    // Baseline states for the scene. Blending weighs by source alpha, so alpha 0.25 gives a
    // quarter of the new colour and three quarters of the old. The alpha test with GREATER and
    // reference 0 drops fully transparent pixels before they can write depth.
    const struct
    {
        D3DRENDERSTATETYPE state;
        DWORD dwValue;
    } states[] = {
        {D3DRS_NORMALIZENORMALS, TRUE},       {D3DRS_DITHERENABLE, FALSE},     {D3DRS_SPECULARENABLE, FALSE},
        {D3DRS_ZENABLE, D3DZB_TRUE},          {D3DRS_LIGHTING, TRUE},          {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_ALPHABLENDENABLE, TRUE},       {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}, {D3DRS_FOGENABLE, FALSE},     {D3DRS_CLIPPING, TRUE},
        {D3DRS_RANGEFOGENABLE, TRUE},         {D3DRS_ALPHATESTENABLE, TRUE},   {D3DRS_ALPHAFUNC, D3DCMP_GREATER},
        {D3DRS_ALPHAREF, 0},
    };
    for (const auto& entry : states)
        pManager->SetRenderState(entry.state, entry.dwValue);
    // A missing entry counts as 0 and fractions are cut, so 3.7 gives 3. Negative numbers become 0
    // below, because a cast of -1 to UINT would give a huge level count.
    float* pMipLevels = m_ShellTuning.GetValuePtr("MipMapNumber");
    const int iLevels = pMipLevels ? int(*pMipLevels) : 0;
    // One map kind of each of the four settings (diffuse, diffuse-alpha, light, alpha): a diffuse
    // and an alpha texture that are merged must have the same chain.
    for (int iMap : {int(MapIdDiffuse), int(MapIdDiffuseAlpha), int(MapIdLight), int(MapIdAlpha)})
        SetTextureMipLevels(iMap, UINT(iLevels < 0 ? 0 : iLevels));
}

void CScreensaverApp::LoadShellFont()
{
    if (GetLanguageCode() == "ru")
        m_ShellFont.LoadFromResource("rusfont.fnt");
    else if (!m_ShellFont.LoadFromFile("newfont.fnt"))
        m_ShellFont.LoadFromResource("newfont.fnt");
    const int iLineHeight = m_ShellFont.GetLineHeight();
    // Scales the text to a line height of 15 units whatever the font's own height: a 30-unit font
    // with m_fScaleY 1 gets 0.5, times the width class factor. A height of 0 would divide by zero,
    // so it gives a plain 1.
    m_ShellText.SetScale(iLineHeight > 0 ? m_fScaleY * 15.0f / float(iLineHeight) * GetWidthClassScale() : 1.0f);
    m_ShellText.SetColor(D3DXCOLOR(110.0f / 255.0f, 110.0f / 255.0f, 110.0f / 255.0f, 1.0f));
    m_ShellText.SetFont(&m_ShellFont);
}

// The limits are inclusive: a width of 800 uses entry 1 and 801 uses entry 2. Widths above 1280
// have no entry and get 1.
float CScreensaverApp::GetWidthClassScale() const
{
    const UINT uWidth = m_PresentParams.BackBufferWidth;
    if (uWidth <= 640)
        return m_fWidthClassScale[0];
    if (uWidth <= 800)
        return m_fWidthClassScale[1];
    if (uWidth <= 1024)
        return m_fWidthClassScale[2];
    if (uWidth <= 1280)
        return m_fWidthClassScale[3];
    return 1.0f;
}

// Reads the registry on each call and compares the whole text, so "de" without its "3: " prefix
// does not match. Whatever is not recognised becomes English.
std::string CScreensaverApp::GetLanguageCode()
{
    std::string strValue;
    ReadRegistryString(HKEY_LOCAL_MACHINE, GetProductKey(), "Language", strValue, true);
    if (strValue == "3: de")
        return "de";
    if (strValue == "3: fr")
        return "fr";
    if (strValue == "3: ru")
        return "ru";
    return "en";
}

std::string CScreensaverApp::Translate(const std::string& strText)
{
    // The language is chosen at the first translation and kept for the process; a later change in
    // the registry affects GetLanguageCode but not the texts returned here.
    if (!g_bLanguageSelected)
    {
        g_languages.SelectLanguage(GetLanguageCode());
        g_languages.SelectTextBlock("Screensaver");
        g_bLanguageSelected = true;
    }
    // The leading :: is needed: without it the method would call itself without end.
    return ::Translate(strText);
}
