// The main pack "MARIVELO.SSS": the boat "Marivelo" with its propellers, lamps and particle
// dummies, the two sea surfaces and the wake, the sky, the sea floor with rocks and coral, and
// the underwater and above-water cameras. 1 unit = 1 cm, Z up, the water at z = 0; the boat's
// bow points along -X.
#include "Packs.h"

#include "Noise.h"
#include "Random.h"
#include "Scenery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace PackGen {

namespace {

const float kRestDepth = -1500.0f;   // "Dummy_waterline01" under water
const float kCentreDepth = -700.0f;  // "Dummy_center02": the boat counts as surfaced above it
const float kFar = 100000.0f;

std::string Num(const char* prefix, int n)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s%02d", prefix, n);
    return buffer;
}

float FloorHeight(float x, float y);
}
float MainFloorHeight(float x, float y) { return FloorHeight(x, y); }
namespace {
float FloorHeight(float x, float y)
{
    ContentKit::Fractal broad;
    broad.octaves = 4;
    ContentKit::Fractal fine;
    fine.octaves = 3;
    const float big = ContentKit::FractalNoise(x / 9000.0f, y / 9000.0f, 101u, broad);
    const float small = ContentKit::FractalNoise(x / 1400.0f, y / 1400.0f, 202u, fine);
    // A basin under the boat whose floor falls away into the deep further out: seen from the
    // boat, the floor near the horizon lies past the fogs' ends (the islands' fogs too, which the
    // level is seen through during a visit), so the fog's colour fills a band round the horizon.
    const float r = std::sqrt(x * x + y * y);
    return -3500.0f + 500.0f * big + 110.0f * small - 4500.0f * Smooth(r, 7000.0f, 16000.0f);
}

// Half-width and the heights of the hull's section at t (0 = bow, 1 = stern).
void HullSection(float t, float* halfWidth, float* top, float* bottom)
{
    float f;
    if (t < 0.55f) {
        const float u = (0.55f - t) / 0.55f;
        f = std::sqrt(std::max(0.0f, 1.0f - u * u));
    } else {
        const float u = (t - 0.55f) / 0.45f;
        f = 1.0f - 0.22f * u * u;
    }
    *halfWidth = 235.0f * f;
    *top = 110.0f * (0.35f + 0.65f * std::sqrt(f));
    *bottom = 190.0f * std::sqrt(f);
}

V3 HullPoint(float s, float t)
{
    float w, top, bottom;
    HullSection(t, &w, &top, &bottom);
    const float a = s * 2.0f * Pi();
    const float c = std::cos(a), sn = std::sin(a);
    const float x = -650.0f + 1200.0f * t;
    const float z = 40.0f + (sn > 0.0f ? top : bottom) * sn;
    return V3(x, w * c, z);
}

MeshBuilder MakeHull()
{
    MeshBuilder hull;
    hull.Grid(36, 44, HullPoint, 2.0f, 4.0f, true);
    // Plates run along the hull and the paint's stripe lies at the widest section (s = 0, 0.5).
    for (Vertex& v : hull.vertices) {
        const float around = v.u, along = v.v;
        v.u = along;
        v.v = around + 0.5f;
    }
    // The seam at s = 0 / 1 and the bow point share positions: smooth them.
    hull.ComputeNormals();
    hull.SmoothSharedPositions(0.5f);
    // A flat transom closes the stern.
    MeshBuilder transom;
    const uint32_t centre = transom.Add(V3(550.0f, 0.0f, 40.0f), 0.5f, 0.5f);
    for (int i = 0; i <= 36; ++i) {
        const V3 p = HullPoint(static_cast<float>(i) / 36.0f, 1.0f);
        transom.Add(p, 0.5f + p.y / 500.0f, 0.5f - (p.z - 40.0f) / 400.0f);
    }
    for (uint32_t i = 1; i <= 36; ++i)
        transom.Triangle(centre, i + 1, i);
    transom.SetAllNormals(V3(1, 0, 0));
    hull.Append(transom, M4::Identity());
    return hull;
}

MeshBuilder MakeDeck()
{
    MeshBuilder deck;
    deck.Grid(8, 30, [](float s, float t) {
        const float tt = 0.1f + 0.85f * t;
        float w, top, bottom;
        HullSection(tt, &w, &top, &bottom);
        return V3(-650.0f + 1200.0f * tt, (s * 2.0f - 1.0f) * w * 0.82f, 40.0f + top + 4.0f);
    }, 1.0f, 6.0f, true);
    deck.SetAllNormals(V3(0, 0, 1));
    return deck;
}

MeshBuilder MakeCabin()
{
    MeshBuilder body = MakeLathe([](float t, float* r, float* z) {
        *r = 1.0f - 0.22f * t * t;
        *z = 150.0f + 150.0f * t;
    }, 32, 6, 4.0f, 1.0f);
    MeshBuilder cabin;
    cabin.Append(body, M4::Scaling(250.0f, 150.0f, 1.0f) * M4::Translation(-60.0f, 0, 0));
    cabin.ComputeNormals();
    cabin.SmoothSharedPositions(0.5f);
    return cabin;
}

MeshBuilder MakeDome()
{
    MeshBuilder dome = MakeLathe([](float t, float* r, float* z) {
        const float a = t * 0.5f * Pi();
        *r = std::cos(a) * 0.78f;
        *z = 300.0f + 75.0f * std::sin(a);
    }, 32, 8, 2.0f, 1.0f);
    MeshBuilder out;
    out.Append(dome, M4::Scaling(250.0f, 150.0f, 1.0f) * M4::Translation(-60.0f, 0, 0));
    out.ComputeNormals();
    out.SmoothSharedPositions(0.5f);
    return out;
}

MeshBuilder MakePropeller()
{
    MeshBuilder propeller;
    const M4 alongX = M4::RotationY(Pi() * 0.5f);
    propeller.Append(MakeCylinder(26.0f, 14.0f, -35.0f, 45.0f, 16, 0.01f, true), alongX);
    for (int k = 0; k < 3; ++k) {
        MeshBuilder blade = MakeBox(V3(10.0f, 46.0f, 80.0f), 0.01f);
        const M4 place = M4::RotationZ(0.55f) * M4::Translation(0.0f, 0.0f, 62.0f) *
                         M4::RotationX(static_cast<float>(k) * 2.0f * Pi() / 3.0f);
        propeller.Append(blade, place);
    }
    return propeller;
}

MeshBuilder MakeNozzle()
{
    MeshBuilder ring = MakeLathe([](float t, float* r, float* z) {
        const float a = t * 2.0f * Pi();
        *r = 112.0f + 14.0f * std::cos(a);
        *z = 30.0f * std::sin(a);
    }, 32, 12, 4.0f, 1.0f);
    MeshBuilder out;
    out.Append(ring, M4::RotationY(Pi() * 0.5f));
    return out;
}

MeshBuilder MakeRail()
{
    MeshBuilder rail;
    for (int side = -1; side <= 1; side += 2)
        for (int i = 0; i < 7; ++i) {
            const float t = 0.22f + 0.1f * static_cast<float>(i);
            float w, top, bottom;
            HullSection(t, &w, &top, &bottom);
            const V3 foot(-650.0f + 1200.0f * t, static_cast<float>(side) * w * 0.8f, 40.0f + top);
            rail.Append(MakeCylinder(4.0f, 4.0f, 0.0f, 70.0f, 8, 0.01f, false), M4::Translation(foot));
        }
    return rail;
}

// A frame whose local Z is `axis` (the lamp's beam), positioned at `at`.
M4 AxisFrame(const V3& axis, const V3& at)
{
    const V3 z = Normalize(axis);
    const V3 x = Normalize(Cross(V3(0, 0, 1), z));
    const V3 y = Cross(z, x);
    M4 m = M4::Identity();
    m.m[0] = x.x; m.m[1] = x.y; m.m[2] = x.z;
    m.m[4] = y.x; m.m[5] = y.y; m.m[6] = y.z;
    m.m[8] = z.x; m.m[9] = z.y; m.m[10] = z.z;
    m.m[12] = at.x; m.m[13] = at.y; m.m[14] = at.z;
    return m;
}

void AddImages(PackBuilder& pack, std::vector<std::string>* envFaces)
{
    pack.AddImage("water01.jpg", WaterTexture(256, 11u, {0.05f, 0.28f, 0.36f}, {0.55f, 0.85f, 0.9f}));
    pack.AddImage("water02.jpg", WaterTexture(256, 12u, {0.04f, 0.22f, 0.32f}, {0.45f, 0.78f, 0.85f}));
    pack.AddImage("pena.jpg", FoamTexture(128, 13u));
    pack.AddImage("pena_alpha.jpg", FoamTexture(128, 13u));
    pack.AddImage("sky_top.jpg", SkyTexture(256, 128, 14u, {0.16f, 0.36f, 0.72f}, {0.62f, 0.78f, 0.92f}));
    pack.AddImage("sky_low.jpg", SkyTexture(256, 64, 15u, {0.55f, 0.72f, 0.9f}, {0.78f, 0.86f, 0.92f}));
    pack.AddImage("korpus.jpg", PaintTexture(256, 16u, {0.93f, 0.94f, 0.95f}, {0.08f, 0.22f, 0.55f}, 0.5f));
    pack.AddImage("paluba.jpg", WoodTexture(256, 17u, {0.78f, 0.6f, 0.4f}, {0.42f, 0.28f, 0.16f}, 8));
    pack.AddImage("rubka.jpg", PaintTexture(128, 18u, {0.9f, 0.9f, 0.88f}, {0.2f, 0.2f, 0.25f}, 0.15f));
    pack.AddImage("steklo.jpg", GlassTexture(128, {0.12f, 0.22f, 0.3f}));
    pack.AddImage("vint.jpg", MetalTexture(128, 19u, {0.8f, 0.6f, 0.32f}, 0.8f));
    pack.AddImage("chrome.jpg", MetalTexture(128, 20u, {0.78f, 0.8f, 0.82f}, 1.0f));
    pack.AddImage("copper.jpg", MetalTexture(128, 21u, {0.78f, 0.45f, 0.25f}, 0.6f));
    pack.AddImage("spot_glass.jpg", GlassTexture(64, {0.85f, 0.9f, 0.8f}));
    pack.AddImage("spot_beam.jpg", BeamTexture(128, {0.95f, 0.95f, 0.8f}));
    pack.AddImage("spot_beam_alpha.jpg", BeamTexture(128, {1.0f, 1.0f, 1.0f}));
    pack.AddImage("spot_board.jpg", MetalTexture(64, 22u, {0.62f, 0.64f, 0.66f}, 0.5f));
    pack.AddImage("toretc.jpg", ElectricTexture(128, 23u, {0.3f, 0.7f, 1.0f}));
    pack.AddImage("toretc02.jpg", ElectricTexture(128, 24u, {0.4f, 0.8f, 1.0f}));
    pack.AddImage("toretc02_alpha.jpg", ElectricTexture(128, 24u, {1.0f, 1.0f, 1.0f}));
    pack.AddImage("toretc03.jpg", ElectricTexture(128, 25u, {0.5f, 0.6f, 1.0f}));
    pack.AddImage("pesok.jpg", SandTexture(256, 26u, {0.86f, 0.78f, 0.6f}, {0.5f, 0.44f, 0.32f}));
    pack.AddImage("kamen.jpg", RockTexture(256, 27u, {0.55f, 0.52f, 0.48f}, {0.22f, 0.21f, 0.2f}));
    pack.AddImage("kamen02.jpg", RockTexture(128, 28u, {0.42f, 0.38f, 0.34f}, {0.15f, 0.14f, 0.13f}));
    pack.AddImage("koral.jpg", OrganicTexture(128, 29u, {0.85f, 0.42f, 0.38f}, {0.95f, 0.72f, 0.45f}));
    pack.AddImage("env_alpha.jpg", MaskTexture(64, 30u, 0.45f, 0.4f));
    pack.AddImage("env_alpha_glass.jpg", MaskTexture(64, 31u, 0.7f, 0.2f));
    *envFaces = AddEnvironmentFaces(pack, "env", 128, {0.75f, 0.88f, 0.95f}, {0.03f, 0.18f, 0.24f});
}

void AddMaterials(PackBuilder& pack, const std::vector<std::string>& env)
{
    DiffuseMaterial(pack, "Water 01", "water01.jpg", true);
    DiffuseMaterial(pack, "Water 02", "water02.jpg", true);
    AlphaMaterial(pack, "Pena", "pena.jpg", "pena_alpha.jpg", false);
    DiffuseMaterial(pack, "Sky", "sky_top.jpg", true);
    DiffuseMaterial(pack, "Sky low", "sky_low.jpg", true);
    DiffuseMaterial(pack, "M Korpus", "korpus.jpg");
    DiffuseMaterial(pack, "M Paluba", "paluba.jpg");
    DiffuseMaterial(pack, "M Rubka", "rubka.jpg");
    EnvironmentMaterial(pack, "M Steklo", "steklo.jpg", env, "env_alpha_glass.jpg");
    EnvironmentMaterial(pack, "M Vint", "vint.jpg", env, "env_alpha.jpg");
    EnvironmentMaterial(pack, "M Chrome", "chrome.jpg", env, "env_alpha.jpg");
    DiffuseMaterial(pack, "M Toretc", "toretc.jpg");
    AlphaMaterial(pack, "M Toretc 02", "toretc02.jpg", "toretc02_alpha.jpg", false);
    DiffuseMaterial(pack, "M Toretc 03", "toretc03.jpg");
    // The lamp housing loses its environment map under water (the set-up switches slot 4):
    // Diffuse + Environment above, Diffuse (+ Projection) below.
    EnvironmentMaterial(pack, "M Spot copper", "copper.jpg", env, "");
    EnvironmentMaterial(pack, "M Spot glass", "spot_glass.jpg", env, "");
    AlphaMaterial(pack, "M Spot light", "spot_beam.jpg", "spot_beam_alpha.jpg", true);
    DiffuseMaterial(pack, "M Spot board", "spot_board.jpg");
    DiffuseMaterial(pack, "M Pesok", "pesok.jpg");
    DiffuseMaterial(pack, "M Kamen", "kamen.jpg");
    DiffuseMaterial(pack, "M Kamen 02", "kamen02.jpg");
    DiffuseMaterial(pack, "M Koral", "koral.jpg");
}

void AddSeaAndSky(PackBuilder& pack)
{
    // The sea, seen from above and below; the cameras' fog ends well inside it.
    MeshBuilder sea;
    sea.Grid(48, 48, [](float s, float t) { return V3((s - 0.5f) * 120000.0f, (t - 0.5f) * 120000.0f, 0.0f); },
             30.0f, 30.0f, true);
    sea.SetAllNormals(V3(0, 0, 1));
    pack.AddMesh(pack.AddObject("Water01", kRootParent, M4::Identity()), "Water 01", sea);

    // The far sea is drawn before the scene without a depth test: it must reach past the
    // above-water fog's end (25,000), or its edge shows against the sky.
    MeshBuilder under;
    under.Grid(32, 32, [](float s, float t) { return V3((s - 0.5f) * 120000.0f, (t - 0.5f) * 120000.0f, -2.0f); },
               30.0f, 30.0f, false);
    under.SetAllNormals(V3(0, 0, -1));
    pack.AddMesh(pack.AddObject("Water03", kRootParent, M4::Identity()), "Water 01", under);

    // The wake trails behind the stern (+X), in the sea's own frame.
    MeshBuilder wake;
    wake.Grid(4, 16, [](float s, float t) {
        const float x = 520.0f + t * 6000.0f;
        const float w = 200.0f + t * 1300.0f;
        return V3(x, (s - 0.5f) * 2.0f * w, 3.0f);
    }, 1.0f, 6.0f, true);
    wake.SetAllNormals(V3(0, 0, 1));
    wake.CopyUvToSecondSet(1.0f);
    pack.AddMesh(pack.AddObject("Pena01", kRootParent, M4::Identity()), "Pena", wake, VertexFormat::Tex2);

    // The sky is seen through the islands' fogs too: it lies beyond the farthest one's end
    // (the cove's, 63,000), so that it takes the fog's colour there. A hemisphere: a flattened
    // dome would bring its top inside the fog.
    const float skyRadius = 70000.0f;
    MeshBuilder top = MakeLathe([skyRadius](float t, float* r, float* z) {
        const float a = t * 0.5f * Pi();
        *r = skyRadius * std::cos(a);
        *z = skyRadius * std::sin(a);
    }, 32, 10, 1.0f, 1.0f);
    // Seen from inside: turn the faces round.
    for (size_t i = 0; i + 2 < top.indices.size(); i += 3)
        std::swap(top.indices[i + 1], top.indices[i + 2]);
    for (Vertex& v : top.vertices) {
        v.normal = -v.normal;
        v.u = 0.5f + v.pos.x / (2.0f * skyRadius);
        v.v = 0.5f + v.pos.y / (2.0f * skyRadius);
    }
    pack.AddMesh(pack.AddObject("Sky_top01", kRootParent, M4::Identity()), "Sky", top);

    // The low ring reaches far down: under water at an island every view under the horizon that
    // passes over the deep floor ends on it, in the island's fog colour (past it the background
    // shows the level's underwater fog colour, which is not the island's). Its texture runs from
    // 4,000 down to 3,000 under the water.
    const float lowRadius = skyRadius + 500.0f;
    const float lowBottom = -14000.0f;
    MeshBuilder low = MakeLathe([lowRadius, lowBottom](float t, float* r, float* z) {
        *r = lowRadius;
        *z = t < 0.5f ? lowBottom + (-3000.0f - lowBottom) * 2.0f * t : -3000.0f + 7000.0f * (2.0f * t - 1.0f);
    }, 32, 2, 2.0f * Pi(), 1.0f);
    for (size_t i = 0; i + 2 < low.indices.size(); i += 3)
        std::swap(low.indices[i + 1], low.indices[i + 2]);
    for (Vertex& v : low.vertices) {
        v.normal = -v.normal;
        v.u *= 0.25f;
        v.v = std::min(1.0f, 1.0f - (v.pos.z + 3000.0f) / 7000.0f);
    }
    pack.AddMesh(pack.AddObject("Sky_low01", kRootParent, M4::Identity()), "Sky low", low);
}

void AddLamp(PackBuilder& pack, const std::string& parent, int n, const V3& at, const V3& axis)
{
    const M4 frame = AxisFrame(axis, at);
    pack.AddMesh(pack.AddObject(Num("Spot_glass", n), parent, frame), "M Spot glass",
                 MakeCylinder(26.0f, 30.0f, 0.0f, 14.0f, 16, 0.02f, true));
    MeshBuilder beam = MakeQuadXZ(150.0f, 900.0f);
    for (Vertex& v : beam.vertices)
        v.pos.z += 470.0f;
    pack.AddMesh(pack.AddObject(Num("bb_Spot_light", n), parent, frame), "M Spot light", beam);
}

void AddBoat(PackBuilder& pack)
{
    pack.AddObject("Dummy_waterline01", kRootParent, M4::Translation(0, 0, kRestDepth));
    ScenePack::GeomObject* boat = pack.AddObject("Marivelo", "Dummy_waterline01", M4::Identity());
    pack.AddMesh(boat, "M Korpus", MakeHull());
    pack.AddMesh(boat, "M Paluba", MakeDeck());
    pack.AddMesh(boat, "M Rubka", MakeCabin());
    pack.AddMesh(boat, "M Steklo", MakeDome());
    pack.AddMesh(boat, "M Chrome", MakeRail());
    MeshBuilder nozzles;
    for (int side = -1; side <= 1; side += 2)
        nozzles.Append(MakeNozzle(), M4::Translation(640.0f, 125.0f * static_cast<float>(side), -45.0f));
    pack.AddMesh(boat, "M Toretc", nozzles);

    // Propellers spin about their local X; 01 turns one way, 02 the other.
    pack.AddMesh(pack.AddObject("M_Vint01", "Marivelo", M4::Translation(640.0f, 125.0f, -45.0f)), "M Vint", MakePropeller());
    pack.AddMesh(pack.AddObject("M_Vint02", "Marivelo", M4::Translation(640.0f, -125.0f, -45.0f)), "M Vint", MakePropeller());

    // Four lamps on boards along the sides (01, 03 front; 02, 04 rear), a fifth in a copper
    // housing on the bow.
    const struct { int board; float x; float side; } boards[] = {{1, -380.0f, 1.0f}, {2, 250.0f, 1.0f},
                                                                 {3, -380.0f, -1.0f}, {4, 250.0f, -1.0f}};
    for (const auto& b : boards) {
        const std::string name = Num("Spot board ", b.board);
        float w, top, bottom;
        HullSection((b.x + 650.0f) / 1200.0f, &w, &top, &bottom);
        ScenePack::GeomObject* board = pack.AddObject(name, "Marivelo", M4::Translation(b.x, b.side * (w + 12.0f), 20.0f));
        MeshBuilder plate = MakeBox(V3(170.0f, 18.0f, 110.0f), 0.01f);
        plate.Append(MakeCylinder(34.0f, 38.0f, -60.0f, 0.0f, 16, 0.01f, true),
                     AxisFrame(V3(-1.0f, 0.35f * b.side, -0.45f), V3(-30.0f, b.side * 30.0f, -20.0f)));
        pack.AddMesh(board, "M Spot board", plate);
        const V3 axis(b.board <= 2 && b.x < 0 ? -1.0f : (b.x < 0 ? -1.0f : -0.6f), 0.35f * b.side, -0.45f);
        AddLamp(pack, name, b.board, V3(-30.0f, b.side * 30.0f, -20.0f), axis);
    }
    const V3 bowAxis(-1.0f, 0.0f, -0.3f);
    ScenePack::GeomObject* copper = pack.AddObject("Spot_copper01", "Marivelo", AxisFrame(bowAxis, V3(-470.0f, 0.0f, 175.0f)));
    pack.AddMesh(copper, "M Spot copper", MakeCylinder(40.0f, 46.0f, -70.0f, 0.0f, 20, 0.01f, true));
    AddLamp(pack, "Marivelo", 5, V3(-470.0f, 0.0f, 175.0f) + Normalize(bowAxis) * 2.0f, bowAxis);

    // Particle and sound dummies ride with the boat; twins 02/04 mirror 01/03 in y.
    const struct { const char* name; V3 at; } dummies[] = {
        {"Dummy_center01", {0.0f, 0.0f, 60.0f}},
        {"Dummy_splash01", {-560.0f, 120.0f, 20.0f}}, {"Dummy_splash02", {-560.0f, -120.0f, 20.0f}},
        {"Dummy_splash03", {560.0f, 0.0f, 40.0f}},
        {"Dummy_burun01", {-620.0f, 60.0f, 0.0f}}, {"Dummy_burun02", {-620.0f, -60.0f, 0.0f}},
        {"Dummy_bubble01", {700.0f, 125.0f, -45.0f}}, {"Dummy_bubble02", {700.0f, -125.0f, -45.0f}},
        {"Dummy_bubble03", {0.0f, 240.0f, -60.0f}}, {"Dummy_bubble04", {0.0f, -240.0f, -60.0f}},
        {"Dummy_bubble05", {-200.0f, 0.0f, -150.0f}}, {"Dummy_bubble06", {480.0f, 0.0f, 120.0f}},
        {"Dummy_streamdown01", {200.0f, 230.0f, 60.0f}}, {"Dummy_streamdown02", {200.0f, -230.0f, 60.0f}},
        {"Dummy_fountain01", {-120.0f, 110.0f, 200.0f}}, {"Dummy_fountain02", {-120.0f, -110.0f, 200.0f}},
        {"Sound_engine01", {300.0f, 0.0f, 0.0f}}, {"Sound_vint01", {660.0f, 0.0f, -45.0f}},
        {"Sound_noise01", {0.0f, 0.0f, 160.0f}},
    };
    for (const auto& d : dummies)
        pack.AddObject(d.name, "Marivelo", M4::Translation(d.at));

    pack.AddObject("Dummy_center02", kRootParent, M4::Translation(0, 0, kCentreDepth));
    pack.AddObject("Dummy_water01", kRootParent, M4::Translation(-600.0f, 0.0f, 0.0f));
    pack.AddObject("Dummy_water02", kRootParent, M4::Translation(450.0f, 260.0f, 0.0f));
    pack.AddObject("Dummy_water03", kRootParent, M4::Translation(450.0f, -260.0f, 0.0f));
    pack.AddObject("Dummy_plankton", kRootParent, M4::Translation(0.0f, 0.0f, kRestDepth));
    // One metre apart: the sound listener's distance factor comes from them.
    pack.AddObject("Dummy_meter01", kRootParent, M4::Translation(-300.0f, 700.0f, kRestDepth));
    pack.AddObject("Dummy_meter02", kRootParent, M4::Translation(-200.0f, 700.0f, kRestDepth));
}

void AddSeaFloor(PackBuilder& pack)
{
    AddTerrain(pack, kRootParent, "Bottom", "M Pesok", 16000.0f, 4, 32, FloorHeight, 900.0f);
    ContentKit::Random random(303u);
    std::vector<RockSpec> rocks, corals;
    for (int i = 1; i <= 26; ++i) {
        // Rings around the boat's resting place, none right under it.
        const float a = random.Range(0.0f, 2.0f * Pi());
        const float r = random.Range(1800.0f, 11000.0f);
        const V3 p(r * std::cos(a), r * std::sin(a), 0.0f);
        const float radius = random.Range(180.0f, 750.0f);
        rocks.push_back({Num("Rock", i), V3(p.x, p.y, FloorHeight(p.x, p.y) + radius * 0.15f), radius,
                         random.Range(0.45f, 0.8f), random.Range(0.0f, 6.0f)});
    }
    for (int i = 1; i <= 14; ++i) {
        const RockSpec& near = rocks[static_cast<size_t>(i) % rocks.size()];
        const float a = random.Range(0.0f, 2.0f * Pi());
        const V3 p = near.position + V3(std::cos(a), std::sin(a), 0.0f) * (near.radius + random.Range(60.0f, 300.0f));
        const float radius = random.Range(60.0f, 170.0f);
        corals.push_back({Num("Coral", i), V3(p.x, p.y, FloorHeight(p.x, p.y) + radius * 0.3f), radius,
                          random.Range(0.8f, 1.4f), random.Range(0.0f, 6.0f)});
    }
    std::vector<RockSpec> dark(rocks.begin() + 18, rocks.end());
    rocks.resize(18);
    AddRocks(pack, kRootParent, "M Kamen", rocks, 404u);
    AddRocks(pack, kRootParent, "M Kamen 02", dark, 505u);
    AddRocks(pack, kRootParent, "M Koral", corals, 606u);
}

void AddCameras(PackBuilder& pack)
{
    const float fov = 0.85f;
    const V3 boat(0.0f, 0.0f, kRestDepth);
    auto orbit = [](float radius, float z, float a0, float span, bool full, float bob) {
        return [=](float t) {
            const float a = full ? a0 + span * t : a0 + span * std::sin(2.0f * Pi() * t);
            return V3(radius * std::cos(a), radius * std::sin(a), z + bob * std::sin(2.0f * Pi() * t));
        };
    };
    auto at = [](V3 p) { return [=](float) { return p; }; };
    struct Loop { const char* name; float seconds; std::function<V3(float)> eye; std::function<V3(float)> target; };
    const Loop loops[] = {
        {"Camera_u_01", 12.0f, orbit(1900.0f, kRestDepth - 150.0f, 2.3f, 2.0f * Pi(), true, 250.0f), at(boat + V3(0, 0, 60))},
        // Far out and shallow: while the boat rises to the surface and dives again the cameras
        // look up at it, and from nearer or deeper the view held only the surface's underside,
        // none of the fog beyond.
        {"Camera_u_02", 11.0f, orbit(2900.0f, kRestDepth + 200.0f, 3.6f, 0.6f, false, 120.0f), at(boat + V3(0, 0, 100))},
        // Ahead of the bow, facing lamp 01: from behind and below no lamp faces the camera and the
        // boat is a dark shape in the fog. Not far under the boat: while it rises to the surface
        // and dives again the cameras look at it, and from 1,200 under its resting depth the view
        // held only the surface's underside, the rising boat's bubbles over the fog at its foot.
        {"Camera_u_03", 12.0f, orbit(3000.0f, -1900.0f, 2.54f, 0.3f, false, 100.0f), at(boat)},
        {"Camera_u_04", 10.0f, orbit(1300.0f, kRestDepth + 200.0f, 5.0f, -2.0f * Pi(), true, 100.0f), at(boat)},
        {"Camera_u_05", 11.0f, orbit(1500.0f, kRestDepth - 200.0f, 0.3f, 0.4f, false, 150.0f), at(boat + V3(500, 0, -40))},
        // Every above-water camera keeps 375 or more over the water (the pack rule): lower, the
        // bow's spray and the crests between rise over the band of the far sea in the fog.
        {"Camera_a_01", 12.0f, orbit(2300.0f, 470.0f, 2.5f, 2.0f * Pi(), true, 80.0f), at(V3(0, 0, 60))},
        {"Camera_a_02", 11.0f, orbit(1900.0f, 850.0f, 3.3f, 0.5f, false, 100.0f), at(V3(0, 0, 0))},
        // The lowest over the water (at 140 the crests and the spray hid nearly all the far sea's
        // band, at 280-360 a burst of spray still did in one shot).
        {"Camera_a_03", 10.0f, orbit(1500.0f, 430.0f, 1.4f, 0.5f, false, 40.0f), at(V3(0, 0, 100))},
        {"Camera_a_04", 12.0f, orbit(2800.0f, 520.0f, 4.4f, 0.4f, false, 60.0f), at(V3(-200, 0, 0))},
        // All round the boat: far and high enough that passing ahead of the bow its spray leaves
        // the horizon in view (from 1,700 out and 340 up a burst filled the frame).
        {"Camera_a_05", 12.0f, orbit(2400.0f, 440.0f, 0.0f, -2.0f * Pi(), true, 60.0f), at(V3(0, 0, 80))},
    };
    for (const Loop& loop : loops) {
        const std::vector<M4> keys = CameraLoop(loop.seconds, loop.eye, loop.target);
        ScenePack::Camera* camera = pack.AddCamera(loop.name, kRootParent, keys[0], fov, kFar);
        PackBuilder::SetKeys(camera->mutable_object(), keys);
    }
    // The caustics projector hangs unrotated above the scene: it looks straight down.
    pack.AddCamera("Camera_proj01", kRootParent, M4::Translation(0.0f, 0.0f, 6000.0f), 1.2f, kFar);
}

} // namespace

void BuildMainPack(PackBuilder& pack)
{
    std::vector<std::string> env;
    AddImages(pack, &env);
    AddMaterials(pack, env);
    pack.SetAmbient({0.3f, 0.36f, 0.4f, 1.0f});
    pack.AddPointLight("Omni01", kRootParent, V3(3000.0f, -2000.0f, 30000.0f), {0.9f, 0.95f, 1.0f, 1.0f}, 200000.0f);
    pack.AddPointLight("Omni02", kRootParent, V3(-6000.0f, 5000.0f, -800.0f), {0.25f, 0.35f, 0.4f, 1.0f}, 40000.0f);
    ScenePack::Light* fill = pack.AddPointLight("Omni03", kRootParent, V3(1500.0f, 2500.0f, -2200.0f),
                                                {0.3f, 0.4f, 0.45f, 1.0f}, 6000.0f);
    // The sky takes no underwater fill light.
    fill->add_excludedobject("Sky_top01");
    fill->add_excludedobject("Sky_low01");
    AddSeaAndSky(pack);
    AddBoat(pack);
    AddSeaFloor(pack);
    AddCameras(pack);
}

} // namespace PackGen
