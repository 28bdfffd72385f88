// The island packs: "UWGALLEON.SSS" (a galleon wreck on a sandy shelf), "UWTOWERS.SSS" (sunken
// stone towers) and "DEVORE.SSS" (a volcanic cove with smoking vents and blue light shafts).
//
// Each island hangs under "Land", a pure translation; its path dummies, particle dummies and
// geometry are Land's children. A visit turns Land so that the first path point lies ahead of the
// boat and slides it past the boat, which stays at the origin: so the island's cameras hang at
// the root, around the boat, and the paths run at the boat's depth.
#include "Packs.h"

#include "Noise.h"
#include "Random.h"
#include "Scenery.h"

#include <cmath>
#include <cstdio>

namespace PackGen {

namespace {

const float kFar = 120000.0f;
// The floor and the sea surface reach past the farthest island fog's end (63,000) from every
// place of a visit, the approach from the boat's resting place (up to 80,000 out) included:
// nearer, the picture shows the background where the fog's colour belongs.
const float kFarFloorReach = 150000.0f;
// The floor reaches farther, past the level's sky ring (70,500 round the boat) from the
// approach's start (80,000 out) looking back: under the horizon the view ends on the ring.
const float kFarFloorEdge = 250000.0f;

std::string Num(const char* prefix, int n)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s%02d", prefix, n);
    return buffer;
}

struct PathSpec
{
    float radius;     // of the loop around Land's origin
    float startAngle; // of the loop's first point (and the lead-in point before it), radians
    float sweep;      // how far round the loop goes
    int points;       // at least 3
};

struct CameraSpec
{
    std::string name;
    bool animated;
    float radius, height, angle; // around the boat, height relative to it
};

struct IslandSpec
{
    float offsetX;
    std::vector<PathSpec> paths;
    std::vector<CameraSpec> pathCameras; // numbered 01.. in this order
    int startCameras;
    float startCameraAngle = 0.7f;   // where round the boat the first start camera stands
    std::string waterObject, waterMaterial;
    Colour waterDeep, waterLight;
    Rgba ambient;
};

// How far out on the approach line a path's lead-in point lies beyond the loop's radius.
const float kLeadIn = 10000.0f;

// Path points: the approach from the boat's resting place to the lead-in point at 4,000 units a
// second, on to the loop at 2,000, then round the island at 1,200: a visit of about a minute and
// a quarter, the cove's (the longest) included.
void AddPaths(PackBuilder& pack, const IslandSpec& spec)
{
    for (size_t p = 0; p < spec.paths.size(); ++p) {
        const PathSpec& path = spec.paths[p];
        // The visit's curve gives the loop's first point the tangent (second point - resting
        // place) / 2, half the whole approach: from there the first segment would swing thousands
        // of units in towards the island's middle. A lead-in point on the approach line, far
        // enough out, takes that swing along the line instead.
        std::vector<V3> points;
        const float a0 = path.startAngle;
        points.push_back(V3((path.radius + kLeadIn) * std::cos(a0), (path.radius + kLeadIn) * std::sin(a0), kBoatDepth));
        for (int k = 0; k < path.points; ++k) {
            const float a = path.startAngle + path.sweep * static_cast<float>(k) / static_cast<float>(path.points - 1);
            // The last point leaves the island outwards.
            const float r = path.radius * (k == path.points - 1 ? 1.8f : 1.0f + 0.12f * std::sin(static_cast<float>(k) * 1.3f));
            points.emplace_back(r * std::cos(a), r * std::sin(a), kBoatDepth);
        }
        for (size_t k = 0; k < points.size(); ++k) {
            const V3& at = points[k];
            float step;
            if (k == 0)
                step = (spec.offsetX - Length(V3(at.x, at.y, 0.0f))) / 4000.0f;
            else
                step = Length(at - points[k - 1]) / (k == 1 ? 2000.0f : 1200.0f);
            char name[64];
            std::snprintf(name, sizeof(name), "Path_%02d_%02d_%.2f", static_cast<int>(p) + 1, static_cast<int>(k) + 1,
                          static_cast<double>(step));
            pack.AddObject(name, "Land", M4::Translation(at));
        }
    }
}

void AddIslandCameras(PackBuilder& pack, const IslandSpec& spec)
{
    const V3 boat(0.0f, 0.0f, kBoatDepth);
    const float fov = 0.9f;
    for (const CameraSpec& c : spec.pathCameras) {
        auto eye = [c, boat](float t) {
            const float a = c.angle + (c.animated ? 0.6f * std::sin(2.0f * Pi() * t) : 0.0f);
            return boat + V3(c.radius * std::cos(a), c.radius * std::sin(a), c.height + (c.animated ? 150.0f * std::sin(4.0f * Pi() * t) : 0.0f));
        };
        auto target = [boat](float) { return boat + V3(0, 0, 60); };
        if (c.animated) {
            const std::vector<M4> keys = CameraLoop(11.0f, eye, target);
            PackBuilder::SetKeys(pack.AddCamera(c.name, kRootParent, keys[0], fov, kFar)->mutable_object(), keys);
        } else {
            pack.AddCamera(c.name, kRootParent, M4::LookFrame(eye(0.0f), target(0.0f)), fov, kFar);
        }
    }
    for (int i = 1; i <= spec.startCameras; ++i) {
        const float a = spec.startCameraAngle + 2.0f * Pi() * static_cast<float>(i) / static_cast<float>(spec.startCameras);
        const V3 eye = boat + V3(2200.0f * std::cos(a), 2200.0f * std::sin(a), (i % 2 ? -350.0f : 300.0f));
        pack.AddCamera(Num("Camera_s_", i), kRootParent, M4::LookFrame(eye, boat), fov, kFar);
    }
    pack.AddCamera("Camera_proj01", kRootParent, M4::Translation(0.0f, 0.0f, 6000.0f), 1.2f, kFar);
}

void AddIslandWater(PackBuilder& pack, const IslandSpec& spec, const std::string& image)
{
    pack.AddImage(image, WaterTexture(256, 71u, spec.waterDeep, spec.waterLight));
    DiffuseMaterial(pack, spec.waterMaterial, image, true);
    MeshBuilder sea;
    sea.Grid(48, 48, [](float s, float t) { return V3((s - 0.5f) * 2.0f * kFarFloorReach, (t - 0.5f) * 2.0f * kFarFloorReach, 0.0f); },
             kFarFloorReach / 2000.0f, kFarFloorReach / 2000.0f, true);
    sea.SetAllNormals(V3(0, 0, 1));
    pack.AddMesh(pack.AddObject(spec.waterObject, "Land", M4::Identity()), spec.waterMaterial, sea);
}

// The skeleton every island shares: Land, its paths and cameras, the sea surface, the ambient.
void BuildIsland(PackBuilder& pack, const IslandSpec& spec, const std::string& waterImage)
{
    pack.SetAmbient(spec.ambient);
    pack.AddObject("Land", kRootParent, M4::Identity());
    AddIslandWater(pack, spec, waterImage);
    AddPaths(pack, spec);
    AddIslandCameras(pack, spec);
}

HeightField ShelfHeight(uint32_t seed, float base, float hill, float hillRadius)
{
    return [=](float x, float y) {
        ContentKit::Fractal broad;
        broad.octaves = 4;
        ContentKit::Fractal fine;
        fine.octaves = 3;
        const float r = std::sqrt(x * x + y * y);
        const float mound = hill * std::exp(-(r * r) / (hillRadius * hillRadius));
        // The island stands on a shelf that falls into the deep past its rocks and stays deep:
        // under water the fog's colour fills the view under the horizon only as far down as the
        // floor seen there lies past the fog's end. Beyond the floor the view ends on the sky's
        // low ring.
        const float fall = 6500.0f * Smooth(r, 8000.0f, 20000.0f);
        return base + mound - fall + 600.0f * ContentKit::FractalNoise(x / 8000.0f, y / 8000.0f, seed, broad) +
               120.0f * ContentKit::FractalNoise(x / 1300.0f, y / 1300.0f, seed + 1u, fine);
    };
}

std::vector<RockSpec> ScatterRocks(const char* prefix, int count, uint32_t seed, float r0, float r1,
                                   float size0, float size1, const HeightField& height)
{
    ContentKit::Random random(seed);
    std::vector<RockSpec> rocks;
    for (int i = 1; i <= count; ++i) {
        const float a = random.Range(0.0f, 2.0f * Pi());
        const float r = random.Range(r0, r1);
        const float radius = random.Range(size0, size1);
        const float x = r * std::cos(a), y = r * std::sin(a);
        rocks.push_back({Num(prefix, i), V3(x, y, height(x, y) + radius * 0.1f), radius, random.Range(0.5f, 0.85f),
                         random.Range(0.0f, 6.0f)});
    }
    return rocks;
}

// --- The galleon -------------------------------------------------------------------------

V3 GalleonHullPoint(float s, float t)
{
    // t along the keel (0 = bow), s round the section; the deck is open at the top.
    const float length = 3600.0f;
    const float x = -length * 0.5f + length * t;
    const float beam = 520.0f * std::pow(std::sin(Pi() * (0.08f + 0.88f * t)), 0.6f);
    const float a = Pi() * (0.05f + 0.9f * s);
    const float sheer = 80.0f * std::cos(2.0f * Pi() * t);
    return V3(x, beam * std::cos(a), -600.0f * std::sin(a) + 450.0f + sheer + (t > 0.8f ? 250.0f * (t - 0.8f) / 0.2f : 0.0f));
}

void BuildGalleonContent(PackBuilder& pack)
{
    pack.AddImage("galleon_sand.jpg", SandTexture(256, 81u, {0.8f, 0.74f, 0.58f}, {0.45f, 0.4f, 0.3f}));
    pack.AddImage("galleon_wood.jpg", WoodTexture(256, 82u, {0.45f, 0.33f, 0.22f}, {0.18f, 0.12f, 0.08f}, 10));
    pack.AddImage("galleon_deck.jpg", WoodTexture(256, 83u, {0.5f, 0.4f, 0.28f}, {0.2f, 0.15f, 0.1f}, 6));
    pack.AddImage("galleon_rock.jpg", RockTexture(256, 84u, {0.5f, 0.5f, 0.46f}, {0.2f, 0.2f, 0.19f}));
    pack.AddImage("galleon_iron.jpg", MetalTexture(128, 85u, {0.25f, 0.22f, 0.2f}, 0.4f));
    pack.AddImage("galleon_weed.jpg", OrganicTexture(128, 86u, {0.2f, 0.4f, 0.18f}, {0.35f, 0.5f, 0.2f}));
    pack.AddImage("galleon_sail.jpg", OrganicTexture(128, 87u, {0.6f, 0.56f, 0.45f}, {0.42f, 0.38f, 0.3f}));
    pack.AddImage("galleon_sail_alpha.jpg", MaskTexture(128, 88u, 0.7f, 0.9f));
    DiffuseMaterial(pack, "Galleon sand", "galleon_sand.jpg");
    DiffuseMaterial(pack, "Galleon hull", "galleon_wood.jpg", true);
    DiffuseMaterial(pack, "Galleon deck", "galleon_deck.jpg", true);
    DiffuseMaterial(pack, "Galleon rock", "galleon_rock.jpg");
    DiffuseMaterial(pack, "Galleon iron", "galleon_iron.jpg");
    DiffuseMaterial(pack, "Galleon weed", "galleon_weed.jpg");
    AlphaMaterial(pack, "Galleon sail", "galleon_sail.jpg", "galleon_sail_alpha.jpg", false);

    const HeightField floor = ShelfHeight(91u, -3500.0f, 500.0f, 5000.0f);
    AddTerrain(pack, "Land", "Galleon_floor", "Galleon sand", 14000.0f, 4, 30, floor, 900.0f);
    AddFarFloor(pack, "Land", "Galleon_floor_far", "Galleon sand", 14000.0f, kFarFloorEdge, 61, 150.0f, floor, 900.0f);
    const float ground = floor(0.0f, 0.0f);
    // The wreck lies heeled over, half sunk into the sand.
    const M4 wreck = M4::RotationX(0.35f) * M4::RotationZ(0.6f) * M4::Translation(0.0f, 0.0f, ground + 120.0f);
    ScenePack::GeomObject* hull = pack.AddObject("Galleon_hull", "Land", wreck);
    MeshBuilder shell;
    shell.Grid(12, 40, GalleonHullPoint, 3.0f, 10.0f, false);
    shell.ComputeNormals();
    pack.AddMesh(hull, "Galleon hull", shell);
    MeshBuilder deck;
    deck.Grid(6, 20, [](float s, float t) {
        const V3 a = GalleonHullPoint(0.0f, 0.1f + 0.75f * t), b = GalleonHullPoint(1.0f, 0.1f + 0.75f * t);
        return a + (b - a) * s + V3(0, 0, -40.0f);
    }, 2.0f, 8.0f, true);
    deck.SetAllNormals(V3(0, 0, 1));
    pack.AddMesh(hull, "Galleon deck", deck);
    // Masts, one broken, with a torn sail; cannons along the side.
    const struct { float x; float height; float lean; } masts[] = {{-900.0f, 2600.0f, 0.05f}, {200.0f, 1400.0f, 0.5f}, {1200.0f, 2000.0f, -0.1f}};
    for (int i = 0; i < 3; ++i) {
        ScenePack::GeomObject* mast = pack.AddObject(Num("Galleon_mast", i + 1), "Galleon_hull",
                                                     M4::RotationY(masts[i].lean) * M4::Translation(masts[i].x, 0.0f, 350.0f));
        pack.AddMesh(mast, "Galleon hull", MakeCylinder(60.0f, 40.0f, 0.0f, masts[i].height, 12, 0.003f, true));
        MeshBuilder yard = MakeCylinder(25.0f, 25.0f, -700.0f, 700.0f, 8, 0.003f, true);
        MeshBuilder yards;
        yards.Append(yard, M4::RotationX(Pi() * 0.5f) * M4::Translation(0.0f, 0.0f, masts[i].height * 0.8f));
        pack.AddMesh(mast, "Galleon hull", yards);
        if (i != 1) {
            MeshBuilder sail;
            sail.Grid(6, 6, [&](float s, float t) {
                return V3(60.0f * std::sin(Pi() * s) * std::sin(Pi() * t), (s - 0.5f) * 1300.0f, masts[i].height * (0.8f - 0.45f * t));
            }, 1.0f, 1.0f, false);
            sail.ComputeNormals();
            pack.AddMesh(mast, "Galleon sail", sail);
        }
    }
    MeshBuilder cannons;
    for (int i = 0; i < 6; ++i)
        for (int side = -1; side <= 1; side += 2)
            cannons.Append(MakeCylinder(45.0f, 32.0f, 0.0f, 280.0f, 10, 0.005f, true),
                           M4::RotationX(-Pi() * 0.5f * static_cast<float>(side)) *
                               M4::Translation(-1000.0f + 380.0f * static_cast<float>(i), 380.0f * static_cast<float>(side), 300.0f));
    pack.AddMesh(pack.AddObject("Galleon_cannons", "Galleon_hull", M4::Identity()), "Galleon iron", cannons);
    ScenePack::GeomObject* chest = pack.AddObject("Galleon_chest", "Land", M4::RotationZ(0.3f) * M4::Translation(1500.0f, -900.0f, floor(1500.0f, -900.0f) + 60.0f));
    pack.AddMesh(chest, "Galleon deck", MakeBox(V3(220.0f, 140.0f, 140.0f), 0.004f));
    AddRocks(pack, "Land", "Galleon rock", ScatterRocks("Galleon_rock", 16, 92u, 2500.0f, 11000.0f, 200.0f, 800.0f, floor), 93u);
    AddRocks(pack, "Land", "Galleon weed", ScatterRocks("Galleon_weed", 10, 94u, 1800.0f, 6000.0f, 80.0f, 200.0f, floor), 95u);

    pack.AddObject("Plankton01", "Land", M4::Translation(0.0f, 0.0f, -1800.0f));
    pack.AddObject("Bubble01", "Land", M4::Translation(-300.0f, 200.0f, ground + 500.0f));
    pack.AddObject("Bubble02", "Land", M4::Translation(900.0f, -150.0f, ground + 400.0f));
    pack.AddObject("Sound_dolphin01", "Land", M4::Translation(-3000.0f, 2500.0f, -1200.0f));
    pack.AddPointLight("Omni01", kRootParent, V3(2000.0f, -3000.0f, 25000.0f), {0.75f, 0.85f, 0.9f, 1.0f}, 200000.0f);
}

// --- The towers --------------------------------------------------------------------------

void BuildTowersContent(PackBuilder& pack)
{
    pack.AddImage("towers_sand.jpg", SandTexture(256, 101u, {0.72f, 0.7f, 0.6f}, {0.38f, 0.38f, 0.33f}));
    pack.AddImage("towers_stone.jpg", MasonryTexture(256, 102u, {0.62f, 0.58f, 0.5f}, {0.25f, 0.24f, 0.22f}));
    pack.AddImage("towers_stone2.jpg", MasonryTexture(256, 103u, {0.5f, 0.52f, 0.5f}, {0.2f, 0.21f, 0.2f}));
    pack.AddImage("towers_roof.jpg", RockTexture(128, 104u, {0.35f, 0.45f, 0.42f}, {0.15f, 0.2f, 0.19f}));
    pack.AddImage("towers_rock.jpg", RockTexture(256, 105u, {0.45f, 0.45f, 0.43f}, {0.18f, 0.18f, 0.18f}));
    pack.AddImage("towers_weed.jpg", OrganicTexture(128, 106u, {0.18f, 0.38f, 0.3f}, {0.3f, 0.5f, 0.28f}));
    DiffuseMaterial(pack, "Towers sand", "towers_sand.jpg");
    DiffuseMaterial(pack, "Towers stone", "towers_stone.jpg");
    DiffuseMaterial(pack, "Towers stone 02", "towers_stone2.jpg");
    DiffuseMaterial(pack, "Towers roof", "towers_roof.jpg");
    DiffuseMaterial(pack, "Towers rock", "towers_rock.jpg");
    DiffuseMaterial(pack, "Towers weed", "towers_weed.jpg");

    const HeightField floor = ShelfHeight(111u, -3600.0f, 300.0f, 6000.0f);
    AddTerrain(pack, "Land", "Towers_floor", "Towers sand", 14000.0f, 4, 30, floor, 900.0f);
    AddFarFloor(pack, "Land", "Towers_floor_far", "Towers sand", 14000.0f, kFarFloorEdge, 61, 150.0f, floor, 900.0f);
    ContentKit::Random random(112u);
    for (int i = 1; i <= 7; ++i) {
        const float a = 2.0f * Pi() * static_cast<float>(i) / 7.0f + random.Range(-0.2f, 0.2f);
        const float r = i == 7 ? 0.0f : random.Range(1800.0f, 3200.0f);
        const float x = r * std::cos(a), y = r * std::sin(a);
        const float height = i == 7 ? 3400.0f : random.Range(1400.0f, 2600.0f);
        const float radius = i == 7 ? 520.0f : random.Range(260.0f, 420.0f);
        const float lean = random.Range(-0.08f, 0.08f);
        ScenePack::GeomObject* tower = pack.AddObject(Num("Tower", i), "Land",
                                                      M4::RotationX(lean) * M4::Translation(x, y, floor(x, y) - 100.0f));
        MeshBuilder wall = MakeLathe([=](float t, float* rr, float* z) {
            *rr = radius * (1.0f - 0.12f * t + 0.08f * std::sin(t * 20.0f) * (t > 0.9f ? 1.0f : 0.0f));
            *z = height * t;
        }, 20, 8, 6.0f, height / 500.0f);
        pack.AddMesh(tower, i % 2 ? "Towers stone" : "Towers stone 02", wall);
        // A pointed roof on the whole towers, broken tops on the others.
        if (i % 3 != 0) {
            MeshBuilder roof = MakeLathe([=](float t, float* rr, float* z) {
                *rr = radius * 1.15f * (1.0f - t);
                *z = height + radius * 1.8f * t;
            }, 20, 4, 3.0f, 1.0f);
            pack.AddMesh(tower, "Towers roof", roof);
        }
    }
    // Fallen blocks between the towers.
    MeshBuilder blocks;
    for (int i = 0; i < 24; ++i) {
        const float a = random.Range(0.0f, 2.0f * Pi()), r = random.Range(600.0f, 4500.0f);
        const float x = r * std::cos(a), y = r * std::sin(a);
        blocks.Append(MakeBox(V3(random.Range(120.0f, 260.0f), random.Range(100.0f, 200.0f), random.Range(80.0f, 160.0f)), 0.004f),
                      M4::RotationZ(random.Range(0.0f, 3.0f)) * M4::RotationX(random.Range(-0.3f, 0.3f)) *
                          M4::Translation(x, y, floor(x, y) + 40.0f));
    }
    pack.AddMesh(pack.AddObject("Towers_blocks", "Land", M4::Identity()), "Towers stone", blocks);
    AddRocks(pack, "Land", "Towers rock", ScatterRocks("Towers_rock", 14, 113u, 4000.0f, 12000.0f, 250.0f, 900.0f, floor), 114u);
    AddRocks(pack, "Land", "Towers weed", ScatterRocks("Towers_weed", 12, 115u, 800.0f, 5000.0f, 70.0f, 180.0f, floor), 116u);

    pack.AddObject("Plankton01", "Land", M4::Translation(0.0f, 0.0f, -1800.0f));
    pack.AddPointLight("Omni01", kRootParent, V3(-2000.0f, 2000.0f, 25000.0f), {0.75f, 0.82f, 0.9f, 1.0f}, 200000.0f);
    pack.AddPointLight("Omni02", kRootParent, V3(4000.0f, 3000.0f, -1000.0f), {0.2f, 0.3f, 0.35f, 1.0f}, 30000.0f);
    pack.AddPointLight("Omni03", kRootParent, V3(-4000.0f, -3000.0f, -2500.0f), {0.2f, 0.28f, 0.3f, 1.0f}, 30000.0f);
}

// --- The cove ----------------------------------------------------------------------------

void BuildCoveContent(PackBuilder& pack)
{
    pack.AddImage("cove_sand.jpg", SandTexture(256, 121u, {0.45f, 0.42f, 0.4f}, {0.2f, 0.19f, 0.18f}));
    pack.AddImage("cove_lava.jpg", LavaTexture(256, 122u));
    pack.AddImage("cove_rock.jpg", RockTexture(256, 123u, {0.35f, 0.32f, 0.3f}, {0.12f, 0.11f, 0.1f}));
    pack.AddImage("cove_weed.jpg", OrganicTexture(128, 124u, {0.3f, 0.2f, 0.35f}, {0.6f, 0.35f, 0.4f}));
    pack.AddImage("cove_spot.jpg", BeamTexture(128, {0.35f, 0.6f, 1.0f}));
    DiffuseMaterial(pack, "Cove sand", "cove_sand.jpg");
    DiffuseMaterial(pack, "Cove lava", "cove_lava.jpg");
    DiffuseMaterial(pack, "Cove rock", "cove_rock.jpg");
    DiffuseMaterial(pack, "Cove weed", "cove_weed.jpg");
    // The light shafts: one DiffuseAlpha map, alpha from the picture's brightness.
    ScenePack::Material* spot = pack.AddMaterial("Spot blue 01", {1, 1, 1, 1}, true);
    pack.AddMap(spot, "DiffuseAlpha", 40, 0, {"cove_spot.jpg"});

    const HeightField floor = ShelfHeight(131u, -3700.0f, 0.0f, 1.0f);
    AddTerrain(pack, "Land", "Cove_floor", "Cove sand", 14000.0f, 4, 30, floor, 900.0f);
    AddFarFloor(pack, "Land", "Cove_floor_far", "Cove sand", 14000.0f, kFarFloorEdge, 61, 150.0f, floor, 900.0f);
    // The volcano: a noisy cone with a crater, its vents smoking. Its rim stays under the boat's
    // depth, so that passing it the cameras still see the fog round the horizon beyond.
    const float base = floor(0.0f, 0.0f);
    const float rim = 1900.0f;
    MeshBuilder cone = MakeLathe([rim](float t, float* r, float* z) {
        // Out along the flank, up to the rim, then down into the crater.
        if (t < 0.8f) {
            const float u = t / 0.8f;
            *r = 4200.0f * (1.0f - u) + 700.0f * u;
            *z = rim * (1.0f - (1.0f - u) * (1.0f - u));
        } else {
            const float u = (t - 0.8f) / 0.2f;
            *r = 700.0f * (1.0f - u) + 250.0f * u;
            *z = rim - 500.0f * u;
        }
    }, 40, 24, 8.0f, 4.0f);
    for (Vertex& v : cone.vertices) {
        const float n = ContentKit::FractalNoise(v.pos.x / 900.0f, v.pos.y / 900.0f, v.pos.z / 900.0f, 132u);
        const float r = std::sqrt(v.pos.x * v.pos.x + v.pos.y * v.pos.y);
        if (r > 1.0f) {
            const float grow = 1.0f + 0.18f * n;
            v.pos.x *= grow;
            v.pos.y *= grow;
        }
        v.pos.z += 150.0f * n;
    }
    cone.ComputeNormals();
    cone.SmoothSharedPositions(1.0f);
    pack.AddMesh(pack.AddObject("Volcano01", "Land", M4::Translation(0.0f, 0.0f, base - 150.0f)), "Cove lava", cone);
    AddRocks(pack, "Land", "Cove rock", ScatterRocks("Cove_rock", 18, 133u, 4600.0f, 12000.0f, 250.0f, 900.0f, floor), 134u);
    AddRocks(pack, "Land", "Cove weed", ScatterRocks("Cove_weed", 8, 135u, 4500.0f, 7000.0f, 80.0f, 200.0f, floor), 136u);

    pack.AddObject("Plankton01", "Land", M4::Translation(0.0f, 0.0f, -1800.0f));
    const V3 vents[4] = {{0.0f, 0.0f, 1650.0f}, {900.0f, 500.0f, 1350.0f}, {-700.0f, 800.0f, 1200.0f}, {-300.0f, -1100.0f, 1050.0f}};
    for (int i = 0; i < 4; ++i)
        pack.AddObject(Num("Smoke", i + 2), "Land", M4::Translation(vents[i] + V3(0, 0, base)));
    // Three blue light shafts falling into the cove, turned about their own axis towards the camera.
    for (int i = 1; i <= 3; ++i) {
        const float a = 1.0f + 2.1f * static_cast<float>(i);
        MeshBuilder shaft = MakeQuadXZ(900.0f, 5000.0f);
        for (Vertex& v : shaft.vertices)
            v.pos.z += 2500.0f;
        const V3 foot(5200.0f * std::cos(a), 5200.0f * std::sin(a), floor(5200.0f * std::cos(a), 5200.0f * std::sin(a)));
        M4 frame = M4::RotationY(0.25f) * M4::RotationZ(a) * M4::Translation(foot);
        pack.AddMesh(pack.AddObject(Num("Spot_blue", i), "Land", frame), "Spot blue 01", shaft);
    }
    const Rgba colours[5] = {{0.7f, 0.75f, 0.8f, 1}, {0.9f, 0.4f, 0.15f, 1}, {0.8f, 0.35f, 0.1f, 1}, {0.2f, 0.35f, 0.6f, 1}, {0.25f, 0.3f, 0.35f, 1}};
    const V3 at[5] = {{1000.0f, -2000.0f, 25000.0f}, {0.0f, 0.0f, -900.0f}, {2500.0f, 1500.0f, -2500.0f},
                      {-5000.0f, 2000.0f, -2000.0f}, {3000.0f, -4000.0f, -1500.0f}};
    for (int i = 0; i < 5; ++i)
        pack.AddPointLight(Num("Omni", i + 1), kRootParent, at[i], colours[i], i == 0 ? 200000.0f : 12000.0f);
}

} // namespace

void BuildGalleonPack(PackBuilder& pack)
{
    IslandSpec spec;
    spec.offsetX = 50000.0f;
    for (const PathSpec& path : std::initializer_list<PathSpec>{{5200.0f, 0.3f, 4.4f, 7}, {6200.0f, 3.0f, -4.0f, 6}})
        spec.paths.push_back(path);
    for (const CameraSpec& camera : std::initializer_list<CameraSpec>{{"Camera_p_c01", true, 1800.0f, 200.0f, 2.6f}, {"Camera_p_c02", true, 2300.0f, -400.0f, 4.0f},
                        {"Camera_p_03", false, 2600.0f, 500.0f, 0.8f}, {"Camera_p_04", false, 1500.0f, -700.0f, 5.4f},
                        {"Camera_p_05", false, 3000.0f, 100.0f, 3.3f}})
        spec.pathCameras.push_back(camera);
    spec.startCameras = 4;
    spec.waterObject = "Water_galleon01";
    spec.waterMaterial = "Water galleon 01";
    spec.waterDeep = {0.04f, 0.26f, 0.3f};
    spec.waterLight = {0.5f, 0.82f, 0.85f};
    spec.ambient = {0.28f, 0.34f, 0.36f, 1.0f};
    BuildIsland(pack, spec, "galleon_water.jpg");
    BuildGalleonContent(pack);
}

void BuildTowersPack(PackBuilder& pack)
{
    IslandSpec spec;
    spec.offsetX = 80000.0f;
    for (const PathSpec& path : std::initializer_list<PathSpec>{{5000.0f, -0.4f, 4.6f, 8}, {6000.0f, 2.2f, 4.2f, 6}})
        spec.paths.push_back(path);
    for (const CameraSpec& camera : std::initializer_list<CameraSpec>{{"Camera_p_01", true, 2000.0f, 300.0f, 2.2f}, {"Camera_p_02", true, 2400.0f, -500.0f, 4.4f},
                        {"Camera_p_03", false, 2800.0f, 600.0f, 1.0f}, {"Camera_p_04", false, 1700.0f, -300.0f, 5.6f}})
        spec.pathCameras.push_back(camera);
    spec.startCameras = 3;
    spec.waterObject = "Water_tower01";
    spec.waterMaterial = "Water tower 01";
    spec.waterDeep = {0.05f, 0.22f, 0.34f};
    spec.waterLight = {0.5f, 0.78f, 0.9f};
    spec.ambient = {0.26f, 0.32f, 0.38f, 1.0f};
    BuildIsland(pack, spec, "towers_water.jpg");
    BuildTowersContent(pack);
}

void BuildCovePack(PackBuilder& pack)
{
    IslandSpec spec;
    spec.offsetX = 80000.0f;
    // The cove's fog ends farthest (63,000): only what lies past about 60,000 takes its colour,
    // the band round the horizon. The loop keeps 4,300 off the volcano's foot, the start
    // cameras stand off its side as a visit begins, and "Camera_p_02" stands over the rim's height
    // on the way out, so that cone and smoke leave that band in view.
    for (const PathSpec& path : std::initializer_list<PathSpec>{{8500.0f, 0.0f, 4.8f, 8}})
        spec.paths.push_back(path);
    for (const CameraSpec& camera : std::initializer_list<CameraSpec>{{"Camera_p_c01", true, 2100.0f, 250.0f, 2.4f}, {"Camera_p_02", true, 2600.0f, 150.0f, 4.2f},
                        {"Camera_p_03", false, 3000.0f, 700.0f, 0.6f}, {"Camera_p_04", false, 1800.0f, -600.0f, 5.2f},
                        {"Camera_p_05", false, 2500.0f, 0.0f, 3.4f}})
        spec.pathCameras.push_back(camera);
    spec.startCameras = 4;
    spec.startCameraAngle = 1.2f;
    spec.waterObject = "Water_cove01";
    spec.waterMaterial = "Water cove 01";
    spec.waterDeep = {0.03f, 0.2f, 0.22f};
    spec.waterLight = {0.45f, 0.75f, 0.72f};
    spec.ambient = {0.26f, 0.3f, 0.3f, 1.0f};
    BuildIsland(pack, spec, "cove_water.jpg");
    BuildCoveContent(pack);
}

} // namespace PackGen
