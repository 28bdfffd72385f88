// The standard variables of a material effect: their names, their binding to a technique and the
// refresh of their values from the device wrapper's caches, the device, the lights and the maps.
#include "Engine/StandardVariables.h"

#include "Engine/Camera.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Light.h"
#include "Engine/LightSet.h"
#include "Engine/Material.h"
#include "Engine/NormalizationCubeMap.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace
{
// One row of the name table, which is scanned linearly in both directions: name to id and id to
// name.
struct TStandardName
{
    const char* szName;
    StandardVariableId id;
};

// In ascending byte order of the names: binding visits them so.
const TStandardName s_standardNames[] = {
    {"Ambient", StdAmbient},
    {"AmbientColor", StdAmbientColor},
    {"ClipPlane", StdClipPlane},
    {"DepthBias", StdDepthBias},
    {"EnvironmentType", StdEnvironmentType},
    {"EyePosition", StdEyePosition},
    {"FogColor", StdFogColor},
    {"FogDensity", StdFogDensity},
    {"FogLinearParameters", StdFogLinearParameters},
    {"FogParams", StdFogParams},
    {"InverseTransposeViewMatrix", StdInverseTransposeViewMatrix},
    {"InverseTransposeWorldMatrix", StdInverseTransposeWorldMatrix},
    {"InverseTransposeWorldViewMatrix", StdInverseTransposeWorldViewMatrix},
    {"InverseWorldMatrix", StdInverseWorldMatrix},
    {"LightDirection", StdLightDirection},
    {"LightMaterialAmbient", StdLightMaterialAmbient},
    {"LightMaterialDiffuse", StdLightMaterialDiffuse},
    {"LightMaterialSpecular", StdLightMaterialSpecular},
    {"LightPosition", StdLightPosition},
    {"LightRange", StdLightRange},
    {"LightRangeValues", StdLightRangeValues},
    {"MaterialDiffuse", StdMaterialDiffuse},
    {"NormalizationCubeMap", StdNormalizationCubeMap},
    {"ProjectionMatrix", StdProjectionMatrix},
    {"ShaderLightParameters", StdShaderLightParameters},
    {"SpecularType", StdSpecularType},
    {"TextureFactor", StdTextureFactor},
    {"Time", StdTime},
    {"ViewMatrix", StdViewMatrix},
    {"ViewProjectionMatrix", StdViewProjectionMatrix},
    {"WorldMatrix", StdWorldMatrix},
    {"WorldViewMatrix", StdWorldViewMatrix},
    {"WorldViewProjectionMatrix", StdWorldViewProjectionMatrix},
};

// The most applied lights one refresh looks at. UpdateStandardVariables clamps the light count to
// it, and binding reserves scratch space for at least this many, so the resize in UpdateLightArray
// need not allocate each time.
const unsigned s_uMaxLights = CDeviceManager::LightCount;

// Direct3D 9 render states are DWORDs, and the float ones carry the bit pattern of the float.
// Copying the bits keeps the value, where a cast would convert the integer: 0x3F800000 gives 1.0.
float StateFloat(DWORD dwBits)
{
    float f;
    std::memcpy(&f, &dwBits, sizeof(f));
    return f;
}

// Unpacks a D3DCOLOR, whose bytes run alpha, red, green, blue from the top, into x = red to w =
// alpha. 0xFF804000 gives about (0.502, 0.251, 0, 1).
D3DXVECTOR4 ColourFromState(DWORD dwColour)
{
    const float fScale = 1.0f / 255.0f;
    return D3DXVECTOR4(float((dwColour >> 16) & 0xFF) * fScale, float((dwColour >> 8) & 0xFF) * fScale,
                       float(dwColour & 0xFF) * fScale, float(dwColour >> 24) * fScale);
}

// The transposition as D3DXMatrixTranspose makes it, element for element by their bits, without
// the call into the library and the copies of a returned matrix.
void TransposeInto(D3DXMATRIX& t, const D3DXMATRIX& m)
{
    // t and m must be different matrices: in place, element (0,1) would be overwritten before it
    // is read for (1,0).
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            std::memcpy(&t.m[i][j], &m.m[j][i], sizeof(float));
}

// A singular matrix leaves whatever D3DX wrote over a copy of m.
void InvertInto(D3DXMATRIX& inverse, const D3DXMATRIX& m)
{
    // The copy comes first so that a failed inversion leaves defined numbers in a local matrix,
    // and not the result of older inputs in a cache.
    inverse = m;
    D3DXMatrixInverse(&inverse, nullptr, &m);
}

// The single-light names an omni material's per-light passes write themselves (SetLightVariables):
// such a material keeps no refresh binding for them (DropPerLightBindings).
bool IsWrittenByLightPasses(StandardVariableId id)
{
    switch (id)
    {
    // The range, direction and shader parameter ids are absent here, so DropPerLightBindings
    // leaves them bound: their refresh reads the applied light at the index it is given.
    case StdLightPosition:
    case StdLightRangeValues:
    case StdLightMaterialAmbient:
    case StdLightMaterialDiffuse:
    case StdLightMaterialSpecular: return true;
    default: return false;
    }
}

// The ids that UpdateInverse handles. Binding gives a lasting cache to these alone; an inverse id
// left out here would still be computed, but into a local cache and so anew at each refresh.
bool IsInverseName(StandardVariableId id)
{
    return id == StdInverseWorldMatrix || id == StdInverseTransposeWorldMatrix ||
           id == StdInverseTransposeWorldViewMatrix || id == StdInverseTransposeViewMatrix;
}

// True when the cache holds a result of exactly these inputs (bit for bit: the same inversion
// would give the same bits); otherwise it takes the inputs for the result about to be made.
bool HoldsResultOf(StandardVariableBinding::TInverseCache& cache, const D3DXMATRIX& first, const D3DXMATRIX* pSecond)
{
    // Comparing bytes is stricter than comparing floats for zeros, as 0.0 and -0.0 differ, but it
    // lets a matrix with unchanged NaN bits match, which a float comparison would refuse.
    if (cache.bValid && std::memcmp(&cache.inputs[0], &first, sizeof(D3DXMATRIX)) == 0 &&
        (!pSecond || std::memcmp(&cache.inputs[1], pSecond, sizeof(D3DXMATRIX)) == 0))
        return true;
    // The inputs are recorded and the cache marked valid before the result exists. A caller that
    // gets false must therefore write cache.result at once, or the next call would hand out a
    // stale one.
    std::memcpy(&cache.inputs[0], &first, sizeof(D3DXMATRIX));
    if (pSecond)
        std::memcpy(&cache.inputs[1], pSecond, sizeof(D3DXMATRIX));
    cache.bValid = true;
    return false;
}

// The w of the array form comes from the light's world matrix, while the single-light form in
// UpdateSingleLightVariable writes 0 there.
D3DXVECTOR4 LightPositionOf(Light* pLight)
{
    const D3DXVECTOR3* pPosition = pLight->GetPosition();
    return D3DXVECTOR4(pPosition->x, pPosition->y, pPosition->z, pLight->GetWorldMatrix()->_44);
}

D3DXVECTOR4 RangeValues(const D3DLIGHT9& light)
{
    return D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2,
                       float(0.04 / double(light.Attenuation1)));
}

// With range r and smoothing s the result is (-1/r, -1/s, r/s + 1, 1/(r/s + 1)). For r = 100 and s
// = 25 that is (-0.01, -0.04, 5, 0.2). The term y * d + z is then 1 at distance d = 100 and falls
// to 0 at d = 125, which is r + s.
D3DXVECTOR4 LightParameters(const Light* pLight)
{
    const float r = pLight->GetRange();
    const float fInverseSmooth = 1.0f / pLight->GetShaderAttenuationSmooth();
    const float fEdge = fInverseSmooth * r + 1.0f;
    return D3DXVECTOR4(-1.0f / r, -fInverseSmooth, fEdge, 1.0f / fEdge);
}

// The byte alpha of a diffuse-family map; 255 for any other map.
BYTE MapAlpha(const Map* pMap)
{
    // A null map counts as opaque, so StdTextureFactor gets alpha 255 when none of its slots
    // supplies a map.
    return pMap ? pMap->GetConstantAlpha() : 255;
}

// The cast gives null for a null map as well as for a map of another class, so callers may pass
// the content of an empty slot. An EnvironmentMap without a cube texture also counts as no cube.
bool HoldsCube(const Map* pMap)
{
    const EnvironmentMap* pEnvironment = dynamic_cast<const EnvironmentMap*>(pMap);
    return pEnvironment && pEnvironment->GetCubeTexture();
}
} // namespace

StandardVariableBinding::StandardVariableBinding(const EffectVariablePtr& pBound, StandardVariableId idBound)
    : pVariable(pBound), id(idBound)
{
}

// The table is sorted by name and not by id, hence the scan. The result points to a string literal
// that the caller must not free; an id without a row gives null.
const char* GetStandardVariableName(StandardVariableId id)
{
    for (const TStandardName& name : s_standardNames)
        if (name.id == id)
            return name.szName;
    return nullptr;
}

// The match is exact and case-sensitive. On failure *pId keeps its old value, so callers have to
// look at the return value. szName must not be null, since strcmp reads it.
bool FindStandardVariableId(const char* szName, StandardVariableId* pId)
{
    for (const TStandardName& name : s_standardNames)
        if (std::strcmp(name.szName, szName) == 0)
        {
            *pId = name.id;
            return true;
        }
    return false;
}

// The lowest enabled slot wins. The slots come from the wrapper and not from a device query, and
// *pLight stays untouched when none is enabled, which is why FirstLight zeroes its copy
// beforehand.
bool GetFirstEnabledLight(const CDeviceManager* pManager, D3DLIGHT9* pLight)
{
    const CDeviceManager::TLightSlot* pSlots = pManager->GetLightSlots();
    for (unsigned i = 0; i < CDeviceManager::LightCount; ++i)
        if (pSlots[i].enabled)
        {
            *pLight = pSlots[i].light;
            return true;
        }
    return false;
}

// Walks the name table and not the effect, so bindings, and with them each refresh, follow name
// order. A name the technique does not declare costs nothing later. Bindings are appended: entries
// already in the list stay, and binding twice into one list would refresh each variable twice.
void MaterialEffect::BindStandardVariables(Technique& technique, StandardVariableBindings& bindings)
{
    std::string strName;
    for (const TStandardName& name : s_standardNames)
    {
        strName = name.szName;
        if (!technique.IsVariableDeclared(strName))
            continue;
        bindings.emplace_back(technique.GetVariable(strName), name.id);
        StandardVariableBinding& binding = bindings.back();
        // The most any light array form hands over: its capacity, or every applied light.
        if (binding.pVariable->GetKind() == TVVectorArray)
            binding.scratch.reserve(std::max(binding.pVariable->GetArrayCapacity(), s_uMaxLights));
        // Other bindings keep a null cache pointer, which PrefetchStandardVariables and
        // UpdateInverse both test for.
        if (IsInverseName(name.id))
            binding.pInverseCache.reset(new StandardVariableBinding::TInverseCache());
    }
}

// Works on the bindings present at the time, so it has to run after binding, and again if the
// names are bound anew.
void MaterialEffect::DropPerLightBindings()
{
    // An array of these names is still the refresh's: it holds every applied light.
    auto writtenPerLight = [](const StandardVariableBinding& binding) {
        return IsWrittenByLightPasses(binding.id) && binding.pVariable->GetKind() != TVVectorArray;
    };
    // remove_if moves the kept bindings forward in their old order and erase cuts off the leftover
    // tail, so the refresh still runs in name order.
    m_standardBindings.erase(std::remove_if(m_standardBindings.begin(), m_standardBindings.end(), writtenPerLight),
                             m_standardBindings.end());
}

// What one refresh reads, fetched once and only when a binding needs it.
struct MaterialEffect::TStandardInputs
{
    CDeviceManager* pManager;
    // May be null when neither the effect nor the wrapper has a device; each use tests it first.
    IDirect3DDevice9* pDevice;
    // Counts applied lights of the light set, not light slots of the wrapper. Only the range,
    // direction and shader parameter variables use it.
    int iLight;
    LightSet* pLights;
    // Already clamped to s_uMaxLights, and 0 without a light set, so loops up to it need no
    // further check.
    unsigned uLights;
    // The three transforms must not be null: UpdateStandardVariable dereferences them before it
    // looks at the id.
    const D3DXMATRIX* pWorld;
    const D3DXMATRIX* pView;
    const D3DXMATRIX* pProjection;
    // These flags need their initialisers: the struct is created without a value, and a stray true
    // would pass off an unfilled material, light or matrix as read.
    bool bMaterialRead = false;
    bool bFirstLightRead = false;
    // Means something only after FirstLight() has run; before that it is false whatever the slots
    // hold.
    bool bFirstLight = false;
    bool bWorldViewMade = false;
    // Filled on first use only: most refreshes read neither the material nor a single light.
    D3DMATERIAL9 material;
    D3DLIGHT9 firstLight;
    D3DXMATRIX worldView;

    // Asks the device at most once per refresh. Without a device the zeroed material stands, so
    // the light and material products come out as zero.
    const D3DMATERIAL9& GetMaterial()
    {
        if (!bMaterialRead)
        {
            material = D3DMATERIAL9();
            if (pDevice)
                DX_CHECK(pDevice->GetMaterial(&material));
        }
        bMaterialRead = true;
        return material;
    }
    // The first enabled light, or a zero light when none is (bFirstLight tells).
    const D3DLIGHT9& FirstLight()
    {
        // Zeroing first matters when no light is enabled: the colour products then become zero
        // instead of reading uninitialised memory.
        if (!bFirstLightRead)
        {
            firstLight = D3DLIGHT9();
            bFirstLight = GetFirstEnabledLight(pManager, &firstLight);
        }
        bFirstLightRead = true;
        return firstLight;
    }
    // W x V, made once for the names that share it.
    const D3DXMATRIX& WorldView()
    {
        if (!bWorldViewMade)
            D3DXMatrixMultiply(&worldView, pWorld, pView);
        bWorldViewMade = true;
        return worldView;
    }
    // The applied light at the light index, or null.
    Light* IndexedLight() const
    {
        // Because uLights is clamped, an index at or past s_uMaxLights gives null even if the
        // light set holds more lights. Callers then leave their variable as it was.
        if (!pLights || iLight < 0 || unsigned(iLight) >= uLights)
            return nullptr;
        return pLights->GetAppliedLight(iLight);
    }
    D3DXVECTOR4 Ambient() const { return ColourFromState(pManager->GetRenderState(D3DRS_AMBIENT)); }
};

void MaterialEffect::PrefetchStandardVariables() const
{
    // The bound variables lie apart on the heap and have usually left the cache since the last
    // frame; asked for before the map variables' work, their loads overlap with it instead of
    // queueing one after the other behind each binding's refresh.
    for (const StandardVariableBinding& binding : m_standardBindings)
    {
        // Only the kind and value members: the names behind them are not read by a refresh.
        const EffectVariable* pVariable = binding.pVariable.get();
        const char* pBytes = reinterpret_cast<const char*>(pVariable);
        // The range runs from the start of the variable to one unsigned past its matrix, so it
        // depends on the member order of EffectVariable. A wrong range would cost time but not
        // change a result, since a prefetch is only a hint.
        const char* pEnd = reinterpret_cast<const char*>(pVariable->GetMatrixAddress() + 1) + sizeof(unsigned);
        // Steps by 64 bytes, the usual cache line size. The second argument asks for the line with
        // intent to write, as the refresh stores new values there.
        for (const char* p = pBytes; p < pEnd; p += 64)
            __builtin_prefetch(p, 1);
        // The object need not start on a line boundary, so the steps can miss its last line. With
        // 100 bytes starting at byte 60 they touch bytes 60 and 124, while the end at byte 159
        // lies one line further.
        __builtin_prefetch(pEnd - 1, 1);
        if (const StandardVariableBinding::TInverseCache* pCache = binding.pInverseCache.get())
        {
            // Fetched for reading, unlike the variable: when the inputs are unchanged, the cache
            // is only compared and copied from.
            const char* pCacheBytes = reinterpret_cast<const char*>(pCache);
            for (size_t uOffset = 0; uOffset < sizeof(*pCache); uOffset += 64)
                __builtin_prefetch(pCacheBytes + uOffset);
            __builtin_prefetch(pCacheBytes + sizeof(*pCache) - 1);
        }
    }
}

// Gathers the shared inputs once, then refreshes each binding in turn. Transforms and lights are
// read at the time of the call, so changes made to them afterwards reach the effect only with the
// next refresh.
void MaterialEffect::UpdateStandardVariables(int iLight)
{
    if (m_standardBindings.empty())
        return;
    TStandardInputs inputs;
    inputs.pManager = m_pDeviceManager;
    // The effect's own device comes first and the wrapper's is the fallback; the result may still
    // be null.
    inputs.pDevice = m_pDevice ? m_pDevice : m_pDeviceManager->GetDevice();
    inputs.iLight = iLight;
    inputs.pLights = m_pDeviceManager->GetActiveLights();
    inputs.uLights = inputs.pLights ? std::min(unsigned(inputs.pLights->GetAppliedLightCount()), s_uMaxLights) : 0;
    inputs.pWorld = m_pDeviceManager->GetTransform(D3DTS_WORLD);
    inputs.pView = m_pDeviceManager->GetTransform(D3DTS_VIEW);
    inputs.pProjection = m_pDeviceManager->GetTransform(D3DTS_PROJECTION);
    for (StandardVariableBinding& binding : m_standardBindings)
    {
        // The kind is tested before the id, because the same light name can be declared as a
        // single vector or as an array and the two forms fill it differently.
        if (binding.pVariable->GetKind() == TVVectorArray)
            UpdateLightArray(binding, inputs);
        else
            UpdateStandardVariable(binding, inputs);
    }
}

// Writes one variable that is not a vector array. Products are built in D3DX's row-vector order,
// world then view then projection, and each matrix is transposed on its way into the variable.
// Inverses and light values are passed on to UpdateInverse and UpdateSingleLightVariable.
void MaterialEffect::UpdateStandardVariable(StandardVariableBinding& binding, TStandardInputs& inputs)
{
    EffectVariable& variable = *binding.pVariable;
    CDeviceManager* pManager = inputs.pManager;
    const D3DXMATRIX& W = *inputs.pWorld;
    const D3DXMATRIX& V = *inputs.pView;
    const D3DXMATRIX& P = *inputs.pProjection;
    D3DXMATRIX product, result;
    switch (binding.id)
    {
    case StdWorldViewProjectionMatrix:
        // Starts from the shared W x V, so an effect that also declares WorldViewMatrix pays for
        // that product once.
        D3DXMatrixMultiply(&product, &inputs.WorldView(), &P);
        TransposeInto(result, product);
        variable.SetMatrix(result);
        break;
    case StdViewProjectionMatrix:
        D3DXMatrixMultiply(&product, &V, &P);
        TransposeInto(result, product);
        variable.SetMatrix(result);
        break;
    case StdWorldViewMatrix:
        TransposeInto(result, inputs.WorldView());
        variable.SetMatrix(result);
        break;
    case StdWorldMatrix:
        TransposeInto(result, W);
        variable.SetMatrix(result);
        break;
    case StdInverseWorldMatrix:
    case StdInverseTransposeWorldMatrix:
    case StdInverseTransposeWorldViewMatrix:
    case StdInverseTransposeViewMatrix: UpdateInverse(binding, inputs); break;
    case StdProjectionMatrix:
        TransposeInto(result, P);
        variable.SetMatrix(result);
        break;
    case StdViewMatrix:
        TransposeInto(result, V);
        variable.SetMatrix(result);
        break;
    case StdEyePosition:
    {
        Camera* pCamera = Camera::GetCurrentCamera();
        // Without a current camera the origin is written, so the eye of an earlier camera does not
        // linger.
        const D3DXVECTOR3 eye = pCamera ? *pCamera->GetPosition() : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
        variable.SetVector(eye.x, eye.y, eye.z, 0.0f);
        break;
    }
    case StdTextureFactor:
    {
        // The first filled slot wins, in the order diffuse, projection, diffuse alpha. The last is
        // fetched without a test, as MapAlpha accepts null.
        const Map* pMap = HasMap(SlotDiffuse)      ? GetMap(SlotDiffuse)
                          : HasMap(SlotProjection) ? GetMap(SlotProjection)
                                                   : GetMap(SlotDiffuseAlpha);
        // Only the top byte is used and the colour bytes stay 0: an alpha of 128 gives 0x80000000.
        variable.SetDWORD(DWORD(MapAlpha(pMap)) << 24);
        break;
    }
    case StdNormalizationCubeMap:
    {
        CNormalizationCubeMap* pCube = CNormalizationCubeMap::GetInstance();
        // A texture that exists is bound even if HasFailed() is true, since a failed fill raises
        // the flag but keeps the texture. With no texture and an earlier failure the variable is
        // left alone and creation is not tried again.
        if (pCube->GetTexture() || !pCube->HasFailed())
        {
            // The call in which creation fails still writes its (empty) texture.
            variable.SetTexture(pCube->Acquire());
        }
        break;
    }
    case StdMaterialDiffuse:
    {
        const D3DCOLORVALUE& d = inputs.GetMaterial().Diffuse;
        variable.SetVector(d.r, d.g, d.b, d.a);
        break;
    }
    case StdEnvironmentType: variable.SetDWORD(HoldsCube(GetMap(SlotEnvironment)) ? 3 : 2); break;
    case StdSpecularType: variable.SetDWORD(HoldsCube(GetMap(SlotSpecular)) ? 3 : 2); break;
    case StdFogColor: variable.SetVector(ColourFromState(pManager->GetRenderState(D3DRS_FOGCOLOR))); break;
    case StdFogDensity:
    {
        const float d = StateFloat(pManager->GetRenderState(D3DRS_FOGDENSITY));
        variable.SetVector(d, d, d, d);
        break;
    }
    case StdFogLinearParameters:
    {
        const float fStart = StateFloat(pManager->GetRenderState(D3DRS_FOGSTART));
        const float fEnd = StateFloat(pManager->GetRenderState(D3DRS_FOGEND));
        // Laid out for the linear fog factor (y - d) * x. A start of 50 and an end of 250 give x =
        // 0.005 and y = 250, so distance 100 yields 0.75.
        variable.SetVector(1.0f / (fEnd - fStart), fEnd, 0.0f, 0.0f);
        break;
    }
    case StdFogParams:
    {
        const float fStart = StateFloat(pManager->GetRenderState(D3DRS_FOGSTART));
        const float fEnd = StateFloat(pManager->GetRenderState(D3DRS_FOGEND));
        // The fog mode is an integer enumeration and is converted by value, so D3DFOG_LINEAR (3)
        // arrives as 3.0. The density beside it is a float state and has its bits reinterpreted.
        variable.SetVector(float(pManager->GetRenderState(D3DRS_FOGVERTEXMODE)),
                           StateFloat(pManager->GetRenderState(D3DRS_FOGDENSITY)), 1.0f / (fEnd - fStart), fEnd);
        break;
    }
    // Hands over the packed colour as it is; StdAmbientColor gives the same state as four floats.
    case StdAmbient: variable.SetDWORD(pManager->GetRenderState(D3DRS_AMBIENT)); break;
    case StdAmbientColor: variable.SetVector(inputs.Ambient()); break;
    case StdTime:
    {
        const float t = float(m_timer.GetTime());
        variable.SetVector(t, t, t, t);
        break;
    }
    case StdDepthBias: variable.SetVector(StateFloat(pManager->GetRenderState(D3DRS_DEPTHBIAS)), 0.0f, 0.0f, 0.0f); break;
    case StdClipPlane:
    {
        // This default gives every point with w = 1 the distance 1, which is on the kept side, so
        // it clips nothing while plane 0 is off. Bit 0 of the enable state belongs to plane 0.
        float plane[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        if ((pManager->GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) && inputs.pDevice)
            DX_CHECK(inputs.pDevice->GetClipPlane(0, plane));
        variable.SetVector(plane[0], plane[1], plane[2], plane[3]);
        break;
    }
    // Ids without a case above end up here, including the light names when they are bound as
    // single vectors.
    default: UpdateSingleLightVariable(binding, inputs); break;
    }
}

// Refreshes the inverse names through the binding's cache, so an object whose matrices have not
// changed since the last refresh skips the inversion.
void MaterialEffect::UpdateInverse(StandardVariableBinding& binding, TStandardInputs& inputs)
{
    StandardVariableBinding::TInverseCache local;
    // A binding without a cache of its own works on the local one, whose result lasts for this
    // call only.
    StandardVariableBinding::TInverseCache& cache = binding.pInverseCache ? *binding.pInverseCache : local;
    const D3DXMATRIX& W = *inputs.pWorld;
    const D3DXMATRIX& V = *inputs.pView;
    switch (binding.id)
    {
    case StdInverseWorldMatrix:
        if (!HoldsResultOf(cache, W, nullptr))
        {
            D3DXMATRIX inverse;
            InvertInto(inverse, W);
            // The inverse is transposed like the forward matrices, and the cache holds it in that
            // final form, ready to be set.
            TransposeInto(cache.result, inverse);
        }
        break;
    case StdInverseTransposeWorldMatrix:
        // No transposition here: the variable takes matrices transposed, and the transpose of the
        // inverse transpose is the plain inverse. The two cases below rely on the same identity.
        if (!HoldsResultOf(cache, W, nullptr))
            InvertInto(cache.result, W);
        break;
    case StdInverseTransposeWorldViewMatrix:
        // Keyed on W and V and not on their product, so a match saves the multiplication along
        // with the inversion.
        if (!HoldsResultOf(cache, W, &V))
            InvertInto(cache.result, inputs.WorldView());
        break;
    case StdInverseTransposeViewMatrix:
        if (!HoldsResultOf(cache, V, nullptr))
            InvertInto(cache.result, V);
        break;
    default: return;
    }
    // Runs on a cache match too: the cache saves the inversion, not the write to the variable.
    binding.pVariable->SetMatrix(cache.result);
}

// Two sources of light meet here. Range, direction and shader parameters use the applied light at
// the caller's index; the other names use the first enabled slot of the wrapper. Where a needed
// light is missing, the variable mostly keeps its last value, but the material colours are written
// from a zero light.
void MaterialEffect::UpdateSingleLightVariable(StandardVariableBinding& binding, TStandardInputs& inputs)
{
    EffectVariable& variable = *binding.pVariable;
    switch (binding.id)
    {
    case StdLightRange:
        if (Light* pLight = inputs.IndexedLight())
        {
            const float r = pLight->GetRange();
            variable.SetVector(r, r, r, r);
        }
        return;
    case StdLightDirection:
        if (Light* pLight = inputs.IndexedLight())
        {
            const D3DVECTOR& d = pLight->GetDirection();
            variable.SetVector(d.x, d.y, d.z, 0.0f);
        }
        return;
    case StdShaderLightParameters:
        if (Light* pLight = inputs.IndexedLight())
            variable.SetVector(LightParameters(pLight));
        return;
    default: break;
    }
    // FirstLight() has to run before bFirstLight is tested below, since it is the call that sets
    // the flag.
    const D3DLIGHT9& light = inputs.FirstLight();
    const D3DMATERIAL9& m = inputs.GetMaterial();
    switch (binding.id)
    {
    case StdLightPosition:
        if (inputs.bFirstLight)
            variable.SetVector(light.Position.x, light.Position.y, light.Position.z, 0.0f);
        break;
    case StdLightRangeValues:
        if (inputs.bFirstLight)
            variable.SetVector(RangeValues(light));
        break;
    case StdLightMaterialAmbient:
    {
        // Equals material ambient times the sum of light and global ambient: 0.5 * 0.4 + 0.2 * 0.5
        // = 0.3. With no light enabled the global part remains.
        const D3DXVECTOR4 a = inputs.Ambient();
        variable.SetVector(m.Ambient.r * light.Ambient.r + a.x * m.Ambient.r,
                           m.Ambient.g * light.Ambient.g + a.y * m.Ambient.g,
                           m.Ambient.b * light.Ambient.b + a.z * m.Ambient.b, 0.0f);
        break;
    }
    case StdLightMaterialDiffuse:
        // With no light enabled this writes black, with w still 1.
        variable.SetVector(m.Diffuse.r * light.Diffuse.r, m.Diffuse.g * light.Diffuse.g, m.Diffuse.b * light.Diffuse.b,
                           1.0f);
        break;
    case StdLightMaterialSpecular:
        // The factor applies to all four components: 0.5 * 0.4 becomes 0.66. The array form in
        // UpdateLightArray has no such factor.
        variable.SetVector(3.3f * (m.Specular.r * light.Specular.r), 3.3f * (m.Specular.g * light.Specular.g),
                           3.3f * (m.Specular.b * light.Specular.b), 3.3f * (m.Specular.a * light.Specular.a));
        break;
    default: break;
    }
}

// Fills an array from the applied lights, with a length that depends on the name. Position,
// diffuse, range and direction are padded to the capacity; specular and shader parameters stop at
// the smaller of capacity and light count; range values and ambient take every light. With
// capacity 4 and 2 lights these give 4, 2 and 2 elements; with 6 lights 4, 4 and 6.
void MaterialEffect::UpdateLightArray(StandardVariableBinding& binding, TStandardInputs& inputs)
{
    // Without a light set the array keeps its last contents.
    if (!inputs.pLights)
        return;
    EffectVariable& variable = *binding.pVariable;
    const unsigned uCapacity = variable.GetArrayCapacity();
    const unsigned n = inputs.uLights;
    const unsigned uComputed = std::min(uCapacity, n);
    std::vector<D3DXVECTOR4>& scratch = binding.scratch;
    unsigned uLength = 0;
    // Elements for i below uCount from the applied lights, the rest of uLength as fill.
    auto fill = [&](unsigned uCount, unsigned uTotal, const D3DXVECTOR4& rest, auto element) {
        // The vector keeps its old elements across refreshes, so the two loops together must write
        // every index below uTotal.
        scratch.resize(uTotal);
        for (unsigned i = 0; i < uCount; ++i)
            scratch[i] = element(inputs.pLights->GetAppliedLight(int(i)));
        for (unsigned i = uCount; i < uTotal; ++i)
            scratch[i] = rest;
        uLength = uTotal;
    };
    const D3DXVECTOR4 zero(0.0f, 0.0f, 0.0f, 0.0f);
    switch (binding.id)
    {
    case StdLightPosition:
        // Unused elements lie as far out as a float allows, since zeros would place them at the
        // origin.
        fill(uComputed, uCapacity, D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0.0f),
             [](Light* p) { return LightPositionOf(p); });
        break;
    case StdLightRangeValues:
        // With no lights the array is not written at all and keeps its earlier values.
        if (n == 0)
            return;
        fill(n, n, zero, [](Light* p) { return RangeValues(*p->GetD3DLight()); });
        break;
    case StdLightMaterialAmbient:
    {
        const D3DCOLORVALUE& m = inputs.GetMaterial().Ambient;
        const D3DXVECTOR4 a = inputs.Ambient();
        fill(n, n, zero, [&](Light* p) {
            const D3DCOLORVALUE& l = p->GetD3DLight()->Ambient;
            return D3DXVECTOR4(m.r * l.r + a.x * m.r, m.g * l.g + a.y * m.g, m.b * l.b + a.z * m.b, 0.0f);
        });
        break;
    }
    case StdLightMaterialDiffuse:
    {
        const D3DCOLORVALUE& m = inputs.GetMaterial().Diffuse;
        fill(uComputed, uCapacity, zero, [&](Light* p) {
            const D3DCOLORVALUE& l = p->GetD3DLight()->Diffuse;
            return D3DXVECTOR4(m.r * l.r, m.g * l.g, m.b * l.b, 1.0f);
        });
        break;
    }
    case StdLightMaterialSpecular:
    {
        const D3DCOLORVALUE& m = inputs.GetMaterial().Specular;
        fill(uComputed, uComputed, zero, [&](Light* p) {
            const D3DCOLORVALUE& l = p->GetD3DLight()->Specular;
            return D3DXVECTOR4(m.r * l.r, m.g * l.g, m.b * l.b, m.a * l.a);
        });
        break;
    }
    case StdLightRange:
        fill(uComputed, uCapacity, zero, [](Light* p) {
            const float r = p->GetRange();
            return D3DXVECTOR4(r, r, r, 0.0f);
        });
        break;
    case StdLightDirection:
        fill(uComputed, uCapacity, zero, [](Light* p) {
            const D3DVECTOR& d = p->GetDirection();
            return D3DXVECTOR4(d.x, d.y, d.z, 0.0f);
        });
        break;
    case StdShaderLightParameters:
        fill(uComputed, uComputed, zero, [](Light* p) { return LightParameters(p); });
        break;
    default:
        // Not a light name: an array kind the effect gave it is left alone.
        return;
    }
    // Arrays of more lights than they hold are reported once; then they clip quietly.
    if (uLength > uCapacity)
    {
        // Only range values and ambient can get here, as the other lengths are bounded by the
        // capacity. With capacity 4 and 6 lights the first call passes on 6 elements and later
        // ones 4. The flag belongs to the binding, so a new binding starts again.
        if (binding.bOverflowReported)
            uLength = uCapacity;
        binding.bOverflowReported = true;
    }
    variable.SetVectorArray(scratch.data(), uLength);
}
