/*
 * Loads scene packs built in code into a Scene on a recording device and checks what the scene
 * registers, draws and leaves behind. A test typically fills a ScenePack::Scene message with the
 * AddPack helpers and hands it to LoadPack, which writes it to a temporary folder and has the
 * scene read it back. It then queries the scene, the log or the recorded device calls. The device
 * manager, the main storage and the engine's camera pointers are shared by the process, so a scene
 * must go before the device it used. The render queue's order is also tested alone, with parts
 * whose groups and keys are fixed.
 */
#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/GeomObjectPart.h"
#include "Engine/Light.h"
#include "Engine/LightSet.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/MaxNoiseModifier.h"
#include "Engine/Mesh.h"
#include "Engine/OcclusionCuller.h"
#include "Engine/Scene.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/SceneTestSupport.h"
#include "Utils/LiveAllocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Keeps the progress calls as (index, total) pairs in the order they came, so a test can check
// both their number and their sequence.
class CRecordingHandler : public Scene::CLoadingProgressHandler
{
public:
    int OnLoadingProgress(int iIndex, int iTotal) override
    {
        calls.emplace_back(iIndex, iTotal);
        return 0;
    }
    std::vector<std::pair<int, int>> calls;
};

// Scenes on the recording device, loading packs from a temporary folder.
class SceneTest : public ::testing::Test
{
protected:
    // The device manager is a singleton, so it must know this test's device before the test body
    // makes a scene or loads a mesh.
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override
    {
        // The order matters: the scene goes while the manager still has its device, then the
        // manager drops its own device objects, and only then is the pointer cleared. m_device
        // dies with the fixture, so a pointer left in the singleton would dangle in the next test.
        m_pScene.reset();
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    // The scene is made on the first call only. A second call loads its pack into the same scene,
    // which is how the tests get objects of two packs side by side. Tests that must register
    // callbacks before loading fill m_pScene themselves. The returned reference is good until
    // m_pScene is reset.
    Scene& LoadPack(const ScenePack::Scene& pack, const std::string& strName = "Test.SSS",
                    Scene::CLoadingProgressHandler* pHandler = nullptr)
    {
        if (!m_pScene)
            m_pScene.reset(new Scene(&m_device));
        m_folder.WritePack(strName, pack);
        m_pScene->Load(strName, pHandler);
        return *m_pScene;
    }

    // Owner names of the queue's parts, in queue order.
    std::vector<std::string> QueueOwners()
    {
        // The cast below is unchecked. It holds because the scenes here fill their queues from
        // geometry objects alone; CFixedPart further down goes into a queue of its own.
        std::vector<std::string> names;
        for (const auto& pPart : m_pScene->GetRenderQueue().GetParts())
            names.push_back(*static_cast<GeomObjectPart*>(pPart.get())->GetOwner()->GetName());
        return names;
    }

    // Members are destroyed in reverse order, so the device, declared first, outlives the folder
    // and the scene.
    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    CPackFolder m_folder{"SceneTests"};
    std::unique_ptr<Scene> m_pScene;
};

TEST_F(SceneTest, LoadReportsEveryElementAndRegistersInNameOrder)
{
    ScenePack::Scene pack;
    for (const char* szImage : {"one.jpg", "two.jpg", "three.jpg"})
    {
        // No material of this pack has a texture map, so nothing asks for these images and their
        // bytes need not be a picture. They are here to be counted as elements.
        ScenePack::TextureImage* pImage = pack.add_textureimage();
        pImage->set_name(szImage);
        pImage->set_data("not decoded here");
    }
    AddPackMaterial(pack, "Hull");
    AddPackMaterial(pack, "Sail");
    AddPackLight(pack, "Lamp");
    for (const char* szName : {"b", "a", "c"})
        AddPackGeom(pack, szName);
    AddPackGeom(pack, "Mast", "a");
    AddPackCamera(pack, "View");
    CRecordingHandler handler;

    Scene& scene = LoadPack(pack, "Test.SSS", &handler);

    // Three images, two materials, one light, four meshes and one camera make 11 elements. The
    // index starts at 0, so the calls run from (0, 11) to (10, 11) and none reports (11, 11).
    ASSERT_EQ(handler.calls.size(), 11u);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(handler.calls[size_t(i)], std::make_pair(i, 11));
    // The pack holds b, a, c, Mast. The queue sorts by character code, so the capital M comes
    // before the small letters, and Mast precedes its own parent a.
    EXPECT_EQ(QueueOwners(), (std::vector<std::string>{"Mast", "a", "b", "c"}));
    EXPECT_EQ(scene.GetObject("Mast", Object::KindNode)->GetParent(), scene.GetObject("a", Object::KindNode));
    EXPECT_EQ(scene.GetObject("b", Object::KindNode)->GetParent(), scene.GetRoot());
    EXPECT_EQ(scene.GetActiveCamera(), scene.GetCamera("View"));
    EXPECT_NE(scene.GetMaterial("Sail"), nullptr);
    // Meshes draw with the scene's material of their name.
    EXPECT_EQ(scene.GetGeomObject("a")->GetMesh(0)->GetMaterial(), scene.GetMaterial("Hull"));
    EXPECT_EQ(scene.GetObject("SceneRoot", Object::KindNode), nullptr);
    // The kind narrows the lookup: "a" exists but is no light, so it is not found as one. A light,
    // on the other hand, is also a node, and both lookups below must give the same object.
    EXPECT_EQ(scene.GetObject("a", Object::KindLight), nullptr);
    EXPECT_EQ(scene.GetLight("Lamp"), scene.GetObject("Lamp", Object::KindNode));
}

TEST_F(SceneTest, LightsEnterTheSetInNameOrderEnabledAndExcludeWithinTheirPack)
{
    // Deck must already be in the scene when the second pack excludes it. Only then does its empty
    // list show that exclusions reach no further than the pack that names them.
    ScenePack::Scene first;
    AddPackGeom(first, "Deck");
    AddPackGeom(first, "Keel");
    Scene& scene = LoadPack(first, "First.SSS");

    ScenePack::Scene second;
    for (const char* szName : {"b", "a", "c"})
    {
        ScenePack::Light* pLight = AddPackLight(second, szName);
        pLight->add_excludedobject("Hull");
        pLight->add_excludedobject("Deck");  // of the first pack: not excluded
    }
    // Light 0 of the message is "b", the first one added. It alone excludes the lower-case name,
    // so "hull" must end with one excluded light while "Hull" has three: names are matched with
    // their case.
    second.mutable_light(0)->add_excludedobject("hull");
    AddPackGeom(second, "Hull");
    AddPackGeom(second, "hull");
    LoadPack(second, "Second.SSS");

    LightSet* pSet = scene.GetLightSet();
    ASSERT_EQ(pSet->GetLightCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        // The pack has the lights as b, a, c; the set must have them as a, b, c, each with a
        // device index equal to its place in the set.
        EXPECT_EQ(pSet->GetLight(i)->GetName(), std::string(1, char('a' + i)));
        EXPECT_TRUE(pSet->GetLight(i)->IsEnabled());
        EXPECT_EQ(pSet->GetLight(i)->GetDeviceIndex(), i);
    }
    // Exclusions follow the pack's light order: b, a, c.
    const std::vector<Light*>& excluded = scene.GetGeomObject("Hull")->GetExcludedLights();
    EXPECT_EQ(excluded, (std::vector<Light*>{scene.GetLight("b"), scene.GetLight("a"), scene.GetLight("c")}));
    EXPECT_EQ(scene.GetGeomObject("hull")->GetExcludedLights(), std::vector<Light*>{scene.GetLight("b")});
    EXPECT_TRUE(scene.GetGeomObject("Deck")->GetExcludedLights().empty());

    scene.DisableLights();
    EXPECT_FALSE(scene.GetLight("a")->IsEnabled());
    // An index of -1 marks a light that holds no slot on the device, so it must not be used to
    // index the device's lights.
    EXPECT_EQ(scene.GetLight("a")->GetDeviceIndex(), -1);
}

TEST_F(SceneTest, EnvironmentAmbientIsPackedOpaqueAndSkipsExcludedNames)
{
    ScenePack::Scene pack;
    SetPackColor(pack.mutable_environment()->mutable_ambient(), 0.5f, 1.2f, -0.1f, 0.3f);
    pack.mutable_environment()->add_ambientexcludedobject("Sky");
    AddPackGeom(pack, "Sky");
    AddPackGeom(pack, "sky");
    Scene& scene = LoadPack(pack);

    // Red 0.5 becomes 127.5 of 255 and rounds up to 0x80, green 1.2 is clamped to 0xFF and blue
    // -0.1 to 0x00. The alpha of 0.3 is dropped for 0xFF.
    EXPECT_EQ(scene.GetAmbientColor(), 0xFF80FF00u);
    EXPECT_FALSE(scene.GetGeomObject("Sky")->IsAmbientOverridden());
    ASSERT_TRUE(scene.GetGeomObject("sky")->IsAmbientOverridden());
    EXPECT_EQ(scene.GetGeomObject("sky")->GetAmbientOverride(), 0xFF80FF00u);

    // Without an ambient colour the exclusions are ignored and the scene's colour stays.
    ScenePack::Scene plain;
    plain.mutable_environment()->add_ambientexcludedobject("Rock");
    AddPackGeom(plain, "Rock");
    AddPackGeom(plain, "Sand");
    LoadPack(plain, "Plain.SSS");
    EXPECT_EQ(scene.GetAmbientColor(), 0xFF80FF00u);
    // Sand is on no exclusion list, yet it gets no override: a pack without an ambient colour does
    // not hand the scene's earlier colour to its objects.
    EXPECT_FALSE(scene.GetGeomObject("Sand")->IsAmbientOverridden());
}

TEST_F(SceneTest, ParentsComeFromThePackThenTheSceneThenTheRoot)
{
    ScenePack::Scene first;
    AddPackGeom(first, "Boat");
    AddPackGeom(first, "Mast");
    Scene& scene = LoadPack(first, "First.SSS");
    Object* pFirstMast = scene.GetObject("Mast", Object::KindNode);

    ScenePack::Scene second;
    // Boat is only in the first pack, so this parent has to be found among the scene's objects.
    AddPackGeom(second, "Flag", "Boat");
    AddPackGeom(second, "Mast");  // a duplicate of the first pack's
    // Two objects are called Mast by now. The parent must be the one from this pack, since the
    // pack is searched before the scene.
    AddPackGeom(second, "Sail", "Mast");
    AddPackGeom(second, "Gull", "Nowhere");
    LoadPack(second, "Second.SSS");

    EXPECT_EQ(scene.GetObject("Flag", Object::KindNode)->GetParent(), scene.GetObject("Boat", Object::KindNode));
    EXPECT_EQ(scene.GetObject("Gull", Object::KindNode)->GetParent(), scene.GetRoot());
    // The duplicate keeps its place in the hierarchy, but the name finds the first object.
    Object* pSail = scene.GetObject("Sail", Object::KindNode);
    // A lookup by name cannot reach the second Mast, so the test gets to it through its child.
    ASSERT_NE(pSail->GetParent(), nullptr);
    EXPECT_NE(pSail->GetParent(), pFirstMast);
    EXPECT_EQ(pSail->GetParent()->GetName(), "Mast");
    EXPECT_EQ(pSail->GetParent()->GetParent(), scene.GetRoot());
    EXPECT_EQ(scene.GetObject("Mast", Object::KindNode), pFirstMast);
    // Six meshes were loaded. Boat, the first Mast, Flag, Sail and Gull are queued.
    EXPECT_EQ(QueueOwners().size(), 5u);  // the duplicate is not drawn
}

TEST_F(SceneTest, ParentCyclesAreLoggedAndBrokenAtTheRoot)
{
    ScenePack::Scene pack;
    AddPackGeom(pack, "Self", "Self");
    AddPackGeom(pack, "x", "y");
    AddPackGeom(pack, "y", "z");
    AddPackGeom(pack, "z", "x");
    CLogWatch log;
    Scene& scene = LoadPack(pack);

    // One message is for Self under itself, the other for z under x. When z asks for x, x already
    // hangs under y and y under z, so only this last link is refused and the other two stay.
    EXPECT_EQ(log.Count("cannot hang under"), 2);
    EXPECT_EQ(scene.GetObject("Self", Object::KindNode)->GetParent(), scene.GetRoot());
    // x under y under z; z would have closed the loop.
    EXPECT_EQ(scene.GetObject("z", Object::KindNode)->GetParent(), scene.GetRoot());
    EXPECT_EQ(scene.GetObject("x", Object::KindNode)->GetParent(), scene.GetObject("y", Object::KindNode));
    scene.Update();  // the hierarchy walk ends
}

TEST_F(SceneTest, MissingAndBrokenPacksAreLoggedAndLoadWhatTheyHold)
{
    m_pScene.reset(new Scene(&m_device));
    CLogWatch missing;
    EXPECT_EQ(m_pScene->ParseSceneFile("Nothing.SSS"), 0);
    m_pScene->Load("Nothing.SSS", nullptr);
    // Both calls above met the missing file, yet one message is expected in all, and none that
    // speaks of parsing.
    EXPECT_EQ(missing.Count("FAILED to load scene file: Nothing.SSS\n"), 1);
    EXPECT_EQ(missing.Count("FAILED to parse"), 0);
    EXPECT_EQ(m_pScene->GetObjectCount(), 0);

    ScenePack::Scene pack;
    AddPackGeom(pack, "Whole");
    AddPackGeom(pack, "Cut", "", "Hull", 4);
    // Protobuf writes repeated elements in order, so the bytes cut off belong to "Cut", whose grid
    // of 4 x 4 quads is far larger than 40 bytes. "Whole" lies complete before the break and must
    // survive it.
    const std::string strBytes = pack.SerializeAsString();
    m_folder.Folder().Write("Cut.SSS", strBytes.substr(0, strBytes.size() - 40));
    // The length of 13 takes in the literal's closing zero: four 0xFF bytes, eight characters and
    // the zero. The low three bits of the first byte give wire type 7, which protobuf does not
    // have, so the parse fails at the first tag.
    m_folder.Folder().Write("Junk.SSS", std::string("\xFF\xFF\xFF\xFF garbage", 13));
    CLogWatch broken;
    m_pScene->Load("Cut.SSS", nullptr);
    m_pScene->Load("Junk.SSS", nullptr);
    EXPECT_EQ(broken.Count("FAILED to parse scene file: Cut.SSS\n"), 1);
    EXPECT_EQ(broken.Count("FAILED to parse scene file: Junk.SSS\n"), 1);
    EXPECT_NE(m_pScene->GetGeomObject("Whole"), nullptr);
    m_pScene->Update();
}

TEST_F(SceneTest, ParsedPacksAreCountedCachedAndUsedOnce)
{
    ScenePack::Scene pack;
    AddPackMaterial(pack, "Hull");
    AddPackGeom(pack, "Boat");
    AddPackLight(pack, "Lamp");
    m_folder.WritePack("Pre.SSS", pack);
    m_pScene.reset(new Scene(&m_device));
    // One material, one mesh object and one light make three elements. The second call must give
    // the same count from the cached message.
    EXPECT_EQ(m_pScene->ParseSceneFile("Pre.SSS"), 3);
    EXPECT_EQ(m_pScene->ParseSceneFile("Pre.SSS"), 3);
    // The cached message is loaded even after the file changed.
    m_folder.WritePack("Pre.SSS", ScenePack::Scene());
    CRecordingHandler handler;
    m_pScene->Load("Pre.SSS", &handler);
    EXPECT_EQ(handler.calls.size(), 3u);
    EXPECT_NE(m_pScene->GetGeomObject("Boat"), nullptr);
}

TEST_F(SceneTest, TheTextureFolderIsAMemberOnlyWhileItsPackLoads)
{
    // The folder's name is the pack's with ".textures" in place of ".SSS".
    m_folder.Folder().MakeFolder("Cove.textures");
    m_folder.Folder().Write("Cove.textures\\loose.jpg", "loose bytes");
    ScenePack::Scene pack;
    AddPackMaterial(pack, "Hull");
    Storage::CMainStorage* pStorage = Storage::CMainStorage::GetInstance();
    Storage::IStorageFile* pDuring = nullptr;
    m_pScene.reset(new Scene(&m_device));
    // Left open on purpose: the folder's removal must close it.
    m_pScene->AddLoadCallback("Hull", [&](bool bBefore) {
        if (bBefore)
            pDuring = pStorage->Open("loose.jpg");
    });
    EXPECT_EQ(pStorage->Open("loose.jpg"), nullptr);
    LoadPack(pack, "Cove.SSS");

    // Only compared with null: the file was closed when its folder left the storage, so the
    // pointer must not be used any more.
    EXPECT_NE(pDuring, nullptr);
    EXPECT_EQ(pStorage->Open("loose.jpg"), nullptr);
    // Windows refuses to delete a file that is open without delete sharing, so a successful
    // deletion shows that the handle left open by the callback is gone.
    EXPECT_TRUE(DeleteFileA(m_folder.Folder().PathOf("Cove.textures\\loose.jpg").c_str()));
    // Names too short for an extension look for no folder.
    ScenePack::Scene tiny;
    AddPackGeom(tiny, "Dot");
    LoadPack(tiny, "abc");
    EXPECT_NE(m_pScene->GetGeomObject("Dot"), nullptr);
}

TEST_F(SceneTest, NamesMakeBillboardsAndOccluders)
{
    struct TCase
    {
        const char* szName;
        bool bBillboard, bAxis, bVisible, bOccluder;
    };
    // A lower-case "bb" at the start makes a billboard, and "bb2" clears the axis flag, which is
    // otherwise set even on objects that are no billboards. "Occluder" with its capital, at the
    // start or inside the name, makes a hidden occluder; "occluder" and "Occlude" do not.
    const TCase cases[] = {
        {"bb_Spot_light01", true, true, true, false}, {"bb2_Flare", true, false, true, false},
        {"BB_Upper", false, true, true, false},       {"bb3Fish", true, true, true, false},
        {"Box_Occluder01", false, true, false, true}, {"Box_occluder01", false, true, true, false},
        {"Occluder", false, true, false, true},       {"Occlude", false, true, true, false},
    };
    ScenePack::Scene pack;
    for (const TCase& c : cases)
        AddPackGeom(pack, c.szName);
    // Named like an occluder but without a mesh frame, so there is no geometry that could hide
    // anything.
    ScenePack::GeomObject* pEmpty = pack.add_geomobject();
    FillPackObject(pEmpty->mutable_object(), "Empty_Occluder", "");
    Scene& scene = LoadPack(pack);

    std::vector<const Object*> occluders;
    for (const TOccluder& occluder : scene.GetOcclusionCuller()->GetOccluders())
        occluders.push_back(occluder.pObject);
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        GeomObject* pObject = scene.GetGeomObject(c.szName);
        ASSERT_NE(pObject, nullptr);
        EXPECT_EQ(pObject->IsBillboard(), c.bBillboard);
        EXPECT_EQ(pObject->IsAxisBillboard(), c.bAxis);
        EXPECT_EQ(pObject->IsVisible(), c.bVisible);
        // An occluder is itself left out of the occlusion test.
        EXPECT_EQ(pObject->IsOcclusionTested(), !c.bOccluder);
        EXPECT_EQ(std::count(occluders.begin(), occluders.end(), pObject), c.bOccluder ? 1 : 0);
        EXPECT_EQ(pObject->GetMesh(0)->GetOcclusionCuller(), scene.GetOcclusionCuller());
    }
    // Without meshes: registered, but neither queued nor an occluder.
    EXPECT_TRUE(scene.GetGeomObject("Empty_Occluder")->IsVisible());
    EXPECT_EQ(occluders.size(), 2u);
    // All eight named cases are queued, the two hidden occluders included: visibility does not
    // decide who enters the queue.
    EXPECT_EQ(QueueOwners().size(), 8u);
}

TEST_F(SceneTest, WalksMatchWholeNamesInNameOrder)
{
    ScenePack::Scene pack;
    for (const char* szName : {"Spot_glass01", "Spot", "Anchor"})
        AddPackGeom(pack, szName);
    AddPackMaterial(pack, "Wood");
    AddPackMaterial(pack, "Brass");
    Scene& scene = LoadPack(pack);
    std::vector<std::string> all, spot;
    scene.ForEachObject(".*", [&](Object* pObject) { all.push_back(pObject->GetName()); });
    // "Spot" would also be found inside "Spot_glass01", but a pattern has to match the whole name.
    // The parameter comes back to the callback unchanged, here as the character appended to the
    // name.
    scene.ForEachObjectWithParam(
        "Spot", [&](Object* pObject, intptr_t param) { spot.push_back(pObject->GetName() + char(param)); }, '!');
    EXPECT_EQ(all, (std::vector<std::string>{"Anchor", "Spot", "Spot_glass01"}));
    EXPECT_EQ(spot, std::vector<std::string>{"Spot!"});
    ASSERT_EQ(scene.GetMaterialCount(), 2);
    EXPECT_EQ(scene.GetMaterial(0)->GetName(), "Brass");
    EXPECT_EQ(scene.GetMaterial(1)->GetName(), "Wood");

    EXPECT_FALSE(scene.NeedsSmoothNormals("Hull"));
    scene.AddSmoothNormalsPattern("Hu.*");
    EXPECT_TRUE(scene.NeedsSmoothNormals("Hull"));
    // "Hu.*" occurs inside "ShipHull" but does not cover it from the first character, so it does
    // not count.
    EXPECT_FALSE(scene.NeedsSmoothNormals("ShipHull"));
}

// Script patterns that are no regular expressions are logged and match nothing; the load goes on.
TEST_F(SceneTest, BadNamePatternsAreLoggedAndMatchNothing)
{
    m_pScene.reset(new Scene(&m_device));
    int iCalls = 0;
    CLogWatch log;
    m_pScene->AddLoadCallback("Hu(ll", [&](bool) { ++iCalls; });
    m_pScene->AddLoadCallback("Hull", [&](bool) { ++iCalls; });
    m_pScene->AddSmoothNormalsPattern("[Hull");
    ScenePack::Scene pack;
    AddPackMaterial(pack, "Hull");
    AddPackGeom(pack, "Hull");
    Scene& scene = LoadPack(pack);

    EXPECT_EQ(iCalls, 4);  // the good pattern, before and after the material and the object
    EXPECT_NE(scene.GetGeomObject("Hull"), nullptr);
    // A refused pattern is not kept as plain text either, so even a name spelled exactly like it
    // does not match.
    EXPECT_FALSE(scene.NeedsSmoothNormals("[Hull"));
    int iVisited = 0;
    scene.ForEachObject("*", [&](Object*) { ++iVisited; });
    scene.ForEachMaterial("(", [](Material*) { ADD_FAILURE(); });
    scene.ForEachMaterialWithParam("Hu[", [](Material*, intptr_t) { ADD_FAILURE(); }, 0);
    EXPECT_EQ(iVisited, 0);
    // One message for each bad pattern: "Hu(ll", "[Hull", "*", "(" and "Hu[".
    EXPECT_EQ(log.Count("is not a valid regular expression"), 5);
}

TEST_F(SceneTest, NamesTooLongToMatchSafelyMatchNoPattern)
{
    // A 20,000-character name overflowed the stack inside the match.
    const std::string strLong(20000, 'a'), strLongest(1024, 'a');
    m_pScene.reset(new Scene(&m_device));
    std::vector<bool> calls;
    // "a*" fits both names, so only the length limit can keep the longer one from the callback.
    m_pScene->AddLoadCallback("a*", [&](bool bBefore) { calls.push_back(bBefore); });
    m_pScene->AddSmoothNormalsPattern("(a|b)*");
    ScenePack::Scene pack;
    AddPackGeom(pack, strLong);
    AddPackGeom(pack, strLongest);
    CLogWatch log;
    Scene& scene = LoadPack(pack);
    ASSERT_NE(scene.GetGeomObject(strLong), nullptr);
    // One pair of calls, before and after, comes from the object with 1024 characters. The one
    // with 20,000 is loaded all the same but triggers none.
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(log.Count("has a name of 20000 characters; name patterns match at most 1024\n"), 1);

    std::vector<size_t> visited;
    for (const char* szPattern : {".*", "a+", "(.*)a"})
        scene.ForEachObject(szPattern, [&](Object* pObject) { visited.push_back(pObject->GetName().size()); });
    // Each of the three patterns visits the 1024-character object and passes over the other, which
    // gives one entry per pattern.
    EXPECT_EQ(visited, (std::vector<size_t>{1024, 1024, 1024}));
    EXPECT_FALSE(scene.NeedsSmoothNormals(strLong));
    EXPECT_TRUE(scene.NeedsSmoothNormals(strLongest));

    // A pattern long enough to overflow the stack while it compiles is refused.
    scene.ForEachObject(std::string(20000, '(') + std::string(20000, ')'), [](Object*) { ADD_FAILURE(); });
    // The limit is inclusive: a pattern of 1024 characters is still taken, one of 1025 is refused
    // and logged.
    scene.AddSmoothNormalsPattern(std::string(1025, 'c'));
    scene.AddSmoothNormalsPattern(std::string(1024, 'd'));
    EXPECT_FALSE(scene.NeedsSmoothNormals(std::string(1025, 'c')));
    EXPECT_TRUE(scene.NeedsSmoothNormals(std::string(1024, 'd')));
    EXPECT_EQ(log.Count("Error: name pattern of 40000 characters is too long (at most 1024); it matches nothing\n"), 1);
    EXPECT_EQ(log.Count("Error: name pattern of 1025 characters is too long"), 1);
}

// Parts with fixed groups and keys that write down when they draw.
class CFixedPart : public RenderQueueObjectPart
{
public:
    // The list belongs to the test and must outlive any drawing. Parts that are only compared,
    // never drawn, may pass null.
    CFixedPart(int iGroup, float fKey, std::vector<const CFixedPart*>* pDrawn)
        : m_iGroup(iGroup), m_fKey(fKey), m_pDrawn(pDrawn)
    {
    }
    void Draw(IDirect3DDevice9*) override { m_pDrawn->push_back(this); }
    // Counted so that the test can tell a part prepared twice from one prepared once.
    void Prepare() override { ++m_iPrepared; }
    int GetGroup() const override { return m_iGroup; }
    float GetKey() const override { return m_fKey; }
    int m_iGroup;
    float m_fKey;
    int m_iPrepared = 0;
    std::vector<const CFixedPart*>* m_pDrawn;
};

// Stands in for a scene object in the queue. The test fills the parts before it adds the object,
// and the shared pointers let it keep looking at them after drawing.
class CFixedObject : public RenderQueueObject
{
public:
    int GetPartCount() override { return int(parts.size()); }
    std::shared_ptr<RenderQueueObjectPart> GetPart(int iIndex) override { return parts[size_t(iIndex)]; }
    std::vector<std::shared_ptr<CFixedPart>> parts;
};

TEST(RenderQueueTest, PartsDrawByGroupThenKey)
{
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    struct TCase
    {
        std::vector<std::pair<int, float>> parts;  // in insertion order
        std::vector<int> drawn;                    // insertion indices in drawing order
    };
    // The group decides first: in the third case -3 draws before 100000 in spite of its larger
    // key. Within a group the smaller key draws first, with its sign, so -10.0003 precedes
    // 10.0003. A part with a NaN key comes after the numbers of its group, but still before the
    // next group: in the last case 99999 leads, then keys 1 and 3, then the two NaNs.
    const TCase cases[] = {
        {{{200000, 1.0f}, {100000, 5.0f}, {100000, 2.0f}}, {2, 1, 0}},
        {{{100000, 10.0003f}, {100000, -10.0003f}}, {1, 0}},
        {{{100001, -5.0f}, {100000, 7.0f}, {-3, 9.0f}}, {2, 1, 0}},
        {{{100000, fNaN}, {100000, 3.0f}, {100000, fNaN}, {100000, 1.0f}, {99999, fNaN}}, {4, 3, 1, 0, 2}},
    };
    for (const TCase& c : cases)
    {
        std::vector<const CFixedPart*> drawn;
        CFixedObject object;
        for (const auto& part : c.parts)
            object.parts.push_back(std::make_shared<CFixedPart>(part.first, part.second, &drawn));
        RenderQueue queue;
        queue.AddObject(&object);
        // No device is needed, since CFixedPart ignores the one it is given.
        queue.Render(nullptr);
        // Has to stop the test on a mismatch, because the loop below indexes the drawn list by the
        // expected one.
        ASSERT_EQ(drawn.size(), c.drawn.size());
        for (size_t i = 0; i < c.drawn.size(); ++i)
        {
            const CFixedPart* pExpected = object.parts[size_t(c.drawn[i])].get();
            // Two NaN keys of one group may come in either order.
            if (!std::isnan(pExpected->m_fKey))
            {
                EXPECT_EQ(drawn[i], pExpected) << "position " << i;
            }
        }
        for (const auto& pPart : object.parts)
            EXPECT_EQ(pPart->m_iPrepared, 1);
        queue.RemoveObject(&object);
        EXPECT_TRUE(queue.IsEmpty());
    }
    // Taken alone, the comparison puts neither a NaN key nor a number before the other. The place
    // of NaN keys at the end of their group, seen in the cases above, does not follow from this
    // function.
    CFixedPart a(5, fNaN, nullptr), b(5, 1.0f, nullptr);
    EXPECT_FALSE(CompareRenderQueueParts(&a, &b));
    EXPECT_FALSE(CompareRenderQueueParts(&b, &a));
}

TEST_F(SceneTest, UpdateDrawsTheQueueWithLightsOffOnlyForTheirObject)
{
    ScenePack::Scene pack;
    ScenePack::Light* pLamp = AddPackLight(pack, "Lamp");
    pLamp->add_excludedobject("Dark");
    AddPackLight(pack, "Moon");
    AddPackGeom(pack, "Dark");
    AddPackGeom(pack, "Lit");
    AddPackCamera(pack, "View");
    Scene& scene = LoadPack(pack);
    for (const char* szName : {"Dark", "Lit"})
    {
        // With the material and the visibility test off, each object is drawn exactly once,
        // wherever it lies to the camera, so the device records one set of light states per
        // object.
        scene.GetGeomObject(szName)->GetMesh(0)->SetUseMaterial(false);
        scene.GetGeomObject(szName)->GetMesh(0)->SetVisibilityTest(false);
    }
    // Loading may have left records of its own; only the frame below is to be counted.
    m_device.ClearCounts();
    m_device.m_drawLights.clear();

    scene.Update();

    EXPECT_EQ(Camera::GetCurrentCamera(), scene.GetActiveCamera());
    EXPECT_EQ(Object::GetBillboardCamera(), scene.GetActiveCamera());
    EXPECT_EQ(MaxNoiseModifier::GetCamera(), scene.GetActiveCamera());
    EXPECT_EQ(EnvironmentMap::GetCamera(), scene.GetActiveCamera());
    EXPECT_EQ(ProjectionMap::GetViewCamera(), scene.GetActiveCamera());
    ASSERT_EQ(m_device.m_drawLights.size(), 2u);
    const int iLamp = scene.GetLight("Lamp")->GetDeviceIndex(), iMoon = scene.GetLight("Moon")->GetDeviceIndex();
    // Both parts share a pool and a group; either may come first, so the lights tell them apart.
    int iLampOff = 0;
    for (const auto& lights : m_device.m_drawLights)
    {
        EXPECT_TRUE(lights[size_t(iMoon)]);
        // Adds one for each draw made with the lamp off. Exactly one is expected, for Dark; the
        // moon has to shine on both.
        iLampOff += !lights[size_t(iLamp)];
    }
    EXPECT_EQ(iLampOff, 1);
    // After the frame both lights are on again, so an exclusion does not leak into whatever is
    // drawn next.
    EXPECT_TRUE(m_device.m_lightsEnabled[iLamp]);
    EXPECT_TRUE(m_device.m_lightsEnabled[iMoon]);
}

TEST_F(SceneTest, PartsOfOnePoolShareAGroupAndTheNextPoolIsOneHigher)
{
    ScenePack::Scene pack;
    AddPackGeom(pack, "First");
    AddPackGeom(pack, "Second");
    Scene& scene = LoadPack(pack);
    // Two texture sets: a vertex format of its own, so a pool of its own.
    ScenePack::Scene other;
    const TGrid grid = MakeGrid(1);
    std::vector<float> vertices;
    // Ten floats, 40 bytes a vertex: position, normal and the same texture coordinates twice. The
    // other meshes have a single set, so these vertices cannot share their buffer.
    for (const TVertex112& v : grid.vertices)
        vertices.insert(vertices.end(), {v.x, v.y, v.z, v.nx, v.ny, v.nz, v.u, v.v, v.u, v.v});
    *AddPackGeom(other, "Big")->mutable_meshframe(0)->mutable_mesh(0) =
        MakeMeshMessage(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, ToBytes(vertices), int(grid.vertices.size()),
                        grid.indices);
    LoadPack(other, "Big.SSS");
    scene.Update();

    auto groupOf = [&](const char* szName) {
        return scene.GetGeomObject(szName)->GetPart(0)->GetGroup();
    };
    EXPECT_EQ(groupOf("First"), groupOf("Second"));
    EXPECT_GE(groupOf("First"), 100000);
    EXPECT_LT(groupOf("First"), 200000);
    const bool bSamePool = scene.GetGeomObject("Big")->GetMesh(0)->GetVertexBuffer()->GetBuffer() ==
                           scene.GetGeomObject("First")->GetMesh(0)->GetVertexBuffer()->GetBuffer();
    // The check below means something only if the two meshes really draw from different buffers.
    ASSERT_FALSE(bSamePool);
    EXPECT_EQ(groupOf("Big"), groupOf("First") + 1);
}

// Every load of a scene draws from buffers of its own; the group of a part must not climb with
// every load and buffer (it would reach the transparent group in a long run).
TEST_F(SceneTest, AReloadedSceneTakesTheGroupItsGoneBufferFreed)
{
    ScenePack::Scene pack;
    AddPackGeom(pack, "Rock");
    std::vector<IDirect3DVertexBuffer9*> held;
    int iFirstGroup = 0;
    for (int iLoad = 0; iLoad < 4; ++iLoad)
    {
        // The old scene must be gone before the next load, so that its group is free to be taken
        // again. With both alive at once, the new buffer would need another group.
        m_pScene.reset();
        Scene& scene = LoadPack(pack);
        scene.Update();
        std::shared_ptr<GeomObjectPart> pPart =
            std::static_pointer_cast<GeomObjectPart>(scene.GetGeomObject("Rock")->GetPart(0));
        // The group is read only once it has been resolved, which the update above brings about.
        ASSERT_TRUE(pPart->IsGroupResolved());
        if (iLoad == 0)
            iFirstGroup = pPart->GetGroup();
        EXPECT_EQ(pPart->GetGroup(), iFirstGroup) << "load " << iLoad;
        // Held, so that the next load's buffer is not made at the same address.
        IDirect3DVertexBuffer9* pBuffer = pPart->GetMesh()->GetD3DVertexBuffer();
        ASSERT_NE(pBuffer, nullptr);
        // One reference for each of the four loads. They keep the device buffers alive after their
        // scenes and are given back at the end.
        pBuffer->AddRef();
        held.push_back(pBuffer);
    }
    m_pScene.reset();
    for (IDirect3DVertexBuffer9* pBuffer : held)
        pBuffer->Release();
}

TEST_F(SceneTest, WithoutACameraTheHierarchyMovesAndTheQueueDraws)
{
    ScenePack::Scene pack;
    AddPackGeom(pack, "Boat");
    Scene& scene = LoadPack(pack);
    // The pack holds no camera, so nothing becomes active on loading.
    ASSERT_EQ(scene.GetActiveCamera(), nullptr);
    Mesh* pMesh = scene.GetGeomObject("Boat")->GetMesh(0);
    pMesh->SetUseMaterial(false);
    pMesh->SetVisibilityTest(false);
    scene.GetObject("Boat", Object::KindNode)->SetLocalPosition(3.0f, 0.0f, 0.0f);
    m_device.m_transformTypes.clear();
    m_device.m_indexedDraws.clear();

    scene.Update();

    // The move was made on the local position; the world position follows only through the
    // hierarchy walk, which must therefore run without a camera too.
    EXPECT_FLOAT_EQ(scene.GetObject("Boat", Object::KindNode)->GetPosition()->x, 3.0f);
    EXPECT_EQ(m_pManager->GetActiveLights(), scene.GetLightSet());
    EXPECT_EQ(m_device.m_indexedDraws.size(), 1u);
    // The device keeps the view and projection it had.
    for (D3DTRANSFORMSTATETYPE type : m_device.m_transformTypes)
        EXPECT_TRUE(type != D3DTS_VIEW && type != D3DTS_PROJECTION);
}

TEST_F(SceneTest, ADeletedSceneLeavesTheSharedSetAndTheCameraPointers)
{
    ScenePack::Scene first, second;
    AddPackLight(first, "Sun");
    AddPackCamera(first, "View");
    AddPackLight(second, "Lamp");
    Scene& scene = LoadPack(first, "First.SSS");
    Scene other(&m_device);
    m_folder.WritePack("Second.SSS", second);
    other.Load("Second.SSS", nullptr);
    LightSet shared;
    // Both scenes put their lights into one set, so the set now holds pointers to lights owned by
    // two different scenes.
    scene.SetLightSet(&shared);
    other.SetLightSet(&shared);
    ASSERT_EQ(shared.GetLightCount(), 2);
    EXPECT_EQ(shared.GetLight(0)->GetName(), "Sun");
    scene.Update();
    // The update sets the other camera pointers but not this one, so it is set by hand to have it
    // cleared later.
    ProjectionMap::SetProjectorCamera(scene.GetActiveCamera());
    ASSERT_EQ(shared.GetAppliedLightCount(), 2);

    m_pScene.reset();

    ASSERT_EQ(shared.GetLightCount(), 1);
    EXPECT_EQ(shared.GetLight(0)->GetName(), "Lamp");
    // The count of applied lights drops with the deletion itself, not only at the next update.
    EXPECT_EQ(shared.GetAppliedLightCount(), 1);
    EXPECT_EQ(Camera::GetCurrentCamera(), nullptr);
    EXPECT_EQ(Object::GetBillboardCamera(), nullptr);
    EXPECT_EQ(MaxNoiseModifier::GetCamera(), nullptr);
    EXPECT_EQ(EnvironmentMap::GetCamera(), nullptr);
    EXPECT_EQ(ProjectionMap::GetViewCamera(), nullptr);
    EXPECT_EQ(ProjectionMap::GetProjectorCamera(), nullptr);
    other.Update();
    EXPECT_EQ(shared.GetAppliedLightCount(), 1);
}

TEST_F(SceneTest, ARemovedLightLeavesTheSceneAndItsSet)
{
    ScenePack::Scene pack;
    AddPackLight(pack, "Lamp")->add_excludedobject("Hull");
    AddPackLight(pack, "Sun");
    AddPackGeom(pack, "Hull");
    Scene& scene = LoadPack(pack, "Lights.SSS");
    Light* pLamp = scene.GetLight("Lamp");
    ASSERT_NE(pLamp, nullptr);
    ASSERT_EQ(scene.GetGeomObject("Hull")->GetExcludedLights(), std::vector<Light*>{pLamp});
    // Takes the light out of the scene, its light set and the exclusion lists, but neither
    // detaches it from its parent nor deletes it. Both are left to the caller, in that order, as
    // below.
    scene.RemoveObject(pLamp);
    EXPECT_TRUE(scene.GetGeomObject("Hull")->GetExcludedLights().empty());
    pLamp->GetParent()->RemoveChild(pLamp);
    delete pLamp;
    ASSERT_EQ(scene.GetLights().size(), 1u);
    ASSERT_EQ(scene.GetLightSet()->GetLightCount(), 1);
    // Switching off, switching on and updating all walk the lights. A pointer to the deleted lamp
    // left in any list would be used here.
    scene.DisableLights();
    scene.EnableLights();
    scene.Update();
    ASSERT_EQ(scene.GetLightSet()->GetAppliedLightCount(), 1);
    EXPECT_EQ(scene.GetLightSet()->GetLight(0)->GetName(), "Sun");
}

TEST_F(SceneTest, ARemovedCameraIsNoLongerActiveAnywhere)
{
    ScenePack::Scene pack;
    AddPackCamera(pack, "View");
    AddPackCamera(pack, "Other");
    AddPackGeom(pack, "Hull");
    Scene& scene = LoadPack(pack, "Cameras.SSS");
    Camera* pView = scene.GetCamera("View");
    ASSERT_EQ(scene.GetActiveCamera(), pView);
    scene.Update();
    ProjectionMap::SetProjectorCamera(pView);

    // Another camera leaves the active one alone.
    Camera* pOther = scene.GetCamera("Other");
    scene.RemoveObject(pOther);
    EXPECT_EQ(scene.GetActiveCamera(), pView);
    EXPECT_EQ(EnvironmentMap::GetCamera(), pView);

    scene.RemoveObject(pView);
    EXPECT_EQ(scene.GetActiveCamera(), nullptr);
    EXPECT_EQ(MaxNoiseModifier::GetCamera(), nullptr);
    EXPECT_EQ(EnvironmentMap::GetCamera(), nullptr);
    EXPECT_EQ(ProjectionMap::GetViewCamera(), nullptr);
    EXPECT_EQ(ProjectionMap::GetProjectorCamera(), nullptr);
    // Removed cameras belong to the test now. Each is taken from its parent first, so that no node
    // keeps a deleted child.
    for (Camera* pCamera : {pView, pOther})
    {
        pCamera->GetParent()->RemoveChild(pCamera);
        delete pCamera;
    }
    EXPECT_EQ(Camera::GetCurrentCamera(), nullptr);
    // Drawn again, the scene goes without a camera.
    scene.Update();
    EXPECT_EQ(scene.GetActiveCamera(), nullptr);
}

// A cut shows a camera for the first time in a steady frame: neither a loaded camera, a copy nor
// one made by name may allocate when a scene first takes it.
TEST_F(SceneTest, ShowingACameraForTheFirstTimeAllocatesNothing)
{
    ScenePack::Scene pack;
    AddPackCamera(pack, "View");
    AddPackCamera(pack, "Other");
    Scene& scene = LoadPack(pack, "FirstShow.SSS");
    // Made by name alone and by copying, these two reach the scene without having been loaded from
    // a pack.
    Camera made("Made");
    Camera copy(*scene.GetCamera("View"), "Copy");
    for (Camera* pCamera : {scene.GetCamera("Other"), &made, &copy})
    {
        const unsigned uBefore = GetAllocationCount();
        scene.SetActiveCamera(pCamera);
        EXPECT_EQ(GetAllocationCount(), uBefore) << pCamera->GetName();
        EXPECT_EQ(scene.GetActiveCamera(), pCamera);
    }
    // The made camera and the copy end with this test body, while the scene lives until TearDown,
    // so it must let go of them first.
    scene.SetActiveCamera(nullptr);
}

TEST_F(SceneTest, ReplacedAndDefaultMaterialsStayWhileMeshesUseThem)
{
    ScenePack::Scene first, second;
    AddPackMaterial(first, "Hull");
    AddPackGeom(first, "Boat", "", "Hull");
    AddPackGeom(first, "Raft", "", "Unknown");
    // The power of 7 tells the new Hull from the old one, whose power is 0.
    AddPackMaterial(second, "Hull")->set_power(7.0f);
    Scene& scene = LoadPack(first, "First.SSS");
    Material* pOld = scene.GetMaterial("Hull");
    LoadPack(second, "Second.SSS");

    EXPECT_NE(scene.GetMaterial("Hull"), pOld);
    EXPECT_EQ(scene.GetMaterial("Hull")->GetD3DMaterial().Power, 7.0f);
    // Still the old one, alive: the destructor of the scene deletes it.
    EXPECT_EQ(scene.GetGeomObject("Boat")->GetMesh(0)->GetMaterial(), pOld);
    EXPECT_EQ(pOld->GetName(), "Hull");
    // No pack has "Unknown", so the mesh draws with a default material that bears the missing
    // name. The scene does not list it, hence the null in the last check.
    Material* pDefault = scene.GetGeomObject("Raft")->GetMesh(0)->GetMaterial();
    ASSERT_NE(pDefault, nullptr);
    EXPECT_EQ(pDefault->GetName(), "Unknown");
    EXPECT_EQ(scene.GetMaterial("Unknown"), nullptr);
}

TEST_F(SceneTest, ADeletedSceneLeavesNoLiveAllocation)
{
    // The pack brings together what a scene has to own or undo: a material, a light with an
    // exclusion, a duplicate name, a default material, an occluder and a camera.
    ScenePack::Scene pack;
    AddPackMaterial(pack, "Hull");
    SetPackColor(pack.mutable_environment()->mutable_ambient(), 0.2f, 0.2f, 0.2f);
    AddPackLight(pack, "Lamp")->add_excludedobject("Boat");
    AddPackGeom(pack, "Boat");
    AddPackGeom(pack, "Boat");  // a duplicate, owned all the same
    AddPackGeom(pack, "Raft", "Boat", "Unknown");
    AddPackGeom(pack, "Box_Occluder01");
    AddPackCamera(pack, "View");
    m_folder.WritePack("Leak.SSS", pack);
    // The meshes made and deleted without a scene leave nothing in the buffer pools either.
    auto meshesAlone = [&] {
        // The result is the difference in live allocations over two rounds, so anything a round
        // fails to give back shows as a positive number.
        const std::ptrdiff_t before = GetLiveAllocations();
        for (int iLoad = 0; iLoad < 2; ++iLoad)
            for (const ScenePack::GeomObject& message : pack.geomobject())
                delete new GeomObject(message, nullptr);
        return GetLiveAllocations() - before;
    };
    auto scene = [&] {
        const std::ptrdiff_t before = GetLiveAllocations();
        {
            // The scene lives in a block of its own so that it is deleted before the second count.
            // Loading the pack twice makes every object of the second load a duplicate and
            // replaces the material, and all of them must go with the scene.
            Scene loaded(&m_device);
            loaded.Load("Leak.SSS", nullptr);
            loaded.Load("Leak.SSS", nullptr);
        }
        return GetLiveAllocations() - before;
    };
    // The first rounds make what lives for the process (singletons, descriptors, caches).
    meshesAlone();
    scene();
    EXPECT_EQ(meshesAlone(), 0);
    EXPECT_EQ(scene(), 0);
}

}  // namespace
