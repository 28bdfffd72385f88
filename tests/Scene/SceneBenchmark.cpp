// Loading a pack shaped like the product's main pack (49 images of 256 x 256, 34 materials, 97
// geometry objects of which 80 have a mesh of up to 4000 vertices, 11 nodes with 400 key frames)
// and the main pack the build generates on Wine's device, each timed by phase against the bare
// parse and the bare D3DX creations; then the
// per-frame Scene::Update on the recording device against a plain loop that sets each part's
// world, FVF, stream and indices and draws it. Run it inside a display.
#include "BenchmarkArgs.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/TestImages.h"
#include "Graphics/WineDevice.h"
#include "Scene/SceneTestSupport.h"
#include "Scene/StorageFileInputStream.h"
#include "Utils/LiveAllocations.h"

#include <d3dx9.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A steady clock does not jump when the system time is set, so differences between two readings
// are never negative.
typedef std::chrono::steady_clock TClock;

double MsSince(TClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// The seed shifts the red and green patterns, so the images differ in content: seed 1 moves red by
// 17 and green by 1.
std::string MakeJpeg(IDirect3DDevice9* pDevice, unsigned uSeed)
{
    return MakeTestJpeg(pDevice, 256, [=](UINT x, UINT y) {
        return DWORD(D3DCOLOR_XRGB((x + uSeed * 17) & 0xFF, (y * 3 + uSeed) & 0xFF, (x ^ y) & 0xFF));
    });
}

// With images the materials carry 49 maps over 34 materials; without, none (the recording device
// creates no textures).
ScenePack::Scene MakePack(IDirect3DDevice9* pDevice, bool bImages)
{
    ScenePack::Scene pack;
    // Without images this loop does not run and the device is not touched, which is why
    // BenchmarkFrames can pass a null device.
    for (unsigned i = 0; bImages && i < 49; ++i)
    {
        ScenePack::TextureImage* pImage = pack.add_textureimage();
        pImage->set_name("image" + std::to_string(i) + ".jpg");
        pImage->set_data(MakeJpeg(pDevice, i));
    }
    unsigned uImage = 0;
    for (unsigned i = 0; i < 34; ++i)
    {
        ScenePack::Material* pMaterial = AddPackMaterial(pack, "Material" + std::to_string(i));
        for (const char* szType : {"Diffuse", "Diffuse2"})
        {
            // Character 7 is the terminator of "Diffuse" and the digit of "Diffuse2". Materials 0
            // to 14 therefore get two maps and the other 19 get one, 30 + 19 = 49, so each image
            // is used exactly once.
            if (!bImages || uImage >= 49 || (szType[7] == '2' && i >= 15))
                continue;
            ScenePack::TextureMap* pMap = pMaterial->add_texturemap();
            pMap->set_typename_(szType);
            pMap->set_texcoordchannel(0);
            pMap->add_texture("image" + std::to_string(uImage++) + ".jpg");
        }
    }
    // Node0 has no parent and the other sixteen nodes hang below it. Node0 to Node10 get the long
    // animation, so the whole tree sits under a moving node.
    for (unsigned i = 0; i < 17; ++i)
    {
        ScenePack::GeomObject* pNode = pack.add_geomobject();
        FillPackObject(pNode->mutable_object(), "Node" + std::to_string(i), i ? "Node0" : "");
        // The loop adds the frames from 33 ms to 399 * 33 = 13167 ms. The end time set below,
        // 13200 ms, lies one frame further.
        for (int f = 1; i < 11 && f < 400; ++f)
        {
            D3DXMATRIX m;
            D3DXMatrixTranslation(&m, 0.01f * float(f), 0.0f, 0.0f);
            ScenePack::MatrixFrame* pFrame = pNode->mutable_object()->add_matrixframe();
            pFrame->set_time(f * 33);
            SetPackMatrix(pFrame->mutable_matrix(), m);
        }
        pNode->mutable_object()->set_animtimeend(400 * 33);
    }
    for (unsigned i = 0; i < 80; ++i)
    {
        // 7 and 55 have no common factor, so the 80 objects run through all sizes from 8 to 62 and
        // the meshes are not all alike.
        const unsigned n = 8 + (i * 7) % 55;  // up to 63 x 63 = 3969 vertices
        // The two remainders spread the objects over all nodes and materials. Object0, Object34
        // and Object68 share Material0, while materials from number 12 on serve two objects each.
        ScenePack::GeomObject* pObject = AddPackGeom(pack, "Object" + std::to_string(i),
                                                     "Node" + std::to_string(i % 17),
                                                     "Material" + std::to_string(i % 34), n);
        (void)pObject;
    }
    AddPackLight(pack, "Sun");
    AddPackCamera(pack, "View", 0.0f, 0.0f, 60.0f);
    return pack;
}

// Loads the pack written as strFile, timed by phase against the bare parse of the same file and
// the bare D3DX creation of its images.
void BenchmarkLoad(IDirect3DDevice9* pDevice, const char* szLabel, const std::string& strFile,
                   const ScenePack::Scene& pack)
{
    // Each bare step runs twice and the second run counts: the first pays the decoder's start.
    double dBareParse = 0.0, dBareTextures = 0.0;
    TClock::time_point start;
    for (int iRun = 0; iRun < 2; ++iRun)
    {
        // The inner block ends before the clock is read, so the bare time covers opening the file,
        // parsing it, closing it and destroying the parsed message.
        start = TClock::now();
        {
            Storage::CMainStorage* pStorage = Storage::CMainStorage::GetInstance();
            Storage::IStorageFile* pFile = pStorage->Open(strFile);
            ScenePack::Scene parsed;
            ParseScenePack(pFile, parsed);
            pStorage->Close(pFile);
        }
        dBareParse = MsSince(start);
        start = TClock::now();
        // The images come from the pack already in memory, so this time holds no file access or
        // parsing, only creating and releasing the textures.
        for (const ScenePack::TextureImage& image : pack.textureimage())
        {
            IDirect3DTexture9* pTexture = nullptr;
            D3DXCreateTextureFromFileInMemory(pDevice, image.data().data(), UINT(image.data().size()), &pTexture);
            if (pTexture)
                pTexture->Release();
        }
        dBareTextures = MsSince(start);
    }

    Scene scene(pDevice);
    // The parse is timed by a call of its own, and the clock starts afresh before Load, so this
    // figure is not part of the phases measured below.
    start = TClock::now();
    scene.ParseSceneFile(strFile);
    const double dParse = MsSince(start);
    // Phase ends from the load callbacks: after the last material, after the last geometry object.
    std::map<std::string, TClock::time_point> ends;
    // The phases are told apart by name: the callback for the last material in the pack marks the
    // end of the textures, and the one for the last geometry object the end of the geometry. The
    // names must match what the scene reports during the load.
    const std::string strLastMaterial = pack.material_size() ? pack.material(pack.material_size() - 1).name() : "";
    const std::string strLastGeometry =
        pack.geomobject_size() ? pack.geomobject(pack.geomobject_size() - 1).object().name() : "";
    start = TClock::now();
    // Both ends begin at the start of the load, so a callback that does not fire still leaves a
    // defined time for the subtractions below.
    ends["textures"] = ends["geometry"] = start;
    bool bMaterialsDone = false;
    // Only the first call after the material counts. A later call under the same name would
    // otherwise move the end of the textures into the geometry phase.
    scene.AddLoadCallback(strLastMaterial, [&](bool bBefore) {
        if (!bBefore && !bMaterialsDone)
        {
            ends["textures"] = TClock::now();
            bMaterialsDone = true;
        }
    });
    // This one keeps overwriting its time, so the last call after the object decides where the
    // geometry ends.
    scene.AddLoadCallback(strLastGeometry, [&](bool bBefore) {
        if (!bBefore)
            ends["geometry"] = TClock::now();
    });
    scene.Load(strFile, nullptr);
    const TClock::time_point end = TClock::now();
    auto ms = [](TClock::time_point a, TClock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    // The phases follow one another without gaps: the geometry starts where the textures end, and
    // whatever remains until Load returns is counted as lights, cameras and hierarchy.
    const double dTextures = ms(start, ends["textures"]), dGeometry = ms(ends["textures"], ends["geometry"]);
    const double dHierarchy = ms(ends["geometry"], end);
    std::printf("load (%s): parse %.1f ms (bare %.1f, x%.2f), textures %.1f ms (bare D3DX %.1f, x%.2f), geometry %.1f ms, "
                "lights, cameras and hierarchy %.1f ms\n",
                szLabel, dParse, dBareParse, dParse / dBareParse, dTextures, dBareTextures, dTextures / dBareTextures,
                dGeometry, dHierarchy);
}

// The loads need a device that really creates textures, since JPEG encoding and D3DX run on it.
// Without one the function returns early, and main still goes on to the frame benchmark.
void BenchmarkLoads(CPackFolder& folder)
{
    CWineRenderDevice device(256, 256);
    IDirect3DDevice9* pDevice = device.Get();
    if (!pDevice)
    {
        std::printf("no Direct3D 9 device\n");
        return;
    }
    const ScenePack::Scene shaped = MakePack(pDevice, true);
    folder.WritePack("MARIVELO.SSS", shaped);
    BenchmarkLoad(pDevice, "shaped like the main pack", "MARIVELO.SSS", shaped);

    // The main pack the build generates, copied in under a name of its own.
    std::ifstream file(MARIVELO_GENERATED_MAIN_PACK, std::ios::binary);
    // The bytes are parsed here as well because BenchmarkLoad needs the message for its image data
    // and the last names. The test for empty bytes is separate, as an empty string parses as a
    // valid pack with nothing in it.
    const std::string strBytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ScenePack::Scene generated;
    if (strBytes.empty() || !generated.ParseFromString(strBytes))
    {
        std::printf("the generated main pack %s cannot be read\n", MARIVELO_GENERATED_MAIN_PACK);
        return;
    }
    folder.Folder().Write("GENERATED.SSS", strBytes);
    BenchmarkLoad(pDevice, "the generated main pack", "GENERATED.SSS", generated);
}

// Counts of one frame, filled by ReadCalls. Total adds up the device calls and leaves the
// allocations out, since those are reported on their own.
struct TFrameCalls
{
    unsigned uStates, uTransforms, uLightEnables, uLightSets, uBindings, uDraws, uAllocations;
    unsigned Total() const { return uStates + uTransforms + uLightEnables + uLightSets + uBindings + uDraws; }
};

// Takes the counts since the last reading and then resets the device, so one call per frame yields
// that frame's figures alone. The initialiser must come before the clearing, or it would read
// zeros. The draw records are emptied too, so they do not pile up over hundreds of frames.
TFrameCalls ReadCalls(CRecordingDevice& device, unsigned uAllocationsBefore)
{
    TFrameCalls calls = {device.GetStateCalls(), device.m_uTransformSets, device.m_uLightEnables,
                         device.m_uLightSets,    device.m_uBindings,      device.m_uDraws,
                         GetAllocationCount() - uAllocationsBefore};
    device.ClearCounts();
    device.m_drawBindings.clear();
    device.m_drawLights.clear();
    return calls;
}

// Sets Scene::Update against the least work that draws the same objects. The scene lives in an
// inner block so that it is destroyed while the manager still has its device. After that the
// manager releases its own objects and lets go of the device, which is a local variable and must
// not be reachable once this function returns.
void BenchmarkFrames(CPackFolder& folder, int iFrames)
{
    CRecordingDevice device;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(&device);
    folder.WritePack("Frames.SSS", MakePack(nullptr, false));
    {
        Scene scene(&device);
        scene.Load("Frames.SSS", nullptr);
        // One pass per material keeps the scene's draws comparable with the plain loop, which
        // draws each object once.
        for (auto it = scene.MaterialsBegin(); it != scene.MaterialsEnd(); ++it)
            it->second->SetPassCountOverride(1);
        // The pattern spells out Node0 to Node10, the nodes to which MakePack gives the long
        // animation.
        scene.ForEachObject("Node([0-9]|10)", [](Object* pNode) {
            pNode->PlayAnimation(0, 400 * 33, 1.0f, 0.0f, -1, false, false);
        });
        std::vector<GeomObject*> objects;
        // The cast is unchecked. It relies on MakePack using names that begin with Object for
        // geometry objects only.
        scene.ForEachObject("Object.*", [&](Object* p) { objects.push_back(static_cast<GeomObject*>(p)); });
        // Three frames run before anything is counted, so work done once at the start stays out of
        // the figures. The reading that follows is discarded and only resets the counters.
        for (int i = 0; i < 3; ++i)
            scene.Update();
        ReadCalls(device, GetAllocationCount());
        TFrameCalls sceneCalls = {};
        unsigned uMaxAllocations = 0;
        TClock::time_point start = TClock::now();
        // Both loops read and clear the counters inside the timed part, so that cost falls on both
        // sides. The call counts kept are those of the last frame, while the allocations keep
        // their maximum over all frames.
        for (int i = 0; i < iFrames; ++i)
        {
            const unsigned uBefore = GetAllocationCount();
            scene.Update();
            const TFrameCalls calls = ReadCalls(device, uBefore);
            sceneCalls = calls;
            uMaxAllocations = calls.uAllocations > uMaxAllocations ? calls.uAllocations : uMaxAllocations;
        }
        const double dScene = MsSince(start) / iFrames;

        start = TClock::now();
        TFrameCalls plainCalls = {};
        for (int i = 0; i < iFrames; ++i)
        {
            const unsigned uBefore = GetAllocationCount();
            // The plain loop makes five device calls per object and sets no material or light. It
            // does not update the animation either, and uses the world matrices left by the last
            // Scene::Update.
            for (GeomObject* pObject : objects)
            {
                Mesh* pMesh = pObject->GetMesh(0);
                device.SetTransform(D3DTS_WORLD, pObject->GetWorldMatrix());
                device.SetFVF(pMesh->GetFVF());
                device.SetStreamSource(0, pMesh->GetVertexBuffer()->GetBuffer(), pMesh->GetVertexBuffer()->GetOffset(),
                                       pMesh->GetStride());
                device.SetIndices(pMesh->GetIndexBuffer()->GetBuffer());
                // The device wants a number of triangles, so the index count is divided by three.
                device.DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, pMesh->GetVertexCount(),
                                            pMesh->GetIndexBuffer()->GetStartIndex(), pMesh->GetIndexCount() / 3);
            }
            plainCalls = ReadCalls(device, uBefore);
        }
        const double dPlain = MsSince(start) / iFrames;
        std::printf("frame: Scene::Update %.3f ms, plain loop %.3f ms (x%.2f); device calls %u against %u (x%.2f)\n",
                    dScene, dPlain, dScene / dPlain, sceneCalls.Total(), plainCalls.Total(),
                    double(sceneCalls.Total()) / plainCalls.Total());
        std::printf("  scene calls: states %u, transforms %u, light enables %u, light sets %u, bindings %u, draws %u\n",
                    sceneCalls.uStates, sceneCalls.uTransforms, sceneCalls.uLightEnables, sceneCalls.uLightSets,
                    sceneCalls.uBindings, sceneCalls.uDraws);
        std::printf("  plain calls: transforms %u, bindings %u, draws %u; allocations per frame after the first: "
                    "at most %u\n",
                    plainCalls.uTransforms, plainCalls.uBindings, plainCalls.uDraws, uMaxAllocations);
    }
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
}
}  // namespace

int main(int argc, char** argv)
{
    CPackFolder folder("SceneBenchmark");
    BenchmarkLoads(folder);
    // A short run still goes through every step but averages over 10 frames instead of 300.
    BenchmarkFrames(folder, IsShortRun(argc, argv) ? 10 : 300);
    return 0;
}
