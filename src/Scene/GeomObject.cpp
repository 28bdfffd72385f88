// Construction, settings, bounds and picking of geometry objects.
#include "Engine/GeomObject.h"

#include "Engine/DeviceManager.h"
#include "Engine/GeomObjectPart.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/OcclusionCuller.h"
#include "Engine/OctreeManager.h"
#include "Engine/SoftwareMesh.h"

#include "Scene.pb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
const float s_fSecondsPerMillisecond = 0.001f;
// Normalised depth of the far point of a pick line: beyond the far plane, which for a
// perspective projection puts it behind the camera.
const float s_fPickDepth = 2.0f;
}

// The CObjectInformation base lists the object with the overlay.
GeomObject::GeomObject(const std::string& strName) : Object(strName)
{
    UpdateLocalBounds();
}

GeomObject::GeomObject(const ScenePack::GeomObject& message, Scene* pScene) : Object(message.object())
{
    LoadMeshFrames(message, pScene);
    UpdateLocalBounds();
}

// Each new mesh is given this object as owner and its position in the list as index: the size is
// read before push_back, so the first mesh gets 0. The reference taken here is given back in the
// destructor.
GeomObject::GeomObject(const GeomObject& source, const std::string& strName, bool bCloneMeshes)
    : Object(source, strName)
{
    CopySettings(source);
    for (Mesh* pSourceMesh : source.m_meshes)
    {
        Mesh* pMesh = bCloneMeshes ? pSourceMesh->Clone() : new Mesh(*pSourceMesh);
        pMesh->SetOwner(this, unsigned(m_meshes.size()));
        pMesh->AddRef();
        m_meshes.push_back(pMesh);
    }
    UpdateLocalBounds();
}

GeomObject::~GeomObject()
{
    ForgetRenderingObject(this);
    // Deleted without leaving its scene first: the octree and the occluders must not reach it.
    if (m_pOctree)
        m_pOctree->ForgetObject(this);
    // The culler is reached through the first mesh, so this has to happen before the meshes are
    // released.
    if (!m_meshes.empty() && m_meshes.front()->GetOcclusionCuller())
        m_meshes.front()->GetOcclusionCuller()->RemoveObject(this);
    for (Mesh* pMesh : m_meshes)
        pMesh->Release();
    for (TMeshFrame& frame : m_meshFrames)
        for (SoftwareMesh* pSnapshot : frame.meshes)
            pSnapshot->Release();
}

// The first frame's meshes are the parts; with several frames each frame is also kept as
// snapshots, and the parts are not reordered so that the snapshots' vertex order still fits.
void GeomObject::LoadMeshFrames(const ScenePack::GeomObject& message, Scene* pScene)
{
    // Without frames the object simply has no meshes, and its local bounds stay the inverted box
    // that GetLocalBoundsMin and GetLocalBoundsMax start from.
    const int iFrames = message.meshframe_size();
    if (iFrames == 0)
        return;
    const ScenePack::MeshFrame& first = message.meshframe(0);
    for (int i = 0; i < first.mesh_size(); ++i)
    {
        Mesh* pMesh = new Mesh(first.mesh(i), pScene, this, unsigned(i), iFrames == 1);
        pMesh->AddRef();
        m_meshes.push_back(pMesh);
    }
    if (iFrames == 1)
        return;
    // Starts again at the first frame, which therefore exists twice: as the parts and as the first
    // snapshot.
    for (const ScenePack::MeshFrame& frame : message.meshframe())
    {
        // Frame times arrive in milliseconds and are kept in seconds, so 1500 becomes 1.5.
        TMeshFrame snapshots{float(frame.time()) * s_fSecondsPerMillisecond, {}};
        for (const ScenePack::Mesh& mesh : frame.mesh())
        {
            SoftwareMesh* pSnapshot = new SoftwareMesh(mesh);
            pSnapshot->AddRef();
            snapshots.meshes.push_back(pSnapshot);
        }
        m_meshFrames.push_back(std::move(snapshots));
    }
    FillFrameTimes();
}

// Everything but the parts, the queue parts and the snapshots, which belong to one object each.
void GeomObject::CopySettings(const GeomObject& source)
{
    // The light pointers are copied, so a light that goes away has to be forgotten by the copy as
    // well as by the source.
    m_excludedLights = source.m_excludedLights;
    m_bExcludeLights = source.m_bExcludeLights;
    m_bVisible = source.m_bVisible;
    m_bAmbientOverride = source.m_bAmbientOverride;
    m_dwAmbient = source.m_dwAmbient;
    m_bDepthBiasOverride = source.m_bDepthBiasOverride;
    m_fDepthBias = source.m_fDepthBias;
    m_bSrcBlendOverride = source.m_bSrcBlendOverride;
    m_srcBlend = source.m_srcBlend;
    m_bDestBlendOverride = source.m_bDestBlendOverride;
    m_destBlend = source.m_destBlend;
    m_bFogColourOverride = source.m_bFogColourOverride;
    m_dwFogColour = source.m_dwFogColour;
    m_bAlphaTestOverride = source.m_bAlphaTestOverride;
    m_dwAlphaTest = source.m_dwAlphaTest;
    m_bAlphaBlendOverride = source.m_bAlphaBlendOverride;
    m_bAlphaBlend = source.m_bAlphaBlend;
    m_bFogEnableOverride = source.m_bFogEnableOverride;
    m_bFogEnable = source.m_bFogEnable;
    m_dwZWrite = source.m_dwZWrite;
    m_bFogDensityOverride = source.m_bFogDensityOverride;
    m_fFogDensity = source.m_fFogDensity;
    m_iDebugInfoFlags = source.m_iDebugInfoFlags;
    m_bOcclusionTest = source.m_bOcclusionTest;
    m_pOctree = source.m_pOctree;
    m_bCulled = source.m_bCulled;
    m_bLightRangeCulling = source.m_bLightRangeCulling;
    m_extraStates = source.m_extraStates;
    SetEnabled(source.IsEnabled());
}

// The first mesh's material alone decides; GetPart instead asks the mesh it is making the part
// for.
bool GeomObject::HasTransparency()
{
    if (m_meshes.empty() || !m_meshes.front()->GetMaterial())
        return false;
    return m_meshes.front()->GetMaterial()->HasAlphaMap();
}

void GeomObject::MakeDynamic()
{
    if (m_pOctree)
        m_pOctree->RemoveObject(this);
    Object::MakeDynamic();
}

unsigned GeomObject::GetVertexCount()
{
    unsigned uCount = 0;
    for (const Mesh* pMesh : m_meshes)
        uCount += pMesh->GetVertexCount();
    return uCount;
}

unsigned GeomObject::GetTriangleCount()
{
    unsigned uCount = 0;
    for (const Mesh* pMesh : m_meshes)
        uCount += pMesh->GetTriangleCount();
    return uCount;
}

// Casts a ray from the camera through viewport pixel x, y, using the view and projection currently
// set in the device manager. Stops at the first mesh in list order that is hit, whereas
// IntersectRay compares them all. pDistance may be null and is left alone when nothing is hit.
bool GeomObject::Pick(int x, int y, float* pDistance)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    D3DVIEWPORT9 viewport = {};
    if (!pManager->GetDevice() || FAILED(pManager->GetDevice()->GetViewport(&viewport)) || viewport.Width == 0 ||
        viewport.Height == 0)
        return false;
    const D3DXMATRIX& view = *pManager->GetTransform(D3DTS_VIEW);
    D3DXMATRIX viewProjection, inverse, inverseView;
    D3DXMatrixMultiply(&viewProjection, &view, pManager->GetTransform(D3DTS_PROJECTION));
    if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection) || !D3DXMatrixInverse(&inverseView, nullptr, &view))
        return false;
    // Maps pixels to the -1 to 1 range with y pointing up: in an 800 by 600 viewport, pixel 400,
    // 300 becomes 0, 0 and pixel 0, 0 becomes -1, 1.
    const D3DXVECTOR3 screen(float(x) / float(viewport.Width) * 2.0f - 1.0f,
                             1.0f - float(y) / float(viewport.Height) * 2.0f, s_fPickDepth);
    const D3DXVECTOR3 zero(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 farPoint, origin;
    D3DXVec3TransformCoord(&farPoint, &screen, &inverse);
    // The inverse view matrix carries the zero point to the camera's position in the world.
    D3DXVec3TransformCoord(&origin, &zero, &inverseView);
    // Points away from the scene under a perspective projection: with near 1 and far 100, depth 2
    // unprojects to about 1.02 units behind the camera. That is why the meshes are picked along
    // -towardsFar, and why that ray still passes through the chosen pixel.
    const D3DXVECTOR3 towardsFar = farPoint - origin;
    for (Mesh* pMesh : m_meshes)
    {
        if (pMesh->GetVisibilityTest() && !pMesh->IsInFrustum(false))
            continue;
        D3DXVECTOR3 hit;
        unsigned uTriangle = 0;
        if (!pMesh->Pick(&hit, &uTriangle, origin, -towardsFar, *GetWorldMatrix()))
            continue;
        const D3DXVECTOR3 fromOrigin = hit - origin;
        if (pDistance)
        {
            *pDistance = D3DXVec3Length(&fromOrigin);
            // A hit on the same side as the point behind the camera gets a negative distance; one
            // in front of the camera stays positive.
            if (D3DXVec3Dot(&fromOrigin, &towardsFar) >= 0.0f)
                *pDistance = -*pDistance;
        }
        return true;
    }
    return false;
}

// Parts are made on first request and must be asked for in ascending order, since a new one can
// only go at the end of m_parts. With three meshes and one part made, indices 0 and 1 succeed,
// while 2 is logged and returns null.
std::shared_ptr<RenderQueueObjectPart> GeomObject::GetPart(int iIndex)
{
    if (iIndex < 0 || iIndex >= GetMeshCount() || size_t(iIndex) > m_parts.size())
    {
        g_log.Printf("GeomObject %s: part %d asked for, %d parts and %u made so far\n", Object::GetName().c_str(),
                     iIndex, GetMeshCount(), unsigned(m_parts.size()));
        return nullptr;
    }
    // The part receives a plain pointer to this object, and the mesh's transparency as it is at
    // this moment.
    if (size_t(iIndex) == m_parts.size())
        m_parts.push_back(std::make_shared<GeomObjectPart>(this, iIndex, m_meshes[size_t(iIndex)]->IsTransparent()));
    return m_parts[size_t(iIndex)];
}

void GeomObject::SetVisible(bool bVisible, bool bRecursive)
{
    m_bVisible = bVisible;
    if (!bRecursive)
        return;
    // The type check is what makes the cast valid. The walk goes down through geometry children
    // alone, so geometry below a child of another kind is not reached.
    for (int i = 0; i < GetChildCount(); ++i)
        if (GetChild(i)->GetTypeId() == KindGeometry)
            static_cast<GeomObject*>(GetChild(i))->SetVisible(bVisible, true);
}

// The flag is separate from the value, so a colour of 0 is still a real override and can be told
// apart from none.
void GeomObject::SetAmbientOverride(D3DCOLOR colour)
{
    m_bAmbientOverride = true;
    m_dwAmbient = colour;
}

void GeomObject::SetAlphaTestOverride(DWORD dwValue)
{
    m_bAlphaTestOverride = true;
    m_dwAlphaTest = dwValue;
}

// Passing false does not withdraw the override: the flag is set either way, and blending is then
// overridden to off. SetFogEnableOverride works the same way.
void GeomObject::SetAlphaBlendOverride(bool bEnable)
{
    m_bAlphaBlendOverride = true;
    m_bAlphaBlend = bEnable;
}

void GeomObject::SetFogEnableOverride(bool bEnable)
{
    m_bFogEnableOverride = true;
    m_bFogEnable = bEnable;
}

void GeomObject::SetDepthBias(float fBias)
{
    m_bDepthBiasOverride = true;
    m_fDepthBias = fBias;
}

void GeomObject::SetFogDensity(float fDensity)
{
    m_bFogDensityOverride = true;
    m_fFogDensity = fDensity;
}

void GeomObject::SetSrcBlendOne()
{
    m_bSrcBlendOverride = true;
    m_srcBlend = D3DBLEND_ONE;
}

void GeomObject::SetDestBlendOne()
{
    m_bDestBlendOverride = true;
    m_destBlend = D3DBLEND_ONE;
}

void GeomObject::SetBlackFogColor()
{
    m_bFogColourOverride = true;
    m_dwFogColour = 0;
}

// The list holds plain pointers, takes no reference and does not filter duplicates.
// ForgetExcludedLight must be called before a listed light is destroyed, or its pointer stays
// behind.
void GeomObject::SetExcludeLights(Light* pLight)
{
    m_bExcludeLights = true;
    m_excludedLights.push_back(pLight);
}

void GeomObject::ForgetExcludedLight(const Light* pLight)
{
    // Removes every entry for the light, including repeated ones. m_bExcludeLights stays set even
    // if the list becomes empty.
    m_excludedLights.erase(std::remove(m_excludedLights.begin(), m_excludedLights.end(), pLight),
                           m_excludedLights.end());
}

void GeomObject::SetCullMode(DWORD dwCullMode)
{
    for (Mesh* pMesh : m_meshes)
        pMesh->SetCullMode(dwCullMode);
}

// Takes a reference of its own, so the caller keeps the one it had. Adding the same mesh twice
// gives two entries with a reference each, and RemoveMesh takes back one of them per call.
void GeomObject::AddMesh(Mesh* pMesh)
{
    if (!pMesh)
        return;
    pMesh->AddRef();
    m_meshes.push_back(pMesh);
    UpdateLocalBounds();
}

Mesh* GeomObject::GetMesh(int iIndex) const
{
    if (iIndex < 0 || iIndex >= GetMeshCount())
        return nullptr;
    return m_meshes[size_t(iIndex)];
}

void GeomObject::RemoveMesh(Mesh* pMesh)
{
    auto it = std::find(m_meshes.begin(), m_meshes.end(), pMesh);
    if (it == m_meshes.end())
        return;
    // Erased before the release, so the list never holds a mesh that this call may have destroyed.
    // Meshes behind it move down one index.
    m_meshes.erase(it);
    pMesh->Release();
}

// A null pOld matches the meshes that have no material, and a null pNew leaves the matching meshes
// without one and not transparent.
void GeomObject::ReplaceMaterial(Material* pNew, Material* pOld)
{
    for (Mesh* pMesh : m_meshes)
    {
        if (pMesh->GetMaterial() != pOld)
            continue;
        pMesh->SetMaterial(pNew);
        // Transparency and the cached technique were settled under the old material, so both are
        // refreshed along with it.
        pMesh->SetTransparent(pNew && pNew->HasAlphaMap());
        pMesh->ClearCachedTechnique();
    }
}

void GeomObject::SetDumpInfo(bool bDump)
{
    for (Mesh* pMesh : m_meshes)
        pMesh->SetDumpInfo(bDump);
}

// The value is written into the material itself, so every mesh using the same material is
// affected, including those of other objects.
void GeomObject::SetAlphaRef(DWORD dwAlphaRef)
{
    for (Mesh* pMesh : m_meshes)
        if (pMesh->GetMaterial())
            pMesh->GetMaterial()->SetAlphaRef(dwAlphaRef);
}

void GeomObject::SetMapFrameRate(unsigned uFrameRate, int iSlot)
{
    // Checked before the cast to ESlot below, so GetMap is not handed a slot outside its range.
    // Meshes without a material, or without a map in that slot, are skipped silently.
    if (iSlot < 0 || iSlot >= MaterialEffect::SlotCount)
    {
        g_log.Printf("GeomObject %s: no map slot %d for a frame rate\n", Object::GetName().c_str(), iSlot);
        return;
    }
    for (Mesh* pMesh : m_meshes)
        if (Material* pMaterial = pMesh->GetMaterial())
            if (Map* pMap = pMaterial->GetEffect().GetMap(MaterialEffect::ESlot(iSlot)))
                pMap->SetFrameRate(float(uFrameRate));
}

void GeomObject::BuildBoxTrees()
{
    for (Mesh* pMesh : m_meshes)
        pMesh->BuildBoxTree();
}

// The identity matrix keeps the corners in the object's own space. Starting from FLT_MAX lets the
// first mesh set every component: minimum corners 0, 0, 0 and -1, 2, 0 combine to -1, 0, 0.
// Without meshes FLT_MAX is returned, and GetLocalBoundsMax returns -FLT_MAX, which makes an
// inverted box.
D3DXVECTOR3 GeomObject::GetLocalBoundsMin() const
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXVECTOR3 result(FLT_MAX, FLT_MAX, FLT_MAX), corner;
    for (const Mesh* pMesh : m_meshes)
    {
        pMesh->GetBoundsMin(&corner, identity);
        D3DXVec3Minimize(&result, &result, &corner);
    }
    return result;
}

D3DXVECTOR3 GeomObject::GetLocalBoundsMax() const
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXVECTOR3 result(-FLT_MAX, -FLT_MAX, -FLT_MAX), corner;
    for (const Mesh* pMesh : m_meshes)
    {
        pMesh->GetBoundsMax(&corner, identity);
        D3DXVec3Maximize(&result, &result, &corner);
    }
    return result;
}

// Stores the bounds as they are now. The constructors and AddMesh call it; after any other change
// to the meshes' extents the stored corners stay old until it is called again.
void GeomObject::UpdateLocalBounds()
{
    m_localMin = GetLocalBoundsMin();
    m_localMax = GetLocalBoundsMax();
}

// Resets *pOut before gathering, so its earlier content does not matter. If no mesh is found, it
// keeps FLT_MAX in each component.
void GeomObject::GetBoundsMin(D3DXVECTOR3* pOut, bool bRecursive)
{
    *pOut = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    GatherBounds(pOut, bRecursive, false);
}

void GeomObject::GetBoundsMax(D3DXVECTOR3* pOut, bool bRecursive)
{
    *pOut = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    GatherBounds(pOut, bRecursive, true);
}

// Widens *pOut by the world corners of this object's meshes and, with bRecursive, those of its
// geometry subtree.
void GeomObject::GatherBounds(D3DXVECTOR3* pOut, bool bRecursive, bool bMax)
{
    D3DXVECTOR3 corner;
    for (const Mesh* pMesh : m_meshes)
    {
        if (bMax)
        {
            pMesh->GetBoundsMax(&corner, *GetWorldMatrix());
            D3DXVec3Maximize(pOut, pOut, &corner);
        }
        else
        {
            pMesh->GetBoundsMin(&corner, *GetWorldMatrix());
            D3DXVec3Minimize(pOut, pOut, &corner);
        }
    }
    if (!bRecursive)
        return;
    // The children widen the same *pOut; calling GetBoundsMin or GetBoundsMax here would reset it
    // and lose what has been gathered.
    for (int i = 0; i < GetChildCount(); ++i)
        if (GetChild(i)->GetTypeId() == KindGeometry)
            static_cast<GeomObject*>(GetChild(i))->GatherBounds(pOut, true, bMax);
}

// Returns the hit nearest to the origin over all meshes. The distance is measured between points,
// so the comparison does not depend on the length of direction. *pHit is written only when a mesh
// is hit.
bool GeomObject::IntersectRay(D3DXVECTOR3* pHit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction)
{
    bool bHit = false;
    float fNearest = 0.0f;
    for (Mesh* pMesh : m_meshes)
    {
        D3DXVECTOR3 hit;
        unsigned uTriangle = 0;
        if (!pMesh->Pick(&hit, &uTriangle, origin, direction, *GetWorldMatrix()))
            continue;
        const D3DXVECTOR3 d = hit - origin;
        const float fDistance = std::sqrt(D3DXVec3Dot(&d, &d));
        // On a tie the earlier mesh wins: hits at distances 5, 3 and 3 give the second one.
        if (bHit && !(fDistance < fNearest))
            continue;
        bHit = true;
        fNearest = fDistance;
        *pHit = hit;
    }
    return bHit;
}

bool GeomObject::CheckMeshVisibility(bool bRecompute)
{
    CDeviceManager::GetInstance()->SetTransform(D3DTS_WORLD, GetWorldMatrix());
    bool bVisible = false;
    // IsInFrustum stands on the left of the || so that it runs for every mesh. The other way
    // round, the first visible mesh would end the testing and the rest would not be updated when
    // bRecompute is set.
    for (Mesh* pMesh : m_meshes)
        bVisible = pMesh->IsInFrustum(bRecompute) || bVisible;
    return bVisible;
}

void GeomObject::SetSkinned(bool bSkinned)
{
    for (Mesh* pMesh : m_meshes)
        pMesh->SetSkinned(bSkinned);
}

// An object without meshes counts as skinned, because all_of is true for an empty range.
bool GeomObject::IsSkinned() const
{
    return std::all_of(m_meshes.begin(), m_meshes.end(), [](const Mesh* pMesh) { return pMesh->IsSkinned(); });
}

// Sorts the triangles within each mesh separately; the order of the meshes themselves does not
// change.
void GeomObject::SortTriangles(const D3DXVECTOR3& viewPoint, bool bFarthestFirst)
{
    for (Mesh* pMesh : m_meshes)
        pMesh->SortTriangles(viewPoint, *GetWorldMatrix(), bFarthestFirst);
}
