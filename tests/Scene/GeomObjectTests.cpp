// Geometry objects on the recording device: pack construction, render-queue parts, drawing with
// overrides and lights, visibility.
#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/Effect.h"
#include "Engine/GeomObject.h"
#include "Engine/GeomObjectPart.h"
#include "Engine/Light.h"
#include "Engine/LightSet.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/SoftwareMesh.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/MeshTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Position and normal take 12 bytes each and the two texture coordinate sets 8 bytes each, 40
// bytes a vertex. MakeObject sizes its zeroed vertex data by that number.
const DWORD FVF212 = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;

// Ties the process-wide device manager to a recording device for the length of one test. SetUp
// hands the device over after the members are built, and TearDown takes it back before they are
// destroyed, so the manager never keeps a device from a finished test.
class GeomObjectTest : public ::testing::Test
{
protected:
    GeomObjectTest()
    {
        // Registers the one-pass effects "LitOmniPass" and "LitDefault". GiveTechnique builds the
        // same names from the technique, so a new technique must be added here before a test can
        // ask for it.
        for (const char* szTechnique : {"OmniPass", "Default"})
            m_effects.Add(std::string("Lit") + szTechnique, {}, OnePassTechnique(szTechnique));
    }
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override
    {
        // The light set a test applied was a local of its body and is gone by the time TearDown
        // runs, so the manager must let go of it first. Device objects are then released while the
        // device is still set.
        m_pManager->SetActiveLights(nullptr);
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    // An object of iMeshes unit grids drawn without material passes and without the frustum
    // test, unless a test asks for them.
    std::unique_ptr<GeomObject> MakeObject(const std::string& strName, int iMeshes, DWORD dwFVF = 0)
    {
        // The meshes get the object's address as their owner, so the object is created first and
        // lives on the heap, where returning the pointer does not move it.
        std::unique_ptr<GeomObject> pObject(new GeomObject(strName));
        ScenePack::Mesh message = MakeGridMessage(MakeGrid(1));
        if (dwFVF)
        {
            // Four vertices of 40 bytes, which fits FVF212; a format with another vertex size
            // needs another number here. The positions are all zero, so this variant serves tests
            // that look at buffers and groups rather than at shapes.
            std::vector<BYTE> vertices(4 * 40, 0);
            message = MakeMeshMessage(dwFVF, ToBytes(vertices), 4, {0, 1, 2});
        }
        for (int i = 0; i < iMeshes; ++i)
        {
            // The index passed in equals the place the mesh will have in the object. The pointer
            // is not released here: AddMesh hands it to the object.
            Mesh* pMesh = new Mesh(message, nullptr, pObject.get(), unsigned(i), false);
            pMesh->SetUseMaterial(false);
            pMesh->SetVisibilityTest(false);
            pObject->AddMesh(pMesh);
        }
        return pObject;
    }

    CRecordingDevice m_device;
    // After the device: its effects hold shaders the device made.
    CMaterialEffectScope m_effects;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
};

// Builds a pack message of iFrames frames with two meshes each. The second mesh shifts by one unit
// a frame, so its vertex 3 lies at x = 3, 4, 5 and tells the snapshots apart. Times are written as
// 0, 500, 1000 and come back from the object as 0, 0.5, 1. Zero frames give an object with a name
// and no meshes.
ScenePack::GeomObject PackObject(int iFrames)
{
    ScenePack::GeomObject message;
    message.mutable_object()->set_name("Hull");
    for (int f = 0; f < iFrames; ++f)
    {
        ScenePack::MeshFrame* pFrame = message.add_meshframe();
        pFrame->set_time(500 * f);
        *pFrame->add_mesh() = MakeGridMessage(MakeGrid(3));
        *pFrame->add_mesh() = MakeGridMessage(MakeGrid(1, 0.0f, 0.0f, 3.0f + float(f), -2.0f));
    }
    return message;
}

// A technique that draws one pass per light, or one that draws them all at once.
void GiveTechnique(Material* pMaterial, const char* szTechnique)
{
    // The filter has to match a name the fixture registered, prefix included.
    pMaterial->SetEffectFilter(std::string("Lit") + szTechnique);
}

// All three colours are full white, so the lights of a test differ only in name, type and range.
ScenePack::Light LightMessage(const std::string& strName, ScenePack::Light::Type type, float fRange)
{
    ScenePack::Light message;
    message.mutable_object()->set_name(strName);
    message.set_type(type);
    for (ScenePack::Color* pColour : {message.mutable_diffuse(), message.mutable_specular(), message.mutable_ambient()})
    {
        pColour->set_r(1.0f);
        pColour->set_g(1.0f);
        pColour->set_b(1.0f);
        pColour->set_a(1.0f);
    }
    message.set_range(fRange);
    return message;
}
}

// Runs through the three shapes a pack object can have: no frames leave it empty, one frame gives
// meshes without snapshots, and several frames give the first frame's meshes plus one snapshot for
// each frame, the first included.
TEST_F(GeomObjectTest, PackObjectTakesTheFirstFramesMeshesAndSnapshotsOfEveryFrame)
{
    const TGrid grid = MakeGrid(3);
    for (int iFrames : {0, 1, 3})
    {
        GeomObject object(PackObject(iFrames), nullptr);
        EXPECT_EQ("Hull", object.Object::GetName());
        ASSERT_EQ(iFrames ? 2 : 0, object.GetMeshCount()) << iFrames;
        for (int i = 0; i < object.GetMeshCount(); ++i)
        {
            EXPECT_EQ(&object, object.GetMesh(i)->GetOwner());
            EXPECT_EQ(unsigned(i), object.GetMesh(i)->GetMeshIndex());
            EXPECT_EQ(1, object.GetMesh(i)->GetRefCount());
        }
        D3DXVECTOR3 worldMin;
        object.GetBoundsMin(&worldMin, true);
        if (iFrames == 0)
        {
            // With nothing to measure the bounds stay inverted, minimum above maximum, and the
            // world bounds keep that too instead of passing the values through the matrix. Code
            // that reads bounds must expect this from an empty object.
            EXPECT_EQ(FLT_MAX, object.GetStoredLocalBoundsMin().x);
            EXPECT_EQ(-FLT_MAX, object.GetStoredLocalBoundsMax().z);
            EXPECT_EQ(FLT_MAX, worldMin.y);
            continue;
        }
        // Only a single frame's meshes are reordered: snapshots must fit the vertex order.
        const bool bReordered = std::memcmp(object.GetMesh(0)->GetVertices().data(), grid.vertices.data(),
                                            grid.vertices.size() * sizeof(TVertex112)) != 0;
        EXPECT_EQ(iFrames == 1, bReordered);
        EXPECT_EQ(D3DXVECTOR3(-1, -1, -2), object.GetStoredLocalBoundsMin());
        // The bounds come from the first frame alone: with three frames the last snapshot reaches
        // x = 5, yet the maximum stays at 3.
        EXPECT_EQ(D3DXVECTOR3(3, 3, 0.5f), object.GetStoredLocalBoundsMax());
        EXPECT_EQ(iFrames == 1 ? 0 : iFrames, object.GetMeshFrameCount());
        for (int f = 0; f < object.GetMeshFrameCount(); ++f)
        {
            EXPECT_FLOAT_EQ(0.5f * float(f), object.GetMeshFrame(f).fTime);
            ASSERT_EQ(2u, object.GetMeshFrame(f).meshes.size());
            EXPECT_EQ(4u, object.GetMeshFrame(f).meshes[1]->GetVertexCount());
            // For f = 2 the expected x is 5, which shows that each snapshot holds its own frame's
            // vertices and not a repeat of the first.
            EXPECT_FLOAT_EQ(3.0f + float(f) - 0.0f, object.GetMeshFrame(f).meshes[1]->GetVertices()[3].position.x);
        }
    }
}

// The first test of this program to prepare opaque parts: the buffers it shows are new to the
// process's ordinals.
TEST_F(GeomObjectTest, OpaquePartsGroupByTheirVertexBuffer)
{
    std::unique_ptr<GeomObject> pFirst = MakeObject("First", 1), pSecond = MakeObject("Second", 2);
    std::unique_ptr<GeomObject> pOther = MakeObject("Other", 1, FVF212);
    // The group checks below rest on both grid objects sharing one pool, so the test stops here if
    // they do not.
    ASSERT_EQ(pFirst->GetMesh(0)->GetVertexBuffer()->GetPool(), pSecond->GetMesh(1)->GetVertexBuffer()->GetPool());
    // The part with the other vertex format stands second, between parts of the shared pool. The
    // later two must therefore find the number given to the first again, not just take the latest
    // one.
    std::vector<std::shared_ptr<RenderQueueObjectPart>> parts = {pFirst->GetPart(0), pOther->GetPart(0),
                                                                 pSecond->GetPart(0), pSecond->GetPart(1)};
    for (const auto& pPart : parts)
    {
        // Until Prepare runs, a part reports the plain opaque base. Prepare replaces it with the
        // base plus a number that belongs to the vertex buffer.
        EXPECT_EQ(GeomObjectPart::OpaqueGroup, pPart->GetGroup());
        pPart->Prepare();
    }
    EXPECT_GE(parts[0]->GetGroup(), GeomObjectPart::OpaqueGroup);
    EXPECT_EQ(parts[0]->GetGroup() + 1, parts[1]->GetGroup());
    EXPECT_EQ(parts[0]->GetGroup(), parts[2]->GetGroup());
    EXPECT_EQ(parts[0]->GetGroup(), parts[3]->GetGroup());
    // A group once given stays, whatever the buffer does later.
    const int iGroup = parts[1]->GetGroup();
    m_pManager->ReleaseDeviceObjects();
    parts[1]->Prepare();
    EXPECT_EQ(iGroup, parts[1]->GetGroup());
}

// GetPart creates parts on demand, and only the next one in line: index 1 yields null until index
// 0 has been asked for. After that the same pointer comes back each time, because the object keeps
// a reference. Callers have to ask in ascending order.
TEST_F(GeomObjectTest, PartsAreMadeInIndexOrderAndKeptByTheObject)
{
    std::unique_ptr<GeomObject> pObject = MakeObject("Hull", 2);
    EXPECT_EQ(2, pObject->GetPartCount());
    EXPECT_EQ(nullptr, pObject->GetPart(1)) << "beyond the next part to make";
    const std::shared_ptr<RenderQueueObjectPart> pPart = pObject->GetPart(0);
    ASSERT_NE(nullptr, pPart);
    EXPECT_EQ(pPart, pObject->GetPart(0));
    EXPECT_EQ(2, pPart.use_count()) << "the object's and this one";
    EXPECT_NE(nullptr, pObject->GetPart(1));
    EXPECT_EQ(nullptr, pObject->GetPart(2));
    EXPECT_EQ(nullptr, pObject->GetPart(-1));
    // The part made for index i stands for mesh i, which is what lets the two be used side by
    // side.
    EXPECT_EQ(pObject->GetMesh(1), static_cast<GeomObjectPart&>(*pObject->GetPart(1)).GetMesh());
}

TEST_F(GeomObjectTest, KeysAreCameraDistancesInPartOrder)
{
    std::unique_ptr<GeomObject> pObject = MakeObject("Hull", 4);
    pObject->GetMesh(2)->SetTransparent(true);
    pObject->GetMesh(3)->SetTransparent(true);
    D3DXMatrixTranslation(pObject->GetWorldMatrix(), 6.0f, 8.0f, 0.0f);
    std::vector<std::shared_ptr<RenderQueueObjectPart>> parts;
    for (int i = 0; i < 4; ++i)
        parts.push_back(pObject->GetPart(i));

    // Before any camera was applied every part measures from its own place.
    ASSERT_EQ(nullptr, Camera::GetCurrentCamera());
    parts[0]->Prepare();
    EXPECT_EQ(0.0f, parts[0]->GetKey());
    parts[1]->Prepare();
    // The distance is zero here, which leaves just the step for index 1.
    EXPECT_FLOAT_EQ(0.0001f, parts[1]->GetKey());

    Camera camera("Eye");
    camera.Apply(&m_device);
    const struct
    {
        int iPart;
        float fKey;
        // Zero means the group is not compared: an opaque group depends on the number its vertex
        // buffer was given, which is not fixed in advance.
        int iGroup;
    } cases[] = {{1, 10.0001f, 0}, {2, -10.0002f, GeomObjectPart::TransparentGroup},
                 {3, -10.0003f, GeomObjectPart::TransparentGroup}};
    for (const auto& c : cases)
    {
        parts[size_t(c.iPart)]->Prepare();
        EXPECT_FLOAT_EQ(c.fKey, parts[size_t(c.iPart)]->GetKey()) << c.iPart;
        if (c.iGroup)
        {
            EXPECT_EQ(c.iGroup, parts[size_t(c.iPart)]->GetGroup()) << c.iPart;
        }
    }
    // The opaque twin of part 3.
    static_cast<GeomObjectPart&>(*parts[3]).SetTransparent(false);
    parts[3]->Prepare();
    EXPECT_FLOAT_EQ(10.0003f, parts[3]->GetKey());
    EXPECT_EQ(parts[1]->GetGroup(), parts[3]->GetGroup());
}

TEST_F(GeomObjectTest, PartsSetTheirBlendingAndLeaveIt)
{
    std::unique_ptr<GeomObject> pObject = MakeObject("Hull", 2);
    pObject->GetMesh(1)->SetTransparent(true);
    const std::shared_ptr<RenderQueueObjectPart> pOpaque = pObject->GetPart(0), pTransparent = pObject->GetPart(1);
    // The transparent part goes first on purpose: the opaque draw after it passes only if it turns
    // blending and alpha test off itself, rather than relying on the state it finds.
    for (const auto& pPart : {pTransparent, pOpaque})
    {
        pPart->Draw(&m_device);
        const bool bTransparent = pPart == pTransparent;
        ASSERT_FALSE(m_device.m_indexedDraws.empty());
        const DWORD* pStates = m_device.m_indexedDraws.back().renderStates;
        EXPECT_EQ(bTransparent ? 1u : 0u, pStates[D3DRS_ALPHABLENDENABLE]);
        EXPECT_EQ(DWORD(bTransparent), pStates[D3DRS_ALPHATESTENABLE]);
        if (bTransparent)
        {
            EXPECT_EQ(DWORD(D3DBLEND_SRCALPHA), pStates[D3DRS_SRCBLEND]);
            EXPECT_EQ(DWORD(D3DBLEND_INVSRCALPHA), pStates[D3DRS_DESTBLEND]);
        }
        // Draw does not restore the blend state afterwards. Whatever draws next has to set its
        // own.
        EXPECT_EQ(pStates[D3DRS_ALPHABLENDENABLE], m_device.m_renderStates[D3DRS_ALPHABLENDENABLE]);
        EXPECT_EQ(pObject.get(), GeomObject::GetRenderingObject());
    }
    // The object drawn last is forgotten when it goes, not left pointing at freed memory.
    pObject.reset();
    EXPECT_EQ(nullptr, GeomObject::GetRenderingObject());
}

TEST_F(GeomObjectTest, HiddenCulledAndOutsidePartsDrawNothing)
{
    // Six planes facing inwards form a box of 10 units around the origin. A point is inside when
    // ax + by + cz + d is not negative: x = -10 gives 0 on the first plane, x = -11 gives -1.
    const D3DXPLANE around[6] = {{1, 0, 0, 10}, {-1, 0, 0, 10}, {0, 1, 0, 10},
                                 {0, -1, 0, 10}, {0, 0, 1, 10}, {0, 0, -1, 10}};
    // With all-zero planes every point evaluates to 0, on the border of each plane. The table
    // expects the frustum test to reject the object in that state, and an untested mesh to draw
    // regardless.
    const D3DXPLANE zero[6] = {};
    const struct
    {
        const char* what;
        const D3DXPLANE* pPlanes;
        bool bVisible, bCulled, bTested;
        int iPart;
        bool bDraws;
    } cases[] = {
        {"inside", around, true, false, true, 0, true},
        {"hidden", around, false, false, true, 0, false},
        {"culled", around, true, true, true, 0, false},
        {"no part of that index", around, true, false, true, 1, false},
        {"planes before the first camera", zero, true, false, true, 0, false},
        {"planes before the first camera, untested", zero, true, false, false, 0, true},
    };
    for (const auto& c : cases)
    {
        // The planes are global and are set anew for each case. They are put back to zero after
        // the loop so that later tests do not inherit the box.
        std::memcpy(g_frustumPlanes, c.pPlanes, sizeof(around));
        std::unique_ptr<GeomObject> pObject = MakeObject("Hull", 1);
        pObject->GetMesh(0)->SetVisibilityTest(c.bTested);
        pObject->SetVisible(c.bVisible);
        pObject->SetCulled(c.bCulled);
        m_device.ClearCounts();
        pObject->Render(&m_device, c.iPart);
        EXPECT_EQ(c.bDraws ? 1u : 0u, m_device.m_indexedDraws.size()) << c.what;
        // Render must leave the manager's nesting balanced on the paths that return without
        // drawing as well.
        EXPECT_EQ(0u, m_pManager->GetNestingLevel()) << c.what;
    }
    std::memcpy(g_frustumPlanes, zero, sizeof(zero));
}

// Gives one object every kind of override, draws it, then draws a plain object straight after. The
// first recorded draw must show the overrides and the second the earlier states, so a leak from
// one object to the next shows up at the state that leaked.
TEST_F(GeomObjectTest, OverridesHoldOnlyWhileTheObjectDraws)
{
    std::unique_ptr<GeomObject> pPlain = MakeObject("Plain", 1), pGlow = MakeObject("Glow", 1);
    pGlow->DisableZWrite();
    pGlow->SetSrcBlendOne();
    pGlow->SetDestBlendOne();
    pGlow->SetBlackFogColor();
    pGlow->SetAmbientOverride(0xFF80FF00);
    pGlow->SetAlphaTestOverride(TRUE);
    pGlow->SetFogEnableOverride(true);
    pGlow->SetDepthBias(-0.25f);
    pGlow->SetAlphaBlendOverride(true);
    pGlow->SetFogDensity(0.5f);
    pGlow->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
    pGlow->SetRenderState(D3DRS_STENCILREF, 3);
    // Removing a state cancels its override, so the table expects the device's earlier stencil
    // reference and not 3.
    pGlow->RemoveRenderState(D3DRS_STENCILREF);
    // A grey fog colour beforehand makes the black override visible; had it been black already,
    // the check would pass without the override working.
    m_pManager->SetRenderState(D3DRS_FOGCOLOR, 0x00404040);
    // Copies the entire state array, so the final comparison also catches a changed state that the
    // table does not name.
    DWORD before[256];
    std::memcpy(before, m_device.m_renderStates, sizeof(before));
    const std::pair<D3DRENDERSTATETYPE, DWORD> expected[] = {
        {D3DRS_ZWRITEENABLE, 0},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ONE},
        {D3DRS_FOGCOLOR, 0},
        {D3DRS_AMBIENT, 0xFF80FF00},
        {D3DRS_ALPHATESTENABLE, TRUE},
        {D3DRS_FOGENABLE, TRUE},
        {D3DRS_DEPTHBIAS, FloatBits(-0.25f)},
        {D3DRS_ALPHABLENDENABLE, 1},
        {D3DRS_FOGDENSITY, FloatBits(0.5f)},
        {D3DRS_COLORWRITEENABLE, 0x7},
        {D3DRS_STENCILREF, before[D3DRS_STENCILREF]},
    };
    pGlow->Render(&m_device, 0);
    pPlain->Render(&m_device, 0);
    ASSERT_EQ(2u, m_device.m_indexedDraws.size());
    for (const auto& state : expected)
    {
        EXPECT_EQ(state.second, m_device.m_indexedDraws[0].renderStates[state.first]) << state.first;
        EXPECT_EQ(before[state.first], m_device.m_indexedDraws[1].renderStates[state.first]) << state.first;
    }
    // Confirms that depth writes were on to begin with, so the zero seen in the first draw came
    // from the override.
    EXPECT_EQ(1u, m_device.m_indexedDraws[1].renderStates[D3DRS_ZWRITEENABLE]);
    EXPECT_EQ(0, std::memcmp(before, m_device.m_renderStates, sizeof(before)));
    // The world transform of the last object drawn stays.
    EXPECT_EQ(0, std::memcmp(pPlain->GetWorldMatrix(), m_pManager->GetTransform(D3DTS_WORLD), sizeof(D3DXMATRIX)));
}

// Lamp (at the origin, range 40), Far (at x = 1000, range 5) and Sun (directional) on device
// slots 0, 1 and 2. The objects at the origin draw one after the other.
TEST_F(GeomObjectTest, ExcludedAndOutOfRangeLightsAreOffOnlyWhileTheirObjectDraws)
{
    Object root("SceneRoot");
    Light lamp(LightMessage("Lamp", ScenePack::Light::POINT, 40.0f));
    Light distant(LightMessage("Far", ScenePack::Light::POINT, 5.0f));
    Light sun(LightMessage("Sun", ScenePack::Light::DIRECTIONAL, 0.0f));
    LightSet lights;
    for (Light* pLight : {&lamp, &distant, &sun})
    {
        root.AddChild(pLight);
        pLight->Enable();
        lights.Add(pLight, false);
    }
    distant.SetLocalPosition(1000.0f, 0.0f, 0.0f);
    // The sun is far away and has range 0, yet it must stay on for each object: a directional
    // light has no position to measure from, so range culling has to pass it over.
    sun.SetLocalPosition(0.0f, 0.0f, 5000.0f);
    // Positions are set before this update, and the lights are applied after it, so that they
    // reach the device at their moved places.
    root.UpdateHierarchy();
    lights.UpdateIndices();
    lights.Apply();

    // Per light pass everywhere, one pass for all lights in one part, range culling off.
    std::unique_ptr<GeomObject> pExcluding = MakeObject("Hull", 2), pMixed = MakeObject("Deck", 2),
                                pUnculled = MakeObject("Mast", 1), pNext = MakeObject("Keel", 1);
    for (GeomObject* pObject : {pExcluding.get(), pMixed.get(), pUnculled.get()})
        for (int i = 0; i < pObject->GetMeshCount(); ++i)
            GiveTechnique(pObject->GetMesh(i)->GetMaterial(), "OmniPass");
    // Deck mixes the two techniques. A single part that draws all lights in one pass is enough to
    // keep range culling off for the whole object, so even its OmniPass part 0 sees Far.
    GiveTechnique(pMixed->GetMesh(1)->GetMaterial(), "Default");
    pExcluding->SetExcludeLights(&lamp);
    pUnculled->SetLightRangeCulling(false);

    const struct
    {
        GeomObject* pObject;
        int iPart;
        // Expected state of slots 0 to 2 during the draw. Hull loses Lamp by exclusion and Far by
        // range, since 1000 units is well beyond 5, and keeps Sun. Keel is drawn between Hull's
        // two parts to show that the lights come back on after each part, not only after the whole
        // object.
        std::array<WINBOOL, 3> on;
    } cases[] = {
        {pExcluding.get(), 0, {FALSE, FALSE, TRUE}}, {pNext.get(), 0, {TRUE, TRUE, TRUE}},
        {pExcluding.get(), 1, {FALSE, FALSE, TRUE}}, {pMixed.get(), 0, {TRUE, TRUE, TRUE}},
        {pUnculled.get(), 0, {TRUE, TRUE, TRUE}},
    };
    m_device.ClearCounts();
    for (const auto& c : cases)
        c.pObject->Render(&m_device, c.iPart);
    // One draw for each case is needed before the loops below may index the recorded lights by
    // case number.
    ASSERT_EQ(std::size(cases), m_device.m_drawLights.size());
    for (size_t i = 0; i < std::size(cases); ++i)
        for (size_t slot = 0; slot < 3; ++slot)
            EXPECT_EQ(cases[i].on[slot], m_device.m_drawLights[i][slot]) << "draw " << i << ", slot " << slot;
    for (DWORD slot = 0; slot < 3; ++slot)
    {
        EXPECT_TRUE(m_pManager->IsLightEnabled(slot)) << slot;
        EXPECT_EQ(TRUE, m_device.m_lightsEnabled[slot]) << slot;
    }
}

// A recursive SetVisible passes through children that are geometry objects. It ends at a light or
// a plain node, so geometry hanging below one of those keeps its own visibility.
TEST_F(GeomObjectTest, RecursiveVisibilityStopsAtOtherKinds)
{
    std::unique_ptr<GeomObject> pRoot = MakeObject("Boat", 0), pChild = MakeObject("Hull", 0),
                                pGrandchild = MakeObject("Keel", 0), pUnderLight = MakeObject("Glass", 0);
    Light lamp(LightMessage("Lamp", ScenePack::Light::POINT, 40.0f));
    Object node("Dummy");
    std::unique_ptr<GeomObject> pUnderNode = MakeObject("Flag", 0);
    pRoot->AddChild(pChild.get());
    pChild->AddChild(pGrandchild.get());
    pRoot->AddChild(&lamp);
    lamp.AddChild(pUnderLight.get());
    pRoot->AddChild(&node);
    node.AddChild(pUnderNode.get());
    pRoot->SetVisible(false, true);
    EXPECT_FALSE(pRoot->IsVisible());
    EXPECT_FALSE(pChild->IsVisible());
    EXPECT_FALSE(pGrandchild->IsVisible());
    EXPECT_TRUE(pUnderLight->IsVisible());
    EXPECT_TRUE(pUnderNode->IsVisible());
    // Without the second argument only the object itself changes, so the grandchild stays hidden
    // under a visible parent.
    pChild->SetVisible(true);
    EXPECT_TRUE(pChild->IsVisible());
    EXPECT_FALSE(pGrandchild->IsVisible());
}

TEST_F(GeomObjectTest, CopiesTakeTheSettingsWithMeshesOfTheirOwn)
{
    Object root("SceneRoot");
    std::unique_ptr<GeomObject> pSource = MakeObject("Hull", 2), pChild = MakeObject("Keel", 1);
    root.AddChild(pSource.get());
    pSource->AddChild(pChild.get());
    pSource->SetAmbientOverride(0xFF102030);
    pSource->ClearOcclusionTest();
    // A plain copy gets its own Mesh objects but shares vertices and vertex buffer with the
    // source; a clone gets both for itself. The index buffer is shared either way, so reordering
    // indices through one object reaches the other.
    for (bool bClone : {false, true})
    {
        std::unique_ptr<GeomObject> pCopy(new GeomObject(*pSource, "Hull2", bClone));
        EXPECT_EQ("Hull2", pCopy->Object::GetName());
        EXPECT_EQ(&root, pCopy->GetParent());
        // The copy joins the source's parent but does not take the source's children along.
        EXPECT_EQ(0, pCopy->GetChildCount());
        EXPECT_EQ(0xFF102030u, pCopy->GetAmbientOverride());
        EXPECT_FALSE(pCopy->IsOcclusionTested());
        ASSERT_EQ(2, pCopy->GetMeshCount());
        for (int i = 0; i < 2; ++i)
        {
            const Mesh* pMesh = pCopy->GetMesh(i);
            const Mesh* pOriginal = pSource->GetMesh(i);
            EXPECT_NE(pOriginal, pMesh);
            EXPECT_EQ(pCopy.get(), pMesh->GetOwner());
            EXPECT_EQ(unsigned(i), pMesh->GetMeshIndex());
            EXPECT_EQ(1, pMesh->GetRefCount());
            EXPECT_EQ(!bClone, &pMesh->GetVertices() == &pOriginal->GetVertices()) << bClone;
            EXPECT_EQ(!bClone, pMesh->GetVertexBuffer() == pOriginal->GetVertexBuffer()) << bClone;
            EXPECT_EQ(pOriginal->GetIndexBuffer(), pMesh->GetIndexBuffer());
        }
        EXPECT_EQ(pSource->GetStoredLocalBoundsMax(), pCopy->GetStoredLocalBoundsMax());
        // Detaches the copy before its pointer goes out of scope at the end of the pass.
        root.RemoveChild(pCopy.get());
    }
}

TEST_F(GeomObjectTest, SkinnedOnlyWhenEveryMeshIs)
{
    // An object without meshes counts as skinned, because no mesh contradicts it. Callers that
    // need real skinned geometry have to check the mesh count as well.
    EXPECT_TRUE(GeomObject("Empty").IsSkinned());
    std::unique_ptr<GeomObject> pObject = MakeObject("Hull", 2);
    EXPECT_FALSE(pObject->IsSkinned());
    pObject->GetMesh(1)->SetSkinned(true);
    EXPECT_FALSE(pObject->IsSkinned());
    pObject->SetSkinned(true);
    EXPECT_TRUE(pObject->IsSkinned());
}

TEST_F(GeomObjectTest, TrianglesOfEveryMeshSortThroughTheWorldMatrix)
{
    // Each mesh: three triangles along x at 5, 0 and 10, listed middle, near, far from x = -10.
    std::vector<TVertex112> vertices;
    // All three corners of a triangle share one x, so its distance along x is clear whichever
    // corner or centre the sort measures.
    for (float x : {5.0f, 0.0f, 10.0f})
        for (float y : {0.0f, 1.0f, 2.0f})
            vertices.push_back(TVertex112{x, y, 0, 0, 0, 1, 0, 0});
    const ScenePack::Mesh message = MakeMeshMessage(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, ToBytes(vertices), 9,
                                                    {0, 1, 2, 3, 4, 5, 6, 7, 8});
    GeomObject object("Fan");
    for (unsigned i = 0; i < 2; ++i)
        object.AddMesh(new Mesh(message, nullptr, &object, i, false));
    // Reads the first index of each triangle as its label: 0 is the triangle at x = 5, 3 the one
    // at x = 0 and 6 the one at x = 10.
    auto firstCorners = [&](int iMesh) {
        const WORD* pIndices = reinterpret_cast<const WORD*>(object.GetMesh(iMesh)->GetIndexBuffer()->GetData(false));
        return std::vector<WORD>{pIndices[0], pIndices[3], pIndices[6]};
    };
    // Seen from x = -10 the distances are 15, 0 + 10 and 20 in listed order, and farthest first
    // gives 6, 0, 3. After the move by -30 the triangles lie at -25, -30 and -20, so the distances
    // become 15, 20 and 10 and the order 3, 0, 6.
    object.SortTriangles(D3DXVECTOR3(-10.0f, 0.0f, 0.0f), true);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(firstCorners(i), (std::vector<WORD>{6, 0, 3})) << i;
    // The object moved past the view point: its triangles turn round.
    D3DXMatrixTranslation(object.GetWorldMatrix(), -30.0f, 0.0f, 0.0f);
    object.SortTriangles(D3DXVECTOR3(-10.0f, 0.0f, 0.0f), true);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(firstCorners(i), (std::vector<WORD>{3, 0, 6})) << i;
}

TEST_F(GeomObjectTest, MapFrameRatesReachTheSlotOfEveryPartsMaterial)
{
    std::unique_ptr<GeomObject> pObject = MakeObject("Flag", 2);
    // With a shared material, setting one mesh's rate would satisfy both checks below, so the
    // materials must differ.
    ASSERT_NE(pObject->GetMesh(0)->GetMaterial(), pObject->GetMesh(1)->GetMaterial());
    pObject->SetMapFrameRate(12, MaterialEffect::SlotLight);
    for (int i = 0; i < 2; ++i)
    {
        const MaterialEffect& effect = pObject->GetMesh(i)->GetMaterial()->GetEffect();
        EXPECT_EQ(effect.GetMap(MaterialEffect::SlotLight)->GetFrameRate(), 12.0f) << i;
        EXPECT_EQ(effect.GetMap(MaterialEffect::SlotDiffuse)->GetFrameRate(), 0.0f) << i;
    }
    // A slot outside the eleven changes nothing.
    for (int iSlot : {-1, int(MaterialEffect::SlotCount)})
    {
        CLogWatch log;
        pObject->SetMapFrameRate(30, iSlot);
        // The message appears once a call, not once a mesh, although the object has two. The watch
        // is created anew for each slot, so each count covers a single call.
        EXPECT_EQ(log.Count("GeomObject Flag: no map slot " + std::to_string(iSlot) + " for a frame rate\n"), 1);
    }
    EXPECT_EQ(pObject->GetMesh(0)->GetMaterial()->GetEffect().GetMap(MaterialEffect::SlotLight)->GetFrameRate(), 12.0f);
}
