/*
 * Turns height functions, rock lists and colours into scene objects, camera keys and materials.
 * The mesh helpers fill a MeshBuilder, replace its normals or texture coordinates where they need
 * their own, then add an object to the pack and hang the mesh on it. Meshes and materials meet by
 * name, and the list AddEnvironmentFaces returns is what EnvironmentMaterial takes as `faces`.
 * Nothing is kept between calls; the results live in the pack or the returned value.
 */
#include "Scenery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace PackGen {

float Pi()
{
    return 3.14159265f;
}

// The slope is zero at both ends, so a floor blended with it shows no crease. With r0 = 10, r1 =
// 30 and r = 15, u is 0.25 and the result 0.0625 * 2.5 = 0.156. r0 and r1 must differ.
float Smooth(float r, float r0, float r1)
{
    const float u = std::min(1.0f, std::max(0.0f, (r - r0) / (r1 - r0)));
    return u * u * (3.0f - 2.0f * u);
}

namespace {

std::string Numbered(const std::string& prefix, int n)
{
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%02d", n);
    return prefix + buffer;
}

} // namespace

void AddTerrain(PackBuilder& pack, const std::string& parent, const std::string& prefix, const std::string& material,
                float extent, int tiles, int quads, const HeightField& height, float uvRepeat)
{
    const float tileSize = 2.0f * extent / static_cast<float>(tiles);
    const float step = tileSize / static_cast<float>(quads);
    int number = 1;
    for (int ty = 0; ty < tiles; ++ty)
        for (int tx = 0; tx < tiles; ++tx) {
            const float x0 = -extent + static_cast<float>(tx) * tileSize;
            const float y0 = -extent + static_cast<float>(ty) * tileSize;
            MeshBuilder mesh;
            mesh.Grid(quads, quads, [&](float s, float t) {
                const float x = x0 + s * tileSize, y = y0 + t * tileSize;
                return V3(x, y, height(x, y));
            }, 1.0f, 1.0f, true);
            for (Vertex& v : mesh.vertices) {
                // Slopes are read from the height function half a step to either side, not from
                // the triangles, so two tiles agree on the normals along their shared edge. The z
                // part is `step` because hx and hy are height differences over that distance.
                const float hx = height(v.pos.x + step * 0.5f, v.pos.y) - height(v.pos.x - step * 0.5f, v.pos.y);
                const float hy = height(v.pos.x, v.pos.y + step * 0.5f) - height(v.pos.x, v.pos.y - step * 0.5f);
                v.normal = Normalize(V3(-hx, -hy, step));
                // Coordinates follow the position in the whole terrain and replace the grid's own,
                // so the picture runs on from tile to tile.
                v.u = v.pos.x / uvRepeat;
                v.v = v.pos.y / uvRepeat;
            }
            ScenePack::GeomObject* object = pack.AddObject(Numbered(prefix, number++), parent, M4::Identity());
            pack.AddMesh(object, material, mesh);
        }
}

void AddFarFloor(PackBuilder& pack, const std::string& parent, const std::string& name, const std::string& material,
                 float inner, float outer, int quads, float sink, const HeightField& height, float uvRepeat)
{
    const float step = 2.0f * outer / static_cast<float>(quads);
    MeshBuilder mesh;
    for (int j = 0; j <= quads; ++j)
        for (int i = 0; i <= quads; ++i) {
            const float x = -outer + static_cast<float>(i) * step, y = -outer + static_cast<float>(j) * step;
            const float hx = height(x + step * 0.5f, y) - height(x - step * 0.5f, y);
            const float hy = height(x, y + step * 0.5f) - height(x, y - step * 0.5f);
            mesh.Add(V3(x, y, height(x, y) - sink), x / uvRepeat, y / uvRepeat);
            mesh.vertices.back().normal = Normalize(V3(-hx, -hy, step));
        }
    const uint32_t row = static_cast<uint32_t>(quads + 1);
    // Tests one grid line; a cell is dropped when its four lines pass. With outer 1000, 10 quads
    // and inner 500 the step is 200, the lines from -400 to 400 pass, and the strip from 400 to
    // 500 is covered by both floors.
    auto inside = [&](int k) { return std::fabs(-outer + static_cast<float>(k) * step) <= inner; };
    for (int j = 0; j < quads; ++j)
        for (int i = 0; i < quads; ++i) {
            if (inside(i) && inside(i + 1) && inside(j) && inside(j + 1))
                continue;
            const uint32_t i00 = static_cast<uint32_t>(j) * row + static_cast<uint32_t>(i);
            const uint32_t i10 = i00 + 1, i01 = i00 + row, i11 = i01 + 1;
            // The winding of AddTerrain's grid: the floor faces up.
            mesh.Triangle(i00, i11, i01);
            mesh.Triangle(i00, i10, i11);
        }
    pack.AddMesh(pack.AddObject(name, parent, M4::Identity()), material, mesh);
}

void AddRocks(PackBuilder& pack, const std::string& parent, const std::string& material,
              const std::vector<RockSpec>& rocks, uint32_t seed)
{
    uint32_t n = 0;
    for (const RockSpec& rock : rocks) {
        // The shape seed depends on the rock's place in the list, so inserting a rock reshapes
        // those after it; append to keep the others as they are.
        MeshBuilder mesh = MakeRock(rock.radius, rock.squash, 0.35f, seed + n * 31u, 24);
        for (Vertex& v : mesh.vertices) {
            v.u = (v.pos.x + v.pos.y) / 600.0f;
            v.v = v.pos.z / 600.0f;
        }
        ++n;
        const M4 place = M4::RotationZ(rock.turn) * M4::Translation(rock.position);
        ScenePack::GeomObject* object = pack.AddObject(rock.name, parent, place);
        pack.AddMesh(object, material, mesh);
    }
}

std::vector<M4> CameraLoop(float seconds, const std::function<V3(float)>& eye, const std::function<V3(float)>& target)
{
    const int intervals = static_cast<int>(std::lround(seconds * 1000.0f / static_cast<float>(kKeySpacingMs)));
    std::vector<M4> keys;
    for (int i = 0; i <= intervals; ++i) {
        // The last key takes t = 0 rather than 1, so it equals the first even if the functions do
        // not quite close. A time that rounds to no interval gives a single key, and the division
        // is not reached.
        const float t = i == intervals ? 0.0f : static_cast<float>(i) / static_cast<float>(intervals);
        keys.push_back(M4::LookFrame(eye(t), target(t)));
    }
    return keys;
}

std::vector<std::string> AddEnvironmentFaces(PackBuilder& pack, const std::string& prefix, int size,
                                             const Colour& top, const Colour& bottom)
{
    // The order has to match the face numbers of EnvironmentFace.
    static const char* const suffixes[6] = {"_px.jpg", "_nx.jpg", "_py.jpg", "_ny.jpg", "_pz.jpg", "_nz.jpg"};
    std::vector<std::string> names;
    for (int face = 0; face < 6; ++face) {
        names.push_back(prefix + suffixes[face]);
        pack.AddImage(names.back(), EnvironmentFace(size, face, top, bottom));
    }
    return names;
}

ScenePack::Material* DiffuseMaterial(PackBuilder& pack, const std::string& name, const std::string& image,
                                     bool twoSided, int addressModes)
{
    ScenePack::Material* material = pack.AddMaterial(name, {1, 1, 1, 1}, twoSided);
    pack.AddMap(material, "Diffuse", addressModes, 0, {image});
    return material;
}

ScenePack::Material* AlphaMaterial(PackBuilder& pack, const std::string& name, const std::string& image,
                                   const std::string& alphaImage, bool clamp, bool twoSided)
{
    ScenePack::Material* material = pack.AddMaterial(name, {1, 1, 1, 1}, twoSided);
    // One flag picks the modes of both maps, because picture and alpha would part at the edges if
    // just one of them were clamped.
    pack.AddMap(material, "Diffuse", clamp ? 42 : 2, 0, {image});
    pack.AddMap(material, "Alpha", clamp ? 40 : 0, 0, {alphaImage});
    return material;
}

ScenePack::Material* EnvironmentMaterial(PackBuilder& pack, const std::string& name, const std::string& image,
                                         const std::vector<std::string>& faces, const std::string& envAlpha)
{
    ScenePack::Material* material = pack.AddMaterial(name, {1, 1, 1, 1}, false);
    pack.AddMap(material, "Diffuse", 0, 0, {image});
    pack.AddMap(material, "Environment", 0, 0, faces);
    if (!envAlpha.empty())
        pack.AddMap(material, "EnvAlpha", 0, 0, {envAlpha});
    return material;
}

} // namespace PackGen
