// The product's generated scene packs (compiled into this program from the build's packs, with
// the shipped effect library) on Wine's device: each parses whole and loads with a clean log,
// every name the product looks up is there with its kind and placement, every material finds an
// effect document in each slot state the set-up and the camera tour give it, the images decode
// at their maps' sizes and the island paths keep the tour's rules.
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"
#include "Graphics/WineDeviceTest.h"
#include "Scene.pb.h"
#include "Scene/StorageFileInputStream.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
// One row drives every test here. szNoProjection is a regular expression that
// MaterialsAndProjection matches against whole object names, so "Sky.*" takes in "Sky_top01" while
// "Water_cove01" takes in only that exact name.
struct TPack
{
    const char* szName;
    float fOffsetX;  // where the tour places an island; 0 for the main pack
    // Objects whose projection slot the set-up and the tour keep off (ShowProjection's patterns
    // for the main pack; the water and, on the cove, the spots for the islands).
    const char* szNoProjection;
};

const TPack c_packs[] = {
    {"MARIVELO.SSS", 0.0f, "Sky.*|Spot_glass0.*|bb_Spot_light0.*"},
    {"UWGALLEON.SSS", 50000.0f, "Water_galleon01"},
    {"UWTOWERS.SSS", 80000.0f, "Water_tower01"},
    {"DEVORE.SSS", 80000.0f, "Water_cove01|Spot.*|bb_Spot.*"},
};

// The tour checks use this z twice: as the height of the boat that each path starts from, and as
// the height each placed path point must keep to within one unit.
const float c_fBoatDepth = -1500.0f;

// Each entry is sought as a plain, case-sensitive piece of the load log, so "ERROR" and "Error in"
// are separate entries and neither covers the other.
const char* const c_badLogLines[] = {"FAILED to", "ERROR", "unknown map id", "Can't combine", "have vertex color",
                                     "Error in"};

// Reads the pack straight into its protobuf message without building a Scene, so the tests have
// the raw data to hold the loaded scene against. *pbWhole turns true only when the file opened and
// the parse succeeded; after a failed open the returned message is empty. An opened file is closed
// whether or not it parsed.
ScenePack::Scene ParsePack(const std::string& strName, bool* pbWhole)
{
    ScenePack::Scene pack;
    Storage::CMainStorage* pStorage = Storage::CMainStorage::GetInstance();
    Storage::IStorageFile* pFile = pStorage->Open(strName);
    *pbWhole = pFile && ParseScenePack(pFile, pack);
    if (pFile)
        pStorage->Close(pFile);
    return pack;
}

// The log lines written while f runs.
template <typename F> std::string LogOf(F f)
{
    // The log is only ever read here, so the lines of f are found by length: with 120 characters
    // before and 150 after, the last 30 are returned. If the text has not grown, the result is an
    // empty string, which also keeps substr from being given a start past the end.
    const size_t uBefore = g_log.GetText().size();
    f();
    const std::string strText = g_log.GetText();
    return strText.size() > uBefore ? strText.substr(uBefore) : std::string();
}

class PackContentTest : public WineDeviceTest
{
protected:
    // Loads on the fixture's device and passes ownership of the scene to the caller. How the load
    // went is told only by the text in *pLog and by what the scene then holds, so a caller that
    // cares must look at one of them.
    std::unique_ptr<Scene> LoadScene(const std::string& strName, std::string* pLog)
    {
        std::unique_ptr<Scene> pScene(new Scene(m_pDevice));
        *pLog = LogOf([&] { pScene->Load(strName, nullptr); });
        return pScene;
    }
};

TEST_F(PackContentTest, EachPackParsesWholeAndLoadsWithACleanLog)
{
    for (const TPack& pack : c_packs)
    {
        SCOPED_TRACE(pack.szName);
        bool bWhole = false;
        const ScenePack::Scene message = ParsePack(pack.szName, &bWhole);
        EXPECT_TRUE(bWhole);
        // The lower bounds keep an empty message from passing: without them, a pack with nothing
        // in it would satisfy the count comparisons below as 0 == 0.
        EXPECT_GT(message.geomobject_size(), 20);
        EXPECT_GT(message.textureimage_size(), 4);
        std::string strLog;
        std::unique_ptr<Scene> pScene = LoadScene(pack.szName, &strLog);
        for (const char* szBad : c_badLogLines)
            EXPECT_EQ(strLog.find(szBad), std::string::npos) << szBad << "\n" << strLog;
        // Geometry objects, cameras and lights lie in three lists of the message but are counted
        // together by the scene, so the sum has to match exactly: an object dropped or added by
        // the load breaks the equality.
        EXPECT_EQ(pScene->GetObjectCount(),
                  message.geomobject_size() + message.camera_size() + message.light_size());
        EXPECT_EQ(pScene->GetMaterialCount(), message.material_size());
    }
}

TEST_F(PackContentTest, ImagesDecodeAtTheSizesTheirMapsGive)
{
    for (const TPack& pack : c_packs)
    {
        SCOPED_TRACE(pack.szName);
        bool bWhole = false;
        const ScenePack::Scene message = ParsePack(pack.szName, &bWhole);
        // The pointers lead into message, which is declared before the map and not changed
        // afterwards, so they stay valid for the whole pass over the materials.
        std::map<std::string, const ScenePack::TextureImage*> images;
        for (const auto& image : message.textureimage())
            images[image.name()] = &image;
        for (const auto& material : message.material())
            for (const auto& map : material.texturemap())
                for (const std::string& strTexture : map.texture())
                {
                    SCOPED_TRACE(material.name() + " / " + strTexture);
                    // This has to be an ASSERT: it leaves the test before the operator[] below
                    // would insert a null pointer for an unknown name and dereference it.
                    ASSERT_EQ(images.count(strTexture), 1u) << "not embedded";
                    const std::string& data = images[strTexture]->data();
                    D3DXIMAGE_INFO info = {};
                    // Reads format and size from the image's header bytes in memory; no texture is
                    // created, so the numbers are those of the stored image and not of a size the
                    // device rounded to.
                    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(data.data(), UINT(data.size()), &info), D3D_OK);
                    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
                    EXPECT_EQ(int(info.Width), map.width());
                    EXPECT_EQ(int(info.Height), map.height());
                    if (map.typename_() == "Environment")
                    {
                        EXPECT_EQ(info.Width, info.Height);
                    }
                }
    }
}

// Node is the loosest kind: the lookup test compares the type id for the other object kinds but
// skips that comparison for Node rows.
enum class EKind { Geometry, Node, Camera, Light, Material };

// A row carries one rule. KeepsRule judges those for objects; MergedAlpha is read only in the
// material branch of the lookup test, where a material with another rule is merely required to
// exist.
enum class ERule
{
    None,
    Leaf,             // geometry with its own mesh and nothing under it (a hidden tree)
    OneMesh,          // a spot object: the pass draws part 0 only
    RestAtRoot,       // at the root, x = y = 0, unrotated, below the surface
    CentreAtRoot,     // at the root, between the rest depth and the surface
    ChildOfLand,      // a direct child of "Land"
    PureTranslation,  // still and unrotated
    UnderwaterLoop,   // animated, every key below the surface
    AboveWaterLoop,   // animated, every key above the surface
    Animated,
    Still,
    LooksDown,        // unrotated, above the scene
    MergedAlpha,      // its diffuse-alpha slot holds the texture
    MetreFromFirst,   // one metre (100 units) from "Dummy_meter01"
};

// Both strings are borrowed. In c_names they are literals; in the rows from NumberedNames szName
// points into the vector of strings that the caller owns.
struct TName
{
    const char* szPack;
    const char* szName;
    EKind kind;
    ERule rule;
};

// Rows are matched to c_packs by the text of these names, not by address. A spelling that differs
// from the one in c_packs would leave its rows unchecked without any failure, so the two places
// have to change together.
const char* const M = "MARIVELO.SSS";
const char* const G = "UWGALLEON.SSS";
const char* const T = "UWTOWERS.SSS";
const char* const C = "DEVORE.SSS";

// Order matters for two pairs. "Dummy_waterline01" stands before "Dummy_center02" and
// "Dummy_meter01" before "Dummy_meter02", because the rules of the later rows look up the earlier
// object and dereference it; the ASSERT on the earlier row ends the test first if that object is
// not found.
const TName c_names[] = {
    {M, "Water01", EKind::Geometry, ERule::Leaf}, {M, "Water03", EKind::Geometry, ERule::Leaf},
    {M, "Pena01", EKind::Geometry, ERule::Leaf}, {M, "Sky_top01", EKind::Geometry, ERule::Leaf},
    {M, "Sky_low01", EKind::Geometry, ERule::Leaf}, {M, "Marivelo", EKind::Geometry, ERule::None},
    {M, "M_Vint01", EKind::Geometry, ERule::None}, {M, "M_Vint02", EKind::Geometry, ERule::None},
    {M, "Spot_copper01", EKind::Geometry, ERule::None}, {M, "Omni03", EKind::Light, ERule::None},
    {M, "Dummy_waterline01", EKind::Node, ERule::RestAtRoot}, {M, "Dummy_center02", EKind::Node, ERule::CentreAtRoot},
    {M, "Dummy_center01", EKind::Node, ERule::None}, {M, "Dummy_water01", EKind::Node, ERule::None},
    {M, "Dummy_water02", EKind::Node, ERule::None}, {M, "Dummy_water03", EKind::Node, ERule::None},
    {M, "Camera_proj01", EKind::Camera, ERule::LooksDown}, {M, "Dummy_plankton", EKind::Node, ERule::None},
    {M, "Sound_engine01", EKind::Node, ERule::None}, {M, "Sound_vint01", EKind::Node, ERule::None},
    {M, "Sound_noise01", EKind::Node, ERule::None}, {M, "Dummy_meter01", EKind::Node, ERule::None},
    {M, "Dummy_meter02", EKind::Node, ERule::MetreFromFirst},
    {M, "Water 01", EKind::Material, ERule::None}, {M, "Water 02", EKind::Material, ERule::None},
    {M, "Pena", EKind::Material, ERule::None}, {M, "M Toretc", EKind::Material, ERule::None},
    {M, "M Toretc 02", EKind::Material, ERule::MergedAlpha}, {M, "M Toretc 03", EKind::Material, ERule::None},
    {G, "Land", EKind::Node, ERule::PureTranslation}, {G, "Camera_proj01", EKind::Camera, ERule::Still},
    {G, "Plankton01", EKind::Node, ERule::ChildOfLand}, {G, "Bubble01", EKind::Node, ERule::ChildOfLand},
    {G, "Bubble02", EKind::Node, ERule::ChildOfLand}, {G, "Sound_dolphin01", EKind::Node, ERule::None},
    {G, "Water_galleon01", EKind::Geometry, ERule::None}, {G, "Water galleon 01", EKind::Material, ERule::None},
    {G, "Camera_p_c01", EKind::Camera, ERule::Animated}, {G, "Camera_p_c02", EKind::Camera, ERule::Animated},
    {G, "Camera_p_03", EKind::Camera, ERule::Still}, {G, "Camera_s_01", EKind::Camera, ERule::Still},
    {T, "Land", EKind::Node, ERule::PureTranslation}, {T, "Camera_proj01", EKind::Camera, ERule::Still},
    {T, "Plankton01", EKind::Node, ERule::ChildOfLand}, {T, "Water_tower01", EKind::Geometry, ERule::None},
    {T, "Water tower 01", EKind::Material, ERule::None},
    {T, "Camera_p_01", EKind::Camera, ERule::Animated}, {T, "Camera_p_02", EKind::Camera, ERule::Animated},
    {T, "Camera_p_03", EKind::Camera, ERule::Still}, {T, "Camera_s_01", EKind::Camera, ERule::Still},
    {C, "Land", EKind::Node, ERule::PureTranslation}, {C, "Camera_proj01", EKind::Camera, ERule::Still},
    {C, "Plankton01", EKind::Node, ERule::ChildOfLand}, {C, "Water_cove01", EKind::Geometry, ERule::None},
    {C, "Water cove 01", EKind::Material, ERule::None}, {C, "Spot blue 01", EKind::Material, ERule::MergedAlpha},
    {C, "Spot_blue01", EKind::Geometry, ERule::None}, {C, "Spot_blue02", EKind::Geometry, ERule::None},
    {C, "Spot_blue03", EKind::Geometry, ERule::None},
    {C, "Camera_p_c01", EKind::Camera, ERule::Animated}, {C, "Camera_p_02", EKind::Camera, ERule::Animated},
    {C, "Camera_p_03", EKind::Camera, ERule::Still}, {C, "Camera_s_01", EKind::Camera, ERule::Still},
};

// Names made by number: lamps, boards, cameras, particle dummies and smokes.
std::vector<TName> NumberedNames(std::vector<std::string>* pStorage)
{
    std::vector<TName> names;
    // The name pointer stays null at this point because a later push_back may reallocate the
    // storage and move the strings, which would leave pointers taken now dangling. The last loop
    // of the function fills them in once the storage has stopped growing.
    auto add = [&](const char* szPack, const std::string& strName, EKind kind, ERule rule) {
        pStorage->push_back(strName);
        names.push_back({szPack, nullptr, kind, rule});
    };
    char sz[64];
    for (int i = 1; i <= 5; ++i)
    {
        std::snprintf(sz, sizeof(sz), "Spot_glass%02d", i);
        add(M, sz, EKind::Geometry, ERule::OneMesh);
        std::snprintf(sz, sizeof(sz), "bb_Spot_light%02d", i);
        add(M, sz, EKind::Geometry, ERule::OneMesh);
        std::snprintf(sz, sizeof(sz), "Camera_u_%02d", i);
        add(M, sz, EKind::Camera, ERule::UnderwaterLoop);
        std::snprintf(sz, sizeof(sz), "Camera_a_%02d", i);
        add(M, sz, EKind::Camera, ERule::AboveWaterLoop);
    }
    for (int i = 1; i <= 4; ++i)
    {
        std::snprintf(sz, sizeof(sz), "Spot board %02d", i);
        add(M, sz, EKind::Geometry, ERule::None);
    }
    // "Dummy_splash" runs from 01 to 03, the other three prefixes from 01 to 02, which makes nine
    // rows.
    for (const char* szPrefix : {"Dummy_splash", "Dummy_burun", "Dummy_streamdown", "Dummy_fountain"})
        for (int i = 1; i <= (std::string(szPrefix) == "Dummy_splash" ? 3 : 2); ++i)
        {
            std::snprintf(sz, sizeof(sz), "%s%02d", szPrefix, i);
            add(M, sz, EKind::Node, ERule::None);
        }
    for (int i = 1; i <= 6; ++i)
    {
        std::snprintf(sz, sizeof(sz), "Dummy_bubble%02d", i);
        add(M, sz, EKind::Node, ERule::None);
    }
    // The numbering starts at 2, so the rows are "Smoke02" to "Smoke05".
    for (int i = 2; i <= 5; ++i)
    {
        std::snprintf(sz, sizeof(sz), "Smoke%02d", i);
        add(C, sz, EKind::Node, ERule::ChildOfLand);
    }
    // Row i belongs to string i only if the storage was empty on entry. From here on the caller
    // must neither add to the storage nor destroy it while the rows are in use.
    for (size_t i = 0; i < names.size(); ++i)
        names[i].szName = (*pStorage)[i].c_str();
    return names;
}

// Compares the first three rows with the identity and leaves out the fourth, which holds the
// translation. Scaling and mirroring fail as well as rotation: a scale of 1.1 differs by 0.1 on
// the diagonal, far beyond the tolerance of 0.00001.
bool IsUnrotated(const D3DXMATRIX& m)
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(m.m[r][c] - identity.m[r][c]) > 1e-5f)
                return false;
    return true;
}

// The world z of every key of an animated camera at the root, from the pack.
std::vector<float> KeyHeights(const ScenePack::Scene& message, const std::string& strName)
{
    // The matrix values are stored row after row, so index 14 is row 3, column 2 (3 * 4 + 2), the
    // z of the translation. That is a world height only while the camera has no moved parent. A
    // name no camera bears gives an empty list.
    std::vector<float> heights;
    for (const auto& camera : message.camera())
        if (camera.object().name() == strName)
            for (const auto& frame : camera.object().matrixframe())
                heights.push_back(frame.matrix().values(14));
    return heights;
}

::testing::AssertionResult KeepsRule(Scene& scene, const ScenePack::Scene& message, Object* pObject, ERule rule)
{
    const D3DXMATRIX& local = *pObject->GetLocalMatrix();
    const bool bAtRoot = pObject->GetParent() == scene.GetRoot();
    switch (rule)
    {
    case ERule::None: return ::testing::AssertionSuccess();
    case ERule::Leaf:
    {
        // The cast is unchecked, so Leaf and OneMesh may be given only to rows of kind Geometry.
        GeomObject* pGeom = static_cast<GeomObject*>(pObject);
        if (pGeom->GetMeshCount() < 1 || pObject->GetChildCount() != 0)
            return ::testing::AssertionFailure() << pGeom->GetMeshCount() << " meshes, " << pObject->GetChildCount()
                                                 << " children";
        return ::testing::AssertionSuccess();
    }
    case ERule::OneMesh:
        if (static_cast<GeomObject*>(pObject)->GetMeshCount() != 1 || pObject->GetChildCount() != 0)
            return ::testing::AssertionFailure() << "not one mesh without children";
        return ::testing::AssertionSuccess();
    case ERule::RestAtRoot:
        // The negated comparison makes a NaN height fail too, since NaN < 0 is false; a plain _43
        // >= 0 would let it through. x and y are compared with zero exactly, without a tolerance.
        if (!bAtRoot || !IsUnrotated(local) || local._41 != 0.0f || local._42 != 0.0f || !(local._43 < 0.0f))
            return ::testing::AssertionFailure() << "at (" << local._41 << ", " << local._42 << ", " << local._43 << ")";
        return ::testing::AssertionSuccess();
    case ERule::CentreAtRoot:
    {
        // The lower bound comes from another object of the same scene, so this rule fits only a
        // pack that has "Dummy_waterline01". Both bounds are exclusive: with a rest of -400, a
        // centre at -200 passes and one at -400 fails.
        const float fRest = scene.GetObject("Dummy_waterline01", Object::KindNode)->GetLocalMatrix()->_43;
        if (!bAtRoot || !(local._43 > fRest && local._43 < 0.0f))
            return ::testing::AssertionFailure() << "z " << local._43 << ", rest " << fRest;
        return ::testing::AssertionSuccess();
    }
    case ERule::ChildOfLand:
        if (!pObject->GetParent() || pObject->GetParent()->GetName() != "Land")
            return ::testing::AssertionFailure() << "parent " << pObject->GetParentName();
        return ::testing::AssertionSuccess();
    case ERule::PureTranslation:
        if (!bAtRoot || !IsUnrotated(local) || pObject->HasAnimation())
            return ::testing::AssertionFailure() << "not a still translation at the root";
        return ::testing::AssertionSuccess();
    case ERule::UnderwaterLoop:
    case ERule::AboveWaterLoop:
    {
        if (!pObject->HasAnimation())
            return ::testing::AssertionFailure() << "not animated";
        // The keys are taken from the parsed message by the object's name, so every stored key is
        // tested and not just the pose the scene shows now. A key at exactly 0 fails both rules.
        for (float z : KeyHeights(message, pObject->GetName()))
            if (rule == ERule::UnderwaterLoop ? !(z < 0.0f) : !(z > 0.0f))
                return ::testing::AssertionFailure() << "a key at z " << z;
        return ::testing::AssertionSuccess();
    }
    case ERule::Animated:
        return pObject->HasAnimation() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "still";
    case ERule::Still:
        return !pObject->HasAnimation() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "animated";
    case ERule::LooksDown:
        if (!IsUnrotated(local) || !(local._43 > 0.0f) || pObject->HasAnimation())
            return ::testing::AssertionFailure() << "not unrotated above the scene";
        return ::testing::AssertionSuccess();
    case ERule::MetreFromFirst:
    {
        const D3DXVECTOR3 d = *pObject->GetPosition() - *scene.GetObject("Dummy_meter01", Object::KindNode)->GetPosition();
        if (std::fabs(D3DXVec3Length(&d) - 100.0f) > 1e-2f)
            return ::testing::AssertionFailure() << D3DXVec3Length(&d) << " units apart";
        return ::testing::AssertionSuccess();
    }
    // Breaking out leads to the failure after the switch, so an object row given this material
    // rule by mistake is reported instead of passing.
    case ERule::MergedAlpha: break;
    }
    return ::testing::AssertionFailure() << "rule not for objects";
}

TEST_F(PackContentTest, EveryLookedUpNameIsThereWithItsKindAndPlacement)
{
    // Declared before names because the numbered rows point into these strings. Copying the rows
    // into names copies only the pointers, so this vector has to stay unchanged until the test
    // ends.
    std::vector<std::string> numbered;
    std::vector<TName> names(std::begin(c_names), std::end(c_names));
    const std::vector<TName> more = NumberedNames(&numbered);
    names.insert(names.end(), more.begin(), more.end());
    for (const TPack& pack : c_packs)
    {
        std::string strLog;
        std::unique_ptr<Scene> pScene = LoadScene(pack.szName, &strLog);
        bool bWhole = false;
        const ScenePack::Scene message = ParsePack(pack.szName, &bWhole);
        for (const TName& name : names)
        {
            if (std::string(name.szPack) != pack.szName)
                continue;
            SCOPED_TRACE(std::string(pack.szName) + ": " + name.szName);
            if (name.kind == EKind::Material)
            {
                Material* pMaterial = pScene->GetMaterial(name.szName);
                ASSERT_NE(pMaterial, nullptr);
                if (name.rule == ERule::MergedAlpha)
                {
                    EXPECT_TRUE(pMaterial->GetEffect().IsMapEnabled(MaterialEffect::SlotDiffuseAlpha));
                }
                continue;
            }
            const int iKind = name.kind == EKind::Geometry ? Object::KindGeometry
                              : name.kind == EKind::Camera ? Object::KindCamera
                              : name.kind == EKind::Light  ? Object::KindLight
                                                           : Object::KindNode;
            // The lookup asks for KindNode whatever the row says, and the type id comparison below
            // then judges the real kind. An object of the wrong kind is thus reported as such and
            // not as an absent name.
            Object* pObject = pScene->GetObject(name.szName, Object::KindNode);
            ASSERT_NE(pObject, nullptr);
            if (name.kind != EKind::Node)
            {
                EXPECT_EQ(pObject->GetTypeId(), iKind);
            }
            EXPECT_TRUE(KeepsRule(*pScene, message, pObject, name.rule));
        }
    }
}

// Every geometry object's materials, and whether any of them may receive the projection.
std::map<Material*, bool> MaterialsAndProjection(Scene& scene, const std::string& strNoProjection)
{
    std::map<Material*, bool> materials;
    const std::regex noProjection(strNoProjection);
    scene.ForEachObject(".*", [&](Object* pObject) {
        if (pObject->GetTypeId() != Object::KindGeometry)
            return;
        GeomObject* pGeom = static_cast<GeomObject*>(pObject);
        const bool bProjected = !std::regex_match(pObject->GetName(), noProjection);
        // A material seen for the first time starts as false, and the "or" keeps a true once it is
        // set. A material shared by "Sky_top01" and an object outside the pattern therefore ends
        // as true, whichever of them is visited first.
        for (int i = 0; i < pGeom->GetMeshCount(); ++i)
            if (Material* pMaterial = pGeom->GetMesh(i)->GetMaterial())
                materials[pMaterial] = materials[pMaterial] || bProjected;
    });
    return materials;
}

TEST_F(PackContentTest, EveryMaterialFindsAnEffectDocumentInEachSlotStateItIsGiven)
{
    for (const TPack& pack : c_packs)
    {
        SCOPED_TRACE(pack.szName);
        std::string strLog;
        std::unique_ptr<Scene> pScene = LoadScene(pack.szName, &strLog);
        std::map<Material*, bool> used = MaterialsAndProjection(*pScene, pack.szNoProjection);
        // Materials no object draws are still found as loaded.
        for (int i = 0; i < pScene->GetMaterialCount(); ++i)
            used.emplace(pScene->GetMaterial(i), false);
        // The lamp housing's environment map goes off under water and on again above it.
        Material* pCopper = nullptr;
        if (GeomObject* pHousing = pScene->GetGeomObject("Spot_copper01"))
            pCopper = pHousing->GetMeshCount() > 0 ? pHousing->GetMesh(0)->GetMaterial() : nullptr;
        // Compares two booleans, so it fails both when the main pack lacks the housing's material
        // and when an island pack has one.
        EXPECT_EQ(pCopper != nullptr, std::string(pack.szName) == "MARIVELO.SSS");
        for (const auto& entry : used)
        {
            Material* pMaterial = entry.first;
            SCOPED_TRACE(pMaterial->GetName());
            MaterialEffect& effect = pMaterial->GetEffect();
            // Read before the loops, because they switch this slot themselves; without the kept
            // value, a material that was loaded without an environment map would be given one.
            const bool bEnvironment = effect.IsMapEnabled(MaterialEffect::SlotEnvironment);
            // The set-up switches every bump map off.
            pMaterial->SetMapEnabled(MaterialEffect::SlotBump, false);
            // An unprojected material gets one pass and a projected one two. The housing gets
            // three if it is projected: neither change, environment off, and environment off with
            // projection on; the fourth combination is skipped below.
            for (int iProjection = 0; iProjection < (entry.second ? 2 : 1); ++iProjection)
                for (int iEnvironment = 0; iEnvironment < (pMaterial == pCopper ? 2 : 1); ++iEnvironment)
                {
                    // The housing is projected only while its environment map is off.
                    if (pMaterial == pCopper && iProjection == 1 && iEnvironment == 0)
                        continue;
                    pMaterial->SetMapEnabled(MaterialEffect::SlotProjection, iProjection == 1);
                    pMaterial->SetMapEnabled(MaterialEffect::SlotEnvironment, bEnvironment && iEnvironment == 0);
                    // Success is judged by the log: the search runs with the slots just set, and
                    // only the text it writes itself is examined, so a failure of an earlier state
                    // is not counted again.
                    const std::string strFind = LogOf([&] { effect.FindEffectWithDevice(); });
                    EXPECT_EQ(strFind.find("FAILED to find"), std::string::npos)
                        << "projection " << iProjection << ", environment off " << iEnvironment << ": " << strFind;
                }
        }
    }
}

TEST_F(PackContentTest, IslandPathsKeepTheTourRules)
{
    for (const TPack& pack : c_packs)
    {
        // An offset of zero marks a pack that the tour does not place as an island, so it has no
        // paths to check.
        if (pack.fOffsetX == 0.0f)
            continue;
        SCOPED_TRACE(pack.szName);
        std::string strLog;
        std::unique_ptr<Scene> pScene = LoadScene(pack.szName, &strLog);
        // Read as the tour reads them: "Path_%u_%u_%f", in name order.
        std::map<unsigned, std::map<unsigned, std::pair<float, Object*>>> paths;
        // "Path_02_03_1.5" is read as path 2, point 3, step 1.5. An ASSERT inside this lambda
        // leaves only the lambda: the bad object is skipped and recorded as a failure, and the
        // visit goes on to the next one.
        pScene->ForEachObject("Path_.._.._.*", [&](Object* pObject) {
            unsigned p = 0, k = 0;
            float fStep = 0.0f;
            ASSERT_EQ(std::sscanf(pObject->GetName().c_str(), "Path_%u_%u_%f", &p, &k, &fStep), 3) << pObject->GetName();
            EXPECT_GT(fStep, 0.0f) << pObject->GetName();
            EXPECT_EQ(pObject->GetParentName(), "Land") << pObject->GetName();
            paths[p][k] = {fStep, pObject};
        });
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths.begin()->first, 1u);
        // The map is sorted and its keys are distinct, so starting at 1 and ending at the number
        // of entries proves there is no gap: keys 1, 2, 4 end at 4 but number 3. The point numbers
        // below are tested the same way.
        EXPECT_EQ(paths.rbegin()->first, unsigned(paths.size())) << "a gap in the path numbers";
        const float fLandZ = pScene->GetObject("Land", Object::KindNode)->GetLocalMatrix()->_43;
        for (const auto& path : paths)
        {
            SCOPED_TRACE("path " + std::to_string(path.first));
            ASSERT_GE(path.second.size(), 3u);
            EXPECT_EQ(path.second.begin()->first, 1u);
            EXPECT_EQ(path.second.rbegin()->first, unsigned(path.second.size())) << "a gap in the point numbers";
            // Placed as a visit places it: turned so that point 1 lies ahead of the boat, moved
            // by the offset; the boat at the origin at its depth, then point after point.
            const D3DXMATRIX& first = *path.second.begin()->second.second->GetLocalMatrix();
            const float r = std::sqrt(first._41 * first._41 + first._42 * first._42);
            // The next line divides by r, and a point on the origin would have no direction to
            // turn by, so the test stops here instead of going on with a meaningless angle.
            ASSERT_GT(r, 1.0f) << "the first point lies on Land's origin";
            // asin gives angles from -90 to 90 degrees only, so a point with negative x needs the
            // mirrored angle. For (-3, 4), r is 5 and asin(0.8) is 0.927; pi minus that is 2.214,
            // whose cosine is -0.6 as it should be.
            float fAngle = std::asin(first._42 / r);
            if (first._41 < 0.0f)
                fAngle = 3.1415927f - fAngle;
            D3DXMATRIX turn, move, place;
            // Turning by the negative angle brings point 1 onto the positive x axis: (-3, 4)
            // becomes (5, 0).
            D3DXMatrixRotationZ(&turn, -fAngle);
            D3DXMatrixTranslation(&move, -pack.fOffsetX, 0.0f, fLandZ);
            // D3DX multiplies row vectors from the left, so the turn acts first, about Land's
            // origin, and the move after it. The other order would swing the whole offset around
            // the world origin.
            place = turn * move;
            D3DXVECTOR3 previous(0.0f, 0.0f, c_fBoatDepth);
            for (const auto& point : path.second)
            {
                const D3DXMATRIX& local = *point.second.second->GetLocalMatrix();
                D3DXVECTOR3 at, in(local._41, local._42, local._43);
                // The points are direct children of "Land", as was checked while reading them, so
                // their local translation is relative to Land and place alone carries it into the
                // world.
                D3DXVec3TransformCoord(&at, &in, &place);
                const D3DXVECTOR3 d = at - previous;
                EXPECT_GT(D3DXVec3Length(&d), 10.0f) << "point " << point.first;
                // Length alone is not enough: a step of (0, 0, 20) is 20 units long and passes the
                // check above, yet has no horizontal direction, and this line rejects it.
                EXPECT_GT(std::sqrt(d.x * d.x + d.y * d.y), 1.0f) << "a vertical segment to point " << point.first;
                EXPECT_NEAR(at.z, c_fBoatDepth, 1.0f) << "point " << point.first;
                previous = at;
            }
        }
    }
}
} // namespace
