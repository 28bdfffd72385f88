/*
 * Writes the capabilities of a Direct3D 9 device to the log, one "name = value" line for nearly
 * every field. LogDeviceCaps is the entry point: it logs the adapter identifier, then passes the
 * stored m_DeviceCaps to LogCapabilities. That method sends each value through a small helper
 * chosen by its type, since plain numbers, floats and packed shader versions need different
 * formats. Nothing is queried here, so the output is only as recent as the last time m_DeviceCaps
 * was filled.
 */
#include "Engine/D3DApplication.h"

#include "Engine/Log.h"

namespace
{
void LogField(const char* szName, DWORD dwValue)
{
    g_log.Printf("%s = %u\n", szName, unsigned(dwValue));
}

void LogFloat(const char* szName, float fValue)
{
    g_log.Printf("%s = %f\n", szName, double(fValue));
}

// The major version sits in bits 8 to 15 and the minor in bits 0 to 7; the high word only marks
// the shader kind and is masked away. 0xFFFE0300 is logged as 3.0.
void LogShaderVersion(const char* szName, DWORD dwVersion)
{
    g_log.Printf("%s = %u.%u\n", szName, unsigned((dwVersion >> 8) & 0xFF), unsigned(dwVersion & 0xFF));
}
} // namespace

// Builds the label from the field's own name, so the two cannot drift apart. It expects a variable
// called caps in scope and suits DWORD fields only; a float would lose its fraction on the way
// into LogField.
#define MARIVELO_CAPS_FIELD(name) LogField(#name, caps.name)

void CD3DApplication::LogCapabilities(const D3DCAPS9& caps)
{
    MARIVELO_CAPS_FIELD(Caps);
    MARIVELO_CAPS_FIELD(Caps2);
    MARIVELO_CAPS_FIELD(Caps3);
    MARIVELO_CAPS_FIELD(CursorCaps);
    MARIVELO_CAPS_FIELD(DevCaps);
    MARIVELO_CAPS_FIELD(PrimitiveMiscCaps);
    MARIVELO_CAPS_FIELD(RasterCaps);
    MARIVELO_CAPS_FIELD(ZCmpCaps);
    MARIVELO_CAPS_FIELD(SrcBlendCaps);
    MARIVELO_CAPS_FIELD(DestBlendCaps);
    MARIVELO_CAPS_FIELD(AlphaCmpCaps);
    MARIVELO_CAPS_FIELD(ShadeCaps);
    MARIVELO_CAPS_FIELD(TextureCaps);
    MARIVELO_CAPS_FIELD(TextureFilterCaps);
    MARIVELO_CAPS_FIELD(CubeTextureFilterCaps);
    MARIVELO_CAPS_FIELD(VolumeTextureFilterCaps);
    MARIVELO_CAPS_FIELD(TextureAddressCaps);
    MARIVELO_CAPS_FIELD(VolumeTextureAddressCaps);
    MARIVELO_CAPS_FIELD(LineCaps);
    MARIVELO_CAPS_FIELD(MaxTextureWidth);
    MARIVELO_CAPS_FIELD(MaxTextureHeight);
    MARIVELO_CAPS_FIELD(MaxVolumeExtent);
    MARIVELO_CAPS_FIELD(MaxTextureRepeat);
    MARIVELO_CAPS_FIELD(MaxTextureAspectRatio);
    MARIVELO_CAPS_FIELD(MaxAnisotropy);
    // A float field, so it bypasses the macro: as a DWORD, 0.5 would be logged as 0.
    LogFloat("MaxVertexW", caps.MaxVertexW);
    g_log.Printf("GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n", double(caps.GuardBandLeft),
                 double(caps.GuardBandTop), double(caps.GuardBandRight), double(caps.GuardBandBottom));
    LogFloat("ExtentsAdjust", caps.ExtentsAdjust);
    MARIVELO_CAPS_FIELD(StencilCaps);
    MARIVELO_CAPS_FIELD(FVFCaps);
    MARIVELO_CAPS_FIELD(TextureOpCaps);
    MARIVELO_CAPS_FIELD(MaxTextureBlendStages);
    MARIVELO_CAPS_FIELD(MaxSimultaneousTextures);
    MARIVELO_CAPS_FIELD(VertexProcessingCaps);
    MARIVELO_CAPS_FIELD(MaxActiveLights);
    MARIVELO_CAPS_FIELD(MaxUserClipPlanes);
    MARIVELO_CAPS_FIELD(MaxVertexBlendMatrices);
    MARIVELO_CAPS_FIELD(MaxVertexBlendMatrixIndex);
    // A size far beyond any DWORD (a driver's FLT_MAX) would be undefined as a conversion.
    const float fPointSize = caps.MaxPointSize;
    // 4294967296 is 2^32, the first value a DWORD cannot hold. 64.0 is logged as 64; negative
    // values, larger ones and NaN, which fails both comparisons, are logged as 4294967295.
    LogField("MaxPointSize", fPointSize >= 0.0f && fPointSize < 4294967296.0f ? DWORD(fPointSize) : 0xFFFFFFFFu);
    MARIVELO_CAPS_FIELD(MaxPrimitiveCount);
    MARIVELO_CAPS_FIELD(MaxVertexIndex);
    MARIVELO_CAPS_FIELD(MaxStreams);
    MARIVELO_CAPS_FIELD(MaxStreamStride);
    LogShaderVersion("VertexShaderVersion", caps.VertexShaderVersion);
    MARIVELO_CAPS_FIELD(MaxVertexShaderConst);
    LogShaderVersion("PixelShaderVersion", caps.PixelShaderVersion);
    LogFloat("PixelShader1xMaxValue", caps.PixelShader1xMaxValue);
    MARIVELO_CAPS_FIELD(DevCaps2);
    MARIVELO_CAPS_FIELD(MasterAdapterOrdinal);
    MARIVELO_CAPS_FIELD(AdapterOrdinalInGroup);
    MARIVELO_CAPS_FIELD(NumberOfAdaptersInGroup);
    MARIVELO_CAPS_FIELD(DeclTypes);
    MARIVELO_CAPS_FIELD(NumSimultaneousRTs);
    MARIVELO_CAPS_FIELD(StretchRectFilterCaps);
    // In the two nested structures only Caps is a DWORD. The depths and counts are signed INTs and
    // are printed with %i, so a negative value stays readable instead of turning into a huge
    // number.
    g_log.Printf("VS20Caps.Caps = %u\n", unsigned(caps.VS20Caps.Caps));
    g_log.Printf("VS20Caps.DynamicFlowControlDepth = %i\n", caps.VS20Caps.DynamicFlowControlDepth);
    g_log.Printf("VS20Caps.NumTemps = %i\n", caps.VS20Caps.NumTemps);
    g_log.Printf("VS20Caps.StaticFlowControlDepth = %i\n", caps.VS20Caps.StaticFlowControlDepth);
    g_log.Printf("PS20Caps.Caps = %u\n", unsigned(caps.PS20Caps.Caps));
    g_log.Printf("PS20Caps.DynamicFlowControlDepth = %i\n", caps.PS20Caps.DynamicFlowControlDepth);
    g_log.Printf("PS20Caps.NumTemps = %i\n", caps.PS20Caps.NumTemps);
    g_log.Printf("PS20Caps.StaticFlowControlDepth = %i\n", caps.PS20Caps.StaticFlowControlDepth);
    g_log.Printf("PS20Caps.NumInstructionSlots = %i\n", caps.PS20Caps.NumInstructionSlots);
    MARIVELO_CAPS_FIELD(VertexTextureFilterCaps);
    MARIVELO_CAPS_FIELD(MaxVShaderInstructionsExecuted);
    MARIVELO_CAPS_FIELD(MaxPShaderInstructionsExecuted);
    MARIVELO_CAPS_FIELD(MaxVertexShader30InstructionSlots);
    MARIVELO_CAPS_FIELD(MaxPixelShader30InstructionSlots);
}

#undef MARIVELO_CAPS_FIELD

// Does nothing without a Direct3D interface. The empty lines set the block apart from the rest of
// the log.
void CD3DApplication::LogDeviceCaps()
{
    if (!m_pD3D)
        return;
    g_log.Printf("\n");
    LogAdapterIdentifier(m_Adapters[0].AdapterIdentifier);
    g_log.Printf("\n");
    LogCapabilities(m_DeviceCaps);
    g_log.Printf("\n");
}
