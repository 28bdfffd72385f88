/*
 * Animates and draws a water surface whose height is the sum of three sine waves, with an optional
 * wake mesh that follows the same waves and an optional reflection read by screen position. The
 * constructor copies the meshes into managed buffers and tabulates their coordinates. After that,
 * Update moves the phases and rewrites the vertices, RenderReflection fills the reflection target,
 * and Render refreshes the textures in the material maps and draws. Seas that share a material
 * also share its diffuse map, so a list of live seas lets a new one find the textures that were
 * loaded before another sea put its mix there.
 */
#include "Engine/Sea.h"

#include "Engine/Camera.h"
#include "Engine/ControlEffect.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/ManagedTexture.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/TextureMixer.h"

#include <d3dx9.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const double TwoPi = 6.283185307179586;
const DWORD PlainFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
// The second texture set carries the reflection coordinates. Position 12, normal 12 and the first
// set 8 bytes put it at byte 32 of a 40-byte vertex.
const DWORD ReflectiveFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;
const UINT MixedWidth = 256;
const UINT MixedHeight = 128;
// Byte offset of the second texture set in a 0x212 vertex.
const unsigned ReflectionCoordsOffset = 32;

// The seas alive now: a sea of a material whose map already holds another sea's mix takes the
// textures the material loaded from that sea.
std::vector<CSea*>& LiveSeas()
{
    // Built on first use, so it exists before the first sea registers. The pointers are not owned:
    // each sea adds itself and its destructor takes it out.
    static std::vector<CSea*> s_seas;
    return s_seas;
}

// Keeps a phase within one turn, so that its later conversion to float does not lose precision as
// the running time grows. A phase of 6.2 advanced by 0.2 becomes 6.4 - 6.283 = 0.117. fmod keeps
// the sign of its dividend, so with a negative speed 0.1 - 0.3 gives -0.2, which the next line
// lifts to 6.083.
double AdvancePhase(double dPhase, double dAdvance)
{
    dPhase = std::fmod(dPhase + dAdvance, TwoPi);
    return dPhase < 0.0 ? dPhase + TwoPi : dPhase;
}

// A NaN fails both comparisons and comes back unchanged.
float Clamp01(float f)
{
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}
} // namespace

// Width and height are chosen independently of each other, each as a power of two. A display of
// 1024x768 gives 512x512, since 1024 still belongs to the middle step, and 1280x1024 gives
// 1024x512.
void CSea::ChooseReflectionSize(UINT uDisplayWidth, UINT uDisplayHeight, UINT* puWidth, UINT* puHeight)
{
    *puWidth = uDisplayWidth < 640 ? 256 : (uDisplayWidth <= 1024 ? 512 : 1024);
    *puHeight = uDisplayHeight < 400 ? 128 : (uDisplayHeight < 600 ? 256 : 512);
}

// Leaves m_bUsable false when an input is missing or the water mesh is empty, and Update and
// Render then do nothing. The reflection comes first because its outcome decides the vertex format
// of the water, and the mixer comes before the effect so that the effect is built when the water
// map already has its final content.
CSea::CSea(IDirect3DDevice9* pDevice, GeomObject* pWater, Material* pWaterMaterial, GeomObject* pWake,
           Material* pWakeMaterial, bool bReflective, Material* pSecondMaterial)
    : m_pWater(pWater), m_pWaterMaterial(pWaterMaterial), m_pWake(pWake), m_pWakeMaterial(pWakeMaterial),
      m_bReflective(bReflective), m_pDevice(pDevice)
{
    if (!pDevice || !pWater || pWater->GetMeshCount() == 0 || !pWater->GetMesh(0) || !pWaterMaterial)
    {
        g_log.Printf("Sea: no device, water object, water mesh or water material; the sea is not drawn\n");
        // RenderReflection tests this flag and not m_bUsable, so it has to be cleared here as
        // well.
        m_bReflective = false;
        return;
    }
    LiveSeas().push_back(this);
    if (m_bReflective)
        CreateReflection();
    // Read after CreateReflection, which clears the flag when the target cannot be made. The water
    // then gets the plain format and has no second texture set to fill.
    m_dwWaterFVF = m_bReflective ? ReflectiveFVF : PlainFVF;
    m_uWaterVertexSize = D3DXGetFVFVertexSize(m_dwWaterFVF);
    if (!CopyMesh(pWater, m_dwWaterFVF, "SeaWater", &m_pWaterVertices, &m_pWaterIndices, &m_uWaterVertices,
                  &m_uWaterTriangles))
        return;
    // The waves change z and leave x and y alone, so a table of the x and y values built once
    // stays valid for the life of the buffer.
    BuildWaveTerms(m_pWaterVertices->GetData(false), m_uWaterVertices, m_uWaterVertexSize, &m_waterTerms);
    if (m_pWake && m_pWake->GetMeshCount() > 0 && m_pWake->GetMesh(0))
    {
        // The wake has two texture sets whether or not the water is reflective. WriteHeights
        // touches only z, so both sets stay as they were copied.
        m_dwWakeFVF = ReflectiveFVF;
        m_uWakeVertexSize = D3DXGetFVFVertexSize(m_dwWakeFVF);
        // A wake that cannot be copied is dropped by clearing m_pWake, which Update and Render
        // test, and the water is still drawn.
        if (!CopyMesh(m_pWake, m_dwWakeFVF, "SeaTrack", &m_pWakeVertices, &m_pWakeIndices, &m_uWakeVertices,
                      &m_uWakeTriangles))
            m_pWake = nullptr;
        else
            BuildWaveTerms(m_pWakeVertices->GetData(false), m_uWakeVertices, m_uWakeVertexSize, &m_wakeTerms);
    }
    else
        m_pWake = nullptr;
    m_bUsable = true;
    if (MaterialEffect::AreLightMapsEnabled())
        CreateMixer(pSecondMaterial);
    if (m_bReflective)
        m_pEffect = new CSeaEffect(pDevice, GetWaterMap(), m_pReflectionMap);
    else
        m_pEffect = new CDiffuseEffect(pDevice, GetWaterMap());
}

// The mixer goes before the texture it renders into, and the shared map gets its loaded textures
// back before this sea lets go of the mix. Otherwise the material would keep pointing at a texture
// that has lost its owner.
CSea::~CSea()
{
    g_log.Printf("Delete m_pTexMixer\n");
    delete m_pMixer;
    g_log.Printf("Delete m_pEnvSeaDiffuseMap\n");
    delete m_pReflectionMap;
    delete m_pEffect;
    DiffuseMap* pMap = GetWaterMap();
    // The flag is set once CreateMixer has put the mix into the map, so a sea that never mixed
    // leaves the map's textures as they are.
    if (m_bMixIntoMap && pMap)
    {
        // Another sea of this material may still mix: it takes these textures over.
        pMap->ClearTextures();
        for (IDirect3DBaseTexture9* pTexture : m_loadedTextures)
            pMap->AddTexture(pTexture);
    }
    // Matches the AddRef in CreateMixer. The object is given up through its count and not deleted.
    if (m_pMixedTexture)
        m_pMixedTexture->Release();
    std::vector<CSea*>& seas = LiveSeas();
    // A sea whose constructor returned before registering is not in the list. remove then finds
    // nothing and the erased range is empty.
    seas.erase(std::remove(seas.begin(), seas.end(), this), seas.end());
}

// Looks the map up on each call and returns null when there is no material or when the diffuse
// slot holds nothing or another kind of map. The destructor, CreateMixer and Render allow for the
// null.
DiffuseMap* CSea::GetWaterMap() const
{
    if (!m_pWaterMaterial)
        return nullptr;
    return dynamic_cast<DiffuseMap*>(m_pWaterMaterial->GetEffect().GetMap(MaterialEffect::SlotDiffuse));
}

// Copies mesh 0 of the object into new managed buffers, with the vertices converted to the
// requested format. An empty mesh is the one case that returns false. The counts are written
// before that test, so they are set, with at least one zero, even on failure.
bool CSea::CopyMesh(GeomObject* pObject, DWORD dwFVF, const char* szName,
                    std::shared_ptr<CManagedVertexBuffer>* ppVertices, std::shared_ptr<CManagedIndexBuffer>* ppIndices,
                    unsigned* puVertices, unsigned* puTriangles)
{
    const Mesh* pMesh = pObject->GetMesh(0);
    const unsigned uVertexSize = D3DXGetFVFVertexSize(dwFVF);
    *puVertices = pMesh->GetVertexCount();
    *puTriangles = pMesh->GetTriangleCount();
    if (*puVertices == 0 || *puTriangles == 0)
    {
        g_log.Printf("Sea: the mesh of \"%s\" is empty\n", pObject->GetName()->c_str());
        return false;
    }
    *ppVertices = CVertexBufferManager::GetInstance()->CreateBuffer(*puVertices * uVertexSize, dwFVF,
                                                                    D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, szName);
    *ppIndices = CIndexBufferManager::GetInstance()->CreateBuffer(3 * *puTriangles * 2, D3DFMT_INDEX16, 0,
                                                                  D3DPOOL_DEFAULT, true, szName);
    BYTE* pVertexData = (*ppVertices)->GetData(true);
    if (pVertexData)
        pMesh->CopyVertices(pVertexData, (*ppVertices)->GetSize(), dwFVF);
    // The buffer holds three 16-bit indices for each triangle, so 100 triangles take 600 bytes.
    BYTE* pIndexData = (*ppIndices)->GetData(true);
    const std::vector<WORD>& indices = pMesh->GetIndices();
    // The smaller of the two sizes is copied, so that neither the buffer nor the mesh's index list
    // is overrun if they disagree.
    if (pIndexData)
        std::memcpy(pIndexData, indices.data(), std::min<size_t>((*ppIndices)->GetSize(), indices.size() * 2));
    return true;
}

// Makes the render target and the map through which the water reads it. A failure of either device
// step ends in the same branch, which turns the reflection off and lets the constructor carry on
// with plain water.
void CSea::CreateReflection()
{
    D3DDISPLAYMODE mode = {};
    HRESULT hr = m_pDevice->GetDisplayMode(0, &mode);
    if (SUCCEEDED(hr))
    {
        ChooseReflectionSize(mode.Width, mode.Height, &m_uReflectionWidth, &m_uReflectionHeight);
        hr = m_reflectionTarget.Create(m_pDevice, true, m_uReflectionWidth, m_uReflectionHeight, true);
    }
    if (FAILED(hr))
    {
        LogDXFailure(__FILE__, __LINE__);
        m_bReflective = false;
        return;
    }
    // From here the members hold the size the target reports and no longer the one asked for.
    m_uReflectionWidth = m_reflectionTarget.GetWidth();
    m_uReflectionHeight = m_reflectionTarget.GetHeight();
    m_pReflectionMap = new DiffuseMap();
    if (IDirect3DTexture9* pTexture = m_reflectionTarget.GetTexture())
        m_pReflectionMap->AddTexture(pTexture);
    // Index 1 selects the texture set that UpdateWater fills at ReflectionCoordsOffset. Index 0
    // would read the water's own coordinates.
    m_pReflectionMap->SetTexCoordIndex(1);
}

// Returns the first format in the list that the adapter accepts as a render-target texture, with
// the 16-bit formats tried before the 32-bit ones. If R5G6B5 and X1R5G5B5 are refused and A1R5G5B5
// is accepted, that one is taken. If none is accepted, the display format is the answer.
D3DFORMAT CSea::ChooseMixedFormat() const
{
    D3DDISPLAYMODE mode = {};
    if (FAILED(m_pDevice->GetDisplayMode(0, &mode)))
        mode.Format = D3DFMT_X8R8G8B8;
    // GetDirect3D adds a reference to the interface. That is why the loop leaves with break and
    // not with return: the Release below must run.
    IDirect3D9* pD3D = nullptr;
    if (FAILED(m_pDevice->GetDirect3D(&pD3D)) || !pD3D)
        return mode.Format;
    const D3DFORMAT formats[] = {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                                 D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    D3DFORMAT chosen = mode.Format;
    for (D3DFORMAT format : formats)
        if (SUCCEEDED(pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                                              format)))
        {
            chosen = format;
            break;
        }
    pD3D->Release();
    return chosen;
}

namespace
{
// The textures a material's Diffuse map loaded: its own list, or, while another sea's mix stands
// in the map, what that sea kept.
std::vector<IDirect3DBaseTexture9*> LoadedTexturesOf(const Map* pMap, const CSea* pExcept)
{
    if (!pMap)
        return {};
    // A sea counts when its mixed texture is in pMap right now. Without this a second sea of the
    // material would take the first sea's mix for a loaded texture, mix it again, and put it back
    // into the map after the first sea is gone.
    for (const CSea* pSea : LiveSeas())
        if (pSea != pExcept && !pSea->GetLoadedTextures().empty() && pSea->GetMixedTexture() &&
            std::find(pMap->GetTextures().begin(), pMap->GetTextures().end(),
                      static_cast<IDirect3DBaseTexture9*>(pSea->GetMixedTexture()->GetTexture())) !=
                pMap->GetTextures().end())
            return pSea->GetLoadedTextures();
    return pMap->GetTextures();
}

// Looks at the first entry alone. A cube or volume texture gives null, because the cast to a 2D
// texture would be wrong for it.
IDirect3DTexture9* FirstPlainTexture(const std::vector<IDirect3DBaseTexture9*>& textures)
{
    if (textures.empty() || !textures[0] || textures[0]->GetType() != D3DRTYPE_TEXTURE)
        return nullptr;
    return static_cast<IDirect3DTexture9*>(textures[0]);
}
} // namespace

// Renders two layers into a texture of this sea's own and puts that texture into the material's
// diffuse map. m_loadedTextures keeps what the map held, both for the destructor to restore and
// for other seas to find through LoadedTexturesOf.
void CSea::CreateMixer(Material* pSecondMaterial)
{
    DiffuseMap* pMap = GetWaterMap();
    m_loadedTextures = LoadedTexturesOf(pMap, this);
    IDirect3DTexture9* pLayer0 = FirstPlainTexture(m_loadedTextures);
    if (!pLayer0)
    {
        // Nothing to mix: the map keeps what it has.
        m_loadedTextures.clear();
        return;
    }
    // Without a usable second texture the first one serves as both layers.
    IDirect3DTexture9* pLayer1 = pLayer0;
    if (pSecondMaterial)
    {
        const Map* pSecond = pSecondMaterial->GetEffect().GetMap(MaterialEffect::SlotDiffuse);
        if (IDirect3DTexture9* pTexture = FirstPlainTexture(LoadedTexturesOf(pSecond, this)))
            pLayer1 = pTexture;
    }
    m_pMixedTexture = new CManagedTexture(MixedWidth, MixedHeight, ChooseMixedFormat());
    // This reference is held until the destructor or the failure branch below releases it.
    m_pMixedTexture->AddRef();
    m_pMixer = new TextureMixer(pLayer0, pLayer1, m_pMixedTexture->GetTexture(), 1.0f, 1.0f, false);
    // Starts as a failure, so a missing texture or a refused BeginScene takes the same way out as
    // a failed Render.
    HRESULT hr = E_FAIL;
    // Direct3D refuses a BeginScene inside an open scene, so a sea constructed between BeginScene
    // and EndScene gets no mix. EndScene is called just for the scene that was opened here.
    if (m_pMixedTexture->GetTexture() && SUCCEEDED(m_pDevice->BeginScene()))
    {
        hr = m_pMixer->Render(m_pDevice);
        m_pDevice->EndScene();
    }
    // Both outcomes leave one texture in the map: the mix, or the first loaded one.
    pMap->ClearTextures();
    if (FAILED(hr))
    {
        g_log.Printf("Sea: the water texture could not be mixed; the water keeps its own\n");
        delete m_pMixer;
        m_pMixer = nullptr;
        m_pMixedTexture->Release();
        m_pMixedTexture = nullptr;
        pMap->AddTexture(pLayer0);
        // An empty list tells LoadedTexturesOf to pass over this sea, since the map now holds a
        // loaded texture again.
        m_loadedTextures.clear();
        return;
    }
    pMap->AddTexture(m_pMixedTexture->GetTexture());
    m_bMixIntoMap = true;
}

// Height at any point of the water's own space: one wave along y, one along x, and one over the
// product x * y. The terms are added in the same order as in WriteHeights and UpdateWater. Float
// addition depends on its order, so changing it here alone would make the heights differ in the
// last bits.
float CSea::WaveHeight(float x, float y) const
{
    return m_fAmplitude2 * std::sin(y * m_fFrequency2 + float(m_dPhase2)) +
           m_fAmplitude1 * std::sin(x * m_fFrequency1 + float(m_dPhase1)) +
           m_fAmplitude3 * std::sin(90.0f * x * y * m_fFrequency3 + float(m_dPhase3));
}

namespace
{
// The distinct values of one coordinate of the vertices (compared by their bits: a NaN or a
// negative zero is a value of its own) in pValues, and each vertex's place among them.
template <class Place>
void DistinctCoordinates(const BYTE* pData, unsigned uVertices, unsigned uStride, unsigned uCoordinate,
                         std::vector<float>* pValues, std::vector<Place>* pPlaces, uint32_t Place::*pPlace)
{
    // The work is done on the 32 raw bits of each float, which sort and compare consistently even
    // for a NaN. Coordinates 1, 2, 1, 3 give the values 1, 2, 3 and the places 0, 1, 0, 2.
    std::vector<uint32_t> bits(uVertices);
    for (unsigned i = 0; i < uVertices; ++i)
        std::memcpy(&bits[i], pData + size_t(i) * uStride + 4 * uCoordinate, 4);
    std::vector<uint32_t> distinct(bits);
    // Sorted as unsigned numbers, negative floats land after the positive ones. That does no harm,
    // because the order serves to remove duplicates and to make the binary search below work.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    pValues->resize(distinct.size());
    if (!distinct.empty())
        std::memcpy(pValues->data(), distinct.data(), distinct.size() * 4);
    // Each vertex's bits are known to be in the list, so lower_bound lands on the exact match and
    // the place is a valid index.
    for (unsigned i = 0; i < uVertices; ++i)
        (*pPlaces)[i].*pPlace =
            uint32_t(std::lower_bound(distinct.begin(), distinct.end(), bits[i]) - distinct.begin());
}
} // namespace

// Saves sines: a grid of 100 by 100 vertices has 10,000 points but just 100 values of x and 100 of
// y, so the first two waves need 200 sines a frame and not 20,000. The third wave depends on the
// product x * y and is still computed for each vertex.
void CSea::BuildWaveTerms(const BYTE* pData, unsigned uVertices, unsigned uStride, TWaveTerms* pTerms)
{
    *pTerms = TWaveTerms();
    // Without data the places stay empty, and the size tests in WriteHeights and UpdateWater then
    // skip the mesh.
    if (!pData)
        return;
    pTerms->places.resize(uVertices);
    DistinctCoordinates(pData, uVertices, uStride, 0, &pTerms->xValues, &pTerms->places, &TWaveTerms::TPlace::x);
    DistinctCoordinates(pData, uVertices, uStride, 1, &pTerms->yValues, &pTerms->places, &TWaveTerms::TPlace::y);
    // Sized here once, so that UpdateWaveTerms can write by index in each frame without
    // allocating.
    pTerms->xTerms.resize(pTerms->xValues.size());
    pTerms->yTerms.resize(pTerms->yValues.size());
}

// The same single-precision terms as WaveHeight, so that the heights are the same to the bit.
void CSea::UpdateWaveTerms(TWaveTerms& terms) const
{
    // Converted to float before the sum, as in WaveHeight. Adding the double phase would round
    // differently.
    const float fPhase1 = float(m_dPhase1), fPhase2 = float(m_dPhase2);
    for (size_t i = 0; i < terms.xValues.size(); ++i)
        terms.xTerms[i] = m_fAmplitude1 * std::sin(terms.xValues[i] * m_fFrequency1 + fPhase1);
    for (size_t i = 0; i < terms.yValues.size(); ++i)
        terms.yTerms[i] = m_fAmplitude2 * std::sin(terms.yValues[i] * m_fFrequency2 + fPhase2);
}

// Replaces z and reads x and y from the same vertex. terms must have been built from this buffer,
// because places[i] belongs to vertex i.
void CSea::WriteHeights(TWaveTerms& terms, BYTE* pData, unsigned uVertices, unsigned uStride) const
{
    if (!pData || terms.places.size() < uVertices)
        return;
    UpdateWaveTerms(terms);
    const float fPhase3 = float(m_dPhase3);
    for (unsigned i = 0; i < uVertices; ++i)
    {
        float* pPosition = reinterpret_cast<float*>(pData + size_t(i) * uStride);
        const TWaveTerms::TPlace place = terms.places[i];
        pPosition[2] = terms.yTerms[place.y] + terms.xTerms[place.x] +
                       m_fAmplitude3 * std::sin(90.0f * pPosition[0] * pPosition[1] * m_fFrequency3 + fPhase3);
    }
}

// Moves the phases once and then writes water and wake from the same phases, so the wake lies on
// the waves. ComputeWaveHeights agrees with the drawn surface from then until the next change of
// phases or parameters.
void CSea::Update(bool bUnderWater)
{
    if (!m_bUsable)
        return;
    // Each phase moves by frame time * speed * its own frequency. A frame time of 0.02, speed 2
    // and frequency 5 move it by 0.2, and the extra factor 0.7 would make that 0.14 for the third
    // wave.
    const double dAdvance = m_timer.GetFrameTime() * double(m_fSpeed);
    m_dPhase1 = AdvancePhase(m_dPhase1, dAdvance * double(m_fFrequency1));
    m_dPhase2 = AdvancePhase(m_dPhase2, dAdvance * double(m_fFrequency2));
    m_dPhase3 = AdvancePhase(m_dPhase3, 0.7 * dAdvance * double(m_fFrequency3));
    UpdateWater(bUnderWater);
    if (m_pWake && m_pWakeVertices)
        WriteHeights(m_wakeTerms, m_pWakeVertices->GetData(true), m_uWakeVertices, m_uWakeVertexSize);
}

// Plain water needs heights alone and goes through WriteHeights. Reflective water has its own loop
// because each vertex also gets a screen position, for which the old z must be read before the new
// one is stored.
void CSea::UpdateWater(bool bUnderWater)
{
    BYTE* pData = m_pWaterVertices->GetData(true);
    if (!pData)
        return;
    if (!m_bReflective)
    {
        WriteHeights(m_waterTerms, pData, m_uWaterVertices, m_uWaterVertexSize);
        return;
    }
    TWaveTerms& terms = m_waterTerms;
    if (terms.places.size() < m_uWaterVertices)
        return;
    UpdateWaveTerms(terms);
    const float fPhase3 = float(m_dPhase3);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    // World, view and projection are taken as they stand at this moment, so the camera of the
    // frame has to be set before Update runs.
    D3DXMATRIX m = *m_pWater->GetWorldMatrix() * *pManager->GetTransform(D3DTS_VIEW);
    m *= *pManager->GetTransform(D3DTS_PROJECTION);
    for (unsigned i = 0; i < m_uWaterVertices; ++i)
    {
        BYTE* pVertex = pData + size_t(i) * m_uWaterVertexSize;
        float* pPosition = reinterpret_cast<float*>(pVertex);
        // z0 is the height left by the previous Update, or the mesh's own at first. It is used for
        // the projection, while the new height z enters the coordinates just as a small shift of
        // v.
        const float x = pPosition[0], y = pPosition[1], z0 = pPosition[2];
        const TWaveTerms::TPlace place = terms.places[i];
        const float z = terms.yTerms[place.y] + terms.xTerms[place.x] +
                        m_fAmplitude3 * std::sin(90.0f * x * y * m_fFrequency3 + fPhase3);
        // Row vector times matrix, with the depth column left out because the texture coordinates
        // do not need it.
        const float X = x * m._11 + y * m._21 + z0 * m._31 + m._41;
        const float Y = x * m._12 + y * m._22 + z0 * m._32 + m._42;
        const float W = x * m._14 + y * m._24 + z0 * m._34 + m._44;
        // Screen position over the whole viewport: the reflection was drawn into the whole target.
        float u = 0.5f, v = 0.5f;
        // W is 0 for a point in the camera's own plane. It has no screen position and keeps the
        // centre of the texture.
        if (W != 0.0f)
        {
            // v rises towards the top of the screen, while texture rows count downwards, so the
            // picture is read upside down as a mirror image. With X/W = 0.5, Y/W = 0.5 and z = 2,
            // u is 0.75 and v is 1 - 0.25 - 0.04 = 0.71. The last term makes the image ripple with
            // the wave height.
            u = (X / W + 1.0f) * 0.5f;
            v = 1.0f - (1.0f - Y / W) * 0.5f - 0.02f * std::fabs(z);
        }
        // Vertices outside the screen take the edge of the texture. Clamping before the flip below
        // keeps the flipped value within 0 to 1 too.
        v = Clamp01(v);
        u = Clamp01(u);
        // Seen from below, the image is turned the other way up: 0.71 becomes 0.29.
        if (bUnderWater)
            v = 1.0f - v;
        pPosition[2] = z;
        float* pCoords = reinterpret_cast<float*>(pVertex + ReflectionCoordsOffset);
        pCoords[0] = u;
        pCoords[1] = v;
    }
}

// Runs the scene with the reflection target open. Each way out returns S_OK, so a frame without a
// reflection does not look like an error to the caller.
HRESULT CSea::RenderReflection(Scene* pScene, bool bMirrored)
{
    if (!m_bReflective || !m_reflectionTarget.IsValid() || !pScene)
        return S_OK;
    if (FAILED(m_reflectionTarget.BeginScene()))
    {
        // Logged the first time only, since the failure could otherwise repeat in each frame.
        if (!m_bBeginSceneFailureLogged)
            g_log.Printf("Sea: the reflection could not be drawn\n");
        m_bBeginSceneFailureLogged = true;
        return S_OK;
    }
    Camera* pCamera = pScene->GetActiveCamera() ? pScene->GetActiveCamera() : Camera::GetCurrentCamera();
    // The flag must be set before the scene's Update, which runs with this camera.
    if (pCamera)
        pCamera->SetReflected(bMirrored);
    pScene->Update();
    if (pCamera)
    {
        // The reflected state is taken back and the camera applied again, so that the mirrored
        // view does not carry over into the main picture.
        pCamera->SetReflected(false);
        pCamera->Apply(m_pDevice);
    }
    m_reflectionTarget.EndScene();
    return S_OK;
}

// Uses the vertices that Update wrote last. The textures are put into their maps first, then the
// states are set, and water and wake are drawn between one PushStates and its PopStates.
void CSea::Render()
{
    if (!m_bUsable)
        return;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    // Through the wrapper, whose cached WORLD the next object's draw compares against.
    pManager->SetTransform(D3DTS_WORLD, m_pWater->GetWorldMatrix());
    DiffuseMap* pWaterMap = GetWaterMap();
    // With a reflection, the sea's transparency goes to the reflection map and the water map keeps
    // its own alpha. SetAlpha is called when the value differs from the one last given.
    DiffuseMap* pAlphaMap = m_bReflective ? m_pReflectionMap : pWaterMap;
    if (pAlphaMap && int(m_alpha) != m_iAlphaGiven)
    {
        pAlphaMap->SetAlpha(m_alpha);
        m_iAlphaGiven = m_alpha;
    }
    // Render targets do not survive a device reset, so the texture may be a different object from
    // the one used before. The map is refilled for each draw.
    if (m_bReflective && m_pReflectionMap)
    {
        m_pReflectionMap->ClearTextures();
        if (IDirect3DTexture9* pTexture = m_reflectionTarget.GetTexture())
            m_pReflectionMap->AddTexture(pTexture);
    }
    // Another sea of the same material may have put its own mix into the shared map since this sea
    // last drew.
    if (m_pMixedTexture && pWaterMap)
    {
        pWaterMap->ClearTextures();
        if (IDirect3DTexture9* pTexture = m_pMixedTexture->GetTexture())
            pWaterMap->AddTexture(pTexture);
    }
    pManager->PushStates();
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // The surface has to be visible from below as well as from above.
    pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pManager->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    DX_CHECK(m_pDevice->SetMaterial(&m_pWaterMaterial->GetD3DMaterial()));
    // Projected coordinates end exactly at 0 and 1. With wrapping, filtering at the edge would
    // blend in the opposite side of the picture.
    for (DWORD s = 0; s < 2; ++s)
    {
        pManager->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        pManager->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    m_pEffect->ApplyPass(m_pDevice, 0);
    DrawBuffers(m_pWaterVertices, m_pWaterIndices, m_dwWaterFVF, m_uWaterVertexSize, m_uWaterVertices,
                m_uWaterTriangles);
    // The wake comes after the water so that it blends over it. Without a material of its own it
    // is drawn with what the water's pass left set.
    if (m_pWake)
    {
        pManager->SetRenderState(D3DRS_LIGHTING, FALSE);
        pManager->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFFu);
        if (m_pWakeMaterial)
            m_pWakeMaterial->ApplyPass(m_pDevice, 0);
        DrawBuffers(m_pWakeVertices, m_pWakeIndices, m_dwWakeFVF, m_uWakeVertexSize, m_uWakeVertices,
                    m_uWakeTriangles);
    }
    // An effect pass may have bound a vertex shader, and later fixed-function draws must not
    // inherit it.
    DX_CHECK(m_pDevice->SetVertexShader(nullptr));
    pManager->PopStates();
}

// Draws nothing while either Direct3D buffer is absent. A managed buffer can begin inside a larger
// one: the vertices are placed by the byte offset of the stream, which is why the base vertex is
// 0, and the indices by their start index.
void CSea::DrawBuffers(const std::shared_ptr<CManagedVertexBuffer>& pVertices,
                       const std::shared_ptr<CManagedIndexBuffer>& pIndices, DWORD dwFVF, unsigned uVertexSize,
                       unsigned uVertices, unsigned uTriangles)
{
    IDirect3DIndexBuffer9* pIndexBuffer = pIndices->GetBuffer();
    IDirect3DVertexBuffer9* pVertexBuffer = pVertices->GetBuffer();
    if (!pIndexBuffer || !pVertexBuffer)
        return;
    DX_CHECK(m_pDevice->SetIndices(pIndexBuffer));
    DX_CHECK(m_pDevice->SetStreamSource(0, pVertexBuffer, pVertices->GetOffset(), uVertexSize));
    DX_CHECK(m_pDevice->SetFVF(dwFVF));
    DX_CHECK(m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, uVertices, pIndices->GetStartIndex(),
                                             uTriangles));
}

void CSea::UpdateTextures()
{
    if (TextureMixer* pMixer = PrepareMixer())
        pMixer->Render(m_pDevice);
}

void CSea::AdvanceTextures()
{
    if (TextureMixer* pMixer = PrepareMixer())
        pMixer->Advance(m_pDevice);
}

// Shared gate of UpdateTextures and AdvanceTextures. Null means there is nothing to do: light maps
// are off, the mix failed, or its texture is absent at the moment. The target is set on each call
// because the managed texture may have been created again.
TextureMixer* CSea::PrepareMixer()
{
    if (!MaterialEffect::AreLightMapsEnabled() || !m_pMixer || !m_pMixedTexture)
        return nullptr;
    IDirect3DTexture9* pTexture = m_pMixedTexture->GetTexture();
    if (!pTexture)
        return nullptr;
    m_pMixer->SetTarget(pTexture);
    return m_pMixer;
}

// Sets z of three points from their x and y, which are in the water's own space because no world
// matrix is applied. It calls WaveHeight and not the tables, so the points need not be vertices.
void CSea::ComputeWaveHeights(D3DXVECTOR3& a, D3DXVECTOR3& b, D3DXVECTOR3& c) const
{
    a.z = WaveHeight(a.x, a.y);
    b.z = WaveHeight(b.x, b.y);
    c.z = WaveHeight(c.x, c.y);
}

// Keeps the phases. ComputeWaveHeights answers with the new values at once, while the drawn
// vertices follow at the next Update.
void CSea::SetWaveParameters(const float& fAmplitude1, const float& fFrequency1, const float& fAmplitude2,
                             const float& fFrequency2, const float& fAmplitude3, const float& fFrequency3,
                             const float& fSpeed)
{
    m_fAmplitude1 = fAmplitude1, m_fFrequency1 = fFrequency1;
    m_fAmplitude2 = fAmplitude2, m_fFrequency2 = fFrequency2;
    m_fAmplitude3 = fAmplitude3, m_fFrequency3 = fFrequency3;
    m_fSpeed = fSpeed;
}

void CSea::GetWaveParameters(float& fAmplitude1, float& fFrequency1, float& fAmplitude2, float& fFrequency2,
                             float& fAmplitude3, float& fFrequency3, float& fSpeed) const
{
    fAmplitude1 = m_fAmplitude1, fFrequency1 = m_fFrequency1;
    fAmplitude2 = m_fAmplitude2, fFrequency2 = m_fFrequency2;
    fAmplitude3 = m_fAmplitude3, fFrequency3 = m_fFrequency3;
    fSpeed = m_fSpeed;
}
