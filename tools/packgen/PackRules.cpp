// The rules the generated packs keep: the loader's expectations (sizes, formats, names that
// resolve), the product's look-ups (names, kinds, placements) and the island tours' paths.
#include "Packs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace PackGen {

namespace {

using Errors = std::vector<std::string>;

// One entry of the name look-up. The properties are set for every node and exactly one of the
// other three pointers is non-null, which tells the node's kind. All of them point into the scene,
// so the scene must outlive the map and stay unchanged while it is used.
struct Node
{
    const ScenePack::ObjectProperties* properties;
    const ScenePack::GeomObject* geometry;
    const ScenePack::Camera* camera;
    const ScenePack::Light* light;
};

// Indexes objects, cameras and lights in one name space, since parents are looked up by name
// whatever their kind. On a repeated name emplace keeps the first node and the error is added, so
// later checks that go through the map see only that first one.
std::map<std::string, Node> Nodes(const ScenePack::Scene& scene, Errors* errors)
{
    std::map<std::string, Node> nodes;
    auto add = [&](const ScenePack::ObjectProperties& p, const ScenePack::GeomObject* g, const ScenePack::Camera* c,
                   const ScenePack::Light* l) {
        if (!nodes.emplace(p.name(), Node{&p, g, c, l}).second)
            errors->push_back("object \"" + p.name() + "\": the name is used twice");
    };
    // The loops take references because the map keeps the address of each element; a copy would
    // leave it pointing at a dead local.
    for (const auto& g : scene.geomobject())
        add(g.object(), &g, nullptr, nullptr);
    for (const auto& c : scene.camera())
        add(c.object(), nullptr, &c, nullptr);
    for (const auto& l : scene.light())
        add(l.object(), nullptr, nullptr, &l);
    return nodes;
}

// Values absent from a short matrix stay those of the identity, and values past the sixteenth are
// ignored, so the result is always complete. The wrong count itself is reported by CheckAnimation
// for node keys.
M4 ToM4(const ScenePack::Matrix& matrix)
{
    M4 m = M4::Identity();
    for (int i = 0; i < 16 && i < matrix.values_size(); ++i)
        m.m[i] = matrix.values(i);
    return m;
}

// Takes the first key only, so an animated node stands where its loop begins. The node must have
// at least one matrix frame.
M4 Local(const Node& node)
{
    return ToM4(node.properties->matrixframe(0).matrix());
}

// Compares the first twelve values with the identity, so scale and mirroring fail as well as
// rotation. The translation in values 12 to 14 is left out and may be anything.
bool IsRotationFree(const M4& m)
{
    const M4 id = M4::Identity();
    for (int i = 0; i < 12; ++i)
        if (std::fabs(m.m[i] - id.m[i]) > 1e-5f)
            return false;
    return true;
}

std::string Obj(const std::string& name)
{
    return "object \"" + name + "\": ";
}

bool IsPowerOfTwo(int v)
{
    // A power of two has a single bit set, so 64 & 63 is 0, while 96 & 95 leaves 64. Zero would
    // pass the bit test too, hence the test for v above 0.
    return v > 0 && (v & (v - 1)) == 0;
}

// Width and height from the JPEG's frame header; baseline when it is SOF0.
bool ReadJpegFrame(const std::string& data, int* width, int* height, bool* baseline)
{
    // Starts after the two-byte start-of-image marker, which the next test requires to be FF D8.
    size_t i = 2;
    if (data.size() < 4 || static_cast<unsigned char>(data[0]) != 0xFF || static_cast<unsigned char>(data[1]) != 0xD8)
        return false;
    // The bound keeps the furthest read, data[i + 8], inside the string, even when a segment's
    // stated length runs past the end.
    while (i + 9 < data.size()) {
        if (static_cast<unsigned char>(data[i]) != 0xFF)
            return false;
        const unsigned marker = static_cast<unsigned char>(data[i + 1]);
        const size_t length = (static_cast<unsigned char>(data[i + 2]) << 8) | static_cast<unsigned char>(data[i + 3]);
        // C0 to CF are the frame headers except C4, C8 and CC, which carry other things. After the
        // marker and the length comes one byte of sample precision, so the height starts at offset
        // 5 and the width at 7, both high byte first.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            *baseline = marker == 0xC0;
            *height = (static_cast<unsigned char>(data[i + 5]) << 8) | static_cast<unsigned char>(data[i + 6]);
            *width = (static_cast<unsigned char>(data[i + 7]) << 8) | static_cast<unsigned char>(data[i + 8]);
            return true;
        }
        // The stated length counts its own two bytes but not the marker's two: a segment at 2 with
        // length 16 is followed by one at 20. Even a length of 0 moves on by two bytes, so the
        // loop ends.
        i += 2 + length;
    }
    return false;
}

// Reads each size from the embedded bytes rather than from the builder's own record, so the two
// are independent. An image that cannot be read gets no entry in sizes, and a map that names it is
// then also reported by CheckMaterials as naming a texture that is not embedded.
void CheckImages(const ScenePack::Scene& scene, std::map<std::string, std::pair<int, int>>* sizes, Errors* errors)
{
    for (const auto& image : scene.textureimage()) {
        int w = 0, h = 0;
        bool baseline = false;
        if (!ReadJpegFrame(image.data(), &w, &h, &baseline)) {
            errors->push_back("image \"" + image.name() + "\": not a JPEG file");
            continue;
        }
        if (!baseline)
            errors->push_back("image \"" + image.name() + "\": not a baseline JPEG");
        if (!IsPowerOfTwo(w) || !IsPowerOfTwo(h))
            errors->push_back("image \"" + image.name() + "\": sides not powers of two");
        if (!sizes->emplace(image.name(), std::make_pair(w, h)).second)
            errors->push_back("image \"" + image.name() + "\": the name is used twice");
    }
}

// Needs the sizes CheckImages has filled in. The maps of a material are taken in their stored
// order, which matters because an Alpha map depends on the Diffuse map before it.
void CheckMaterials(const ScenePack::Scene& scene, const std::map<std::string, std::pair<int, int>>& sizes, Errors* errors)
{
    static const std::set<std::string> kinds = {"Diffuse", "Alpha", "DiffuseAlpha", "Environment", "EnvAlpha"};
    static const std::set<int> addressModes = {0, 2, 40, 42};
    std::set<std::string> names;
    for (const auto& material : scene.material()) {
        const std::string who = "material \"" + material.name() + "\": ";
        if (!names.insert(material.name()).second)
            errors->push_back(who + "the name is used twice");
        if (material.has_metadata())
            errors->push_back(who + "carries metadata");
        // Stays -1 until a Diffuse map is met, so an Alpha map that comes first is caught.
        // Afterwards bit 2 decides: 42 & 2 is 2 and passes, 40 & 2 is 0 and is reported.
        int diffuseModes = -1;
        for (const auto& map : material.texturemap()) {
            if (!kinds.count(map.typename_()))
                errors->push_back(who + "map kind \"" + map.typename_() + "\" is not one the packs use");
            if (!addressModes.count(map.addressmodes()))
                errors->push_back(who + "addressModes " + std::to_string(map.addressmodes()) + " not in use");
            if (map.typename_() == "Diffuse")
                diffuseModes = map.addressmodes();
            if (map.typename_() == "Alpha" && (diffuseModes < 0 || !(diffuseModes & 2)))
                errors->push_back(who + "an Alpha map must follow a Diffuse map that merges it (addressModes 2 or 42)");
            if (map.typename_() == "Environment" && map.texture_size() != 6)
                errors->push_back(who + "an Environment map needs six faces");
            if (map.texture_size() == 0)
                errors->push_back(who + "map \"" + map.typename_() + "\" names no texture");
            for (const std::string& texture : map.texture()) {
                const auto found = sizes.find(texture);
                // An unknown texture has no size to compare, so the checks below are skipped for
                // it and the next texture is taken.
                if (found == sizes.end()) {
                    errors->push_back(who + "texture \"" + texture + "\" is not embedded");
                    continue;
                }
                // The map has one width and height for all its textures. AddMap took them from the
                // first, so in a map of several textures this finds a later one of another size.
                if (found->second.first != map.width() || found->second.second != map.height())
                    errors->push_back(who + "map size differs from image \"" + texture + "\"");
                if (map.typename_() == "Environment" && found->second.first != found->second.second)
                    errors->push_back(who + "environment face \"" + texture + "\" is not square");
            }
        }
    }
}

// Treats a node with one frame as static and one with more as a closed loop. The tests build on
// one another, and most failures return at once so that one cause does not give a string of
// messages.
void CheckAnimation(const ScenePack::ObjectProperties& p, Errors* errors)
{
    const std::string who = Obj(p.name());
    if (p.matrixframe_size() == 0) {
        errors->push_back(who + "no matrix frame");
        return;
    }
    // The count is tested before ToM4 is used, because ToM4 fills a short matrix up from the
    // identity and would hide the gap.
    for (const auto& frame : p.matrixframe())
        if (frame.matrix().values_size() != 16) {
            errors->push_back(who + "a matrix without 16 values");
            return;
        }
    if (p.matrixframe_size() == 1) {
        if (p.animtimeend() != 0)
            errors->push_back(who + "a static node with animTimeEnd");
        return;
    }
    // Key i must stand at i * 40 ms, so three keys have the times 0, 40 and 80, just as SetKeys
    // writes them.
    for (int i = 0; i < p.matrixframe_size(); ++i)
        if (p.matrixframe(i).time() != i * kKeySpacingMs) {
            errors->push_back(who + "key times not spaced evenly from 0");
            return;
        }
    if (p.animtimeend() != p.matrixframe(p.matrixframe_size() - 1).time())
        errors->push_back(who + "animTimeEnd is not the last key's time");
    const M4 first = ToM4(p.matrixframe(0).matrix());
    const M4 last = ToM4(p.matrixframe(p.matrixframe_size() - 1).matrix());
    // The last key repeats the first, so the animation can start over without a jump. Rotation and
    // position are held to the same absolute tolerance of 0.001.
    for (int i = 0; i < 16; ++i)
        if (std::fabs(first.m[i] - last.m[i]) > 1e-3f) {
            errors->push_back(who + "the loop does not close (last key differs from the first)");
            return;
        }
}

// Compares the counts stored beside the raw vertex and index bytes with the length of those bytes.
// The names in materials must be gathered from the whole pack before the call.
void CheckMeshes(const ScenePack::GeomObject& object, const std::set<std::string>& materials, Errors* errors)
{
    const std::string who = Obj(object.object().name());
    if (object.meshframe_size() > 1 || (object.meshframe_size() == 1 && object.meshframe(0).time() != 0))
        errors->push_back(who + "mesh frames other than one at time 0");
    for (const auto& frame : object.meshframe()) {
        if (frame.mesh_size() > 18)
            errors->push_back(who + "more than 18 meshes");
        for (const auto& mesh : frame.mesh()) {
            const int format = mesh.vertexformat();
            // 32 bytes are the 8 floats and 40 bytes the 10 floats AddMesh writes per vertex. An
            // unknown format gives 0, and the mesh is skipped since its other sizes cannot be
            // judged.
            const int size = format == 0x112 ? 32 : (format == 0x212 ? 40 : 0);
            if (size == 0) {
                errors->push_back(who + "vertex format other than 0x112 or 0x212");
                continue;
            }
            if (mesh.numvertices() > 3934 || mesh.numvertices() <= 0)
                errors->push_back(who + "vertex count outside 1-3934");
            // For example, 100 vertices of format 0x112 need exactly 3200 bytes. The
            // multiplication is done in size_t, so a large count does not overflow an int.
            if (static_cast<size_t>(mesh.numvertices()) * static_cast<size_t>(size) != mesh.vertices().size())
                errors->push_back(who + "vertex bytes do not match the count");
            if (mesh.numindices() % 3 != 0 || mesh.numindices() == 0 ||
                static_cast<size_t>(mesh.numindices()) * 2u != mesh.indices().size())
                errors->push_back(who + "indices not whole triangles of 16-bit values");
            const auto* indices = reinterpret_cast<const uint16_t*>(mesh.indices().data());
            // The loop is bounded by the bytes present and not by numindices, so a wrong count,
            // reported just above, cannot make it read past the data. One message per mesh is
            // enough, hence the break.
            for (size_t i = 0; i < mesh.indices().size() / 2; ++i)
                if (indices[i] >= mesh.numvertices()) {
                    errors->push_back(who + "an index past the vertices");
                    break;
                }
            if (!materials.count(mesh.materialname()))
                errors->push_back(who + "material \"" + mesh.materialname() + "\" is not in the pack");
        }
    }
}

void CheckCamera(const ScenePack::Camera& camera, Errors* errors)
{
    const M4 p = ToM4(camera.projectionmatrix());
    const std::string who = Obj(camera.object().name());
    // In a perspective matrix value 15 is 0, and a value above 0 there marks a parallel
    // projection. Values 0 and 5 hold the horizontal and vertical scale, so their quotient is the
    // aspect ratio, 4/3.
    if (p.m[15] > 0.0f || std::fabs(p.m[5] / p.m[0] - 4.0f / 3.0f) > 1e-3f)
        errors->push_back(who + "not a 4:3 perspective");
    // Solves the two depth terms of AddCamera: with m[10] = f / (f - n) and m[14] = -n * f / (f -
    // n), the first quotient gives f, and 1 - 1 / m[10] is n / f. At a far plane of 100,000 m[10]
    // exceeds 1 by only about 0.00001, where a float keeps few digits, so the near plane is
    // compared to within 0.01.
    const float farPlane = p.m[14] / (1.0f - p.m[10]);
    const float nearPlane = (1.0f - 1.0f / p.m[10]) * farPlane;
    if (std::fabs(nearPlane - 1.0f) > 1e-2f || farPlane < 50000.0f || farPlane > 150000.0f)
        errors->push_back(who + "near plane not 1 or far plane outside 50,000-150,000");
    // A mirrored frame gives the camera's own view the other handedness than its view from a
    // look-at target: under one of them every face turns its back.
    for (const auto& frame : camera.object().matrixframe()) {
        const M4 key = ToM4(frame.matrix());
        const float* m = key.m;
        // The determinant of the upper 3x3 part is 1 for a rotation, negative for a mirrored frame
        // and 0 for a flat one. Only its sign is tested, and the negated comparison rejects NaN as
        // well.
        const float det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                          m[2] * (m[4] * m[9] - m[5] * m[8]);
        if (!(det > 0.0f)) {
            errors->push_back(who + "a key that is no rotation (mirrored or flat)");
            break;
        }
    }
}

// Gives the keys as stored, relative to the node's parent. The camera checks read positions
// straight from them without walking the parent chain.
std::vector<M4> Keys(const Node& node)
{
    std::vector<M4> keys;
    for (const auto& frame : node.properties->matrixframe())
        keys.push_back(ToM4(frame.matrix()));
    return keys;
}

// Tells a geometry object from a dummy, which is also a GeomObject but has no frame or no mesh in
// it. Code that reads meshframe(0) relies on this test coming first.
bool HasGeometry(const Node& node)
{
    return node.geometry && node.geometry->meshframe_size() > 0 && node.geometry->meshframe(0).mesh_size() > 0;
}

int MeshCount(const Node& node)
{
    return HasGeometry(node) ? node.geometry->meshframe(0).mesh_size() : 0;
}

// World matrix through the parent chain (parents missing from the pack are the root).
M4 World(const std::map<std::string, Node>& nodes, const std::string& name)
{
    M4 m = M4::Identity();
    std::string current = name;
    // The limit of 64 steps ends the walk when parents form a ring, which would otherwise loop
    // forever. An unknown name breaks out on the first step and gives the identity.
    for (int depth = 0; depth < 64; ++depth) {
        const auto found = nodes.find(current);
        if (found == nodes.end())
            break;
        // The node's own matrix stands on the left and each parent is multiplied on the right, so
        // a point passes through the innermost frame first. Swapping the factors would misplace
        // every nested node.
        m = m * Local(found->second);
        current = found->second.properties->parentname();
    }
    return m;
}

// Pads to two digits: Num("Camera_s_", 3) gives "Camera_s_03", the spelling of the numbered nodes
// in the packs.
std::string Num(const char* prefix, int n)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s%02d", prefix, n);
    return buffer;
}

// The fogs the sky and the far sea are seen through end at these distances (the control files in
// resources/): whatever lies nearer shows its own colour instead of the fog's. The sky is seen in
// every island's fog (the cove's reaches farthest), the far sea from above in the above-water
// fog. Cameras stay within kCameraReach of the origin.
const float kFarthestFogEnd = 63000.0f;
const float kAboveWaterFogEnd = 25000.0f;
const float kCameraReach = 3000.0f;
// How far under the boat's resting depth an underwater camera may go.
const float kDeepestCamera = 600.0f;

// The world positions of an object's vertices.
std::vector<V3> WorldVertices(const std::map<std::string, Node>& nodes, const std::string& name)
{
    // Gives an empty list for a missing node or a dummy, so callers have to decide what no points
    // means for them.
    std::vector<V3> points;
    const auto found = nodes.find(name);
    if (found == nodes.end() || !HasGeometry(found->second))
        return points;
    const M4 world = World(nodes, name);
    for (const auto& mesh : found->second.geometry->meshframe(0).mesh()) {
        // The stride is counted in floats, and the position is the first three of each record. The
        // number of vertices comes from the byte length, so a wrong stored count does no harm
        // here.
        const size_t stride = mesh.vertexformat() == 0x212 ? 10 : 8;
        const float* v = reinterpret_cast<const float*>(mesh.vertices().data());
        for (size_t k = 0; k + 1 <= mesh.vertices().size() / (stride * 4); ++k)
            points.push_back(world.TransformPoint(V3(v[k * stride], v[k * stride + 1], v[k * stride + 2])));
    }
    return points;
}

void CheckFarReach(const std::map<std::string, Node>& nodes, Errors* errors)
{
    for (const char* name : {"Sky_top01", "Sky_low01"}) {
        // Without vertices this stays at 1e30 and the test passes; CheckMainRules has already made
        // sure that both sky objects hold geometry before it calls this.
        float nearest = 1e30f;
        for (const V3& p : WorldVertices(nodes, name))
            nearest = std::min(nearest, Length(p));
        // The nearest allowed vertex is 63,000 + 3,000 = 66,000 from the origin, because a camera
        // may stand up to 3,000 towards it.
        if (nearest < kFarthestFogEnd + kCameraReach)
            errors->push_back(Obj(name) + "the sky must lie beyond the farthest fog's end (63,000) from every camera");
    }
    // The far sea's edge, the nearest point of its outline to the origin.
    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
    for (const V3& p : WorldVertices(nodes, "Water03")) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // The smallest of the four sides of the bounding box counts, against 25,000 + 3,000 = 28,000.
    // A sea from -30,000 to 29,000 in x and 40,000 each way in y reaches 29,000 and passes.
    if (std::min(std::min(-minX, maxX), std::min(-minY, maxY)) < kAboveWaterFogEnd + kCameraReach)
        errors->push_back(Obj("Water03") + "the far sea must reach beyond the above-water fog's end (25,000) from every camera");
}

// Under water the fog's colour fills the band under the horizon only where the floor seen there
// lies past the fog's end: from the boat's depth the floor must fall away into the deep, the
// level's beyond its basin (the level is drawn at an island too) and an island's beyond its shelf.
// Each vertex of a floor between the two distances (in x and y from the origin of its parent)
// lies at least the given depth under the boat.
void CheckDeepFloor(const std::map<std::string, Node>& nodes, const std::string& name, float from, float to,
                    float under, Errors* errors)
{
    // A missing floor is passed over here, as the callers only give names they found in the map.
    const auto found = nodes.find(name);
    if (found == nodes.end())
        return;
    const std::string& parent = found->second.properties->parentname();
    // Distances are measured from the parent's place in the world, or from the world's origin when
    // the parent is not in the pack and so stands for the root.
    const V3 origin = nodes.count(parent) ? World(nodes, parent).GetTranslation() : V3(0.0f, 0.0f, 0.0f);
    for (const V3& p : WorldVertices(nodes, name)) {
        const float r = std::sqrt((p.x - origin.x) * (p.x - origin.x) + (p.y - origin.y) * (p.y - origin.y));
        // Both ends of the distance range are included. The first vertex that lies too high ends
        // the check, so a floor gives one message however many of its vertices fail.
        if (r >= from && r <= to && p.z > kBoatDepth - under) {
            char range[64], text[200];
            // A limit of 1e30 stands for no outer limit, and the message then leaves the second
            // distance out.
            if (to < 1e29f)
                std::snprintf(range, sizeof(range), "from %.0f to %.0f out", static_cast<double>(from), static_cast<double>(to));
            else
                std::snprintf(range, sizeof(range), "from %.0f out", static_cast<double>(from));
            std::snprintf(text, sizeof(text), "the floor %s must lie %.0f under the boat, so that the fog fills the view under the horizon",
                          range, static_cast<double>(under));
            errors->push_back(Obj(name) + text);
            return;
        }
    }
}

// The nearest point of the outline of an object's vertices (in x and y) to the origin.
float OutlineReach(const std::map<std::string, Node>& nodes, const std::string& name)
{
    // The limits start inverted, so an object without vertices gives -1e30 and loses against any
    // real reach. A box that does not enclose the origin gives a negative value: one starting at x
    // = 100 gives at most -100.
    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
    for (const V3& p : WorldVertices(nodes, name)) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return std::min(std::min(-minX, maxX), std::min(-minY, maxY));
}

// An island's floor and sea surface are seen through its fogs from every place of a visit, the
// boat's resting place (offsetX from Land's origin) included: both reach past the farthest fog's
// end from there, or the picture shows the background where the fog's colour belongs.
void CheckIslandReach(const std::map<std::string, Node>& nodes, float offsetX, Errors* errors)
{
    // With an offsetX of 4,000, for instance, floor and sea must each reach 4,000 + 63,000 + 3,000
    // = 70,000.
    const float needed = offsetX + kFarthestFogEnd + kCameraReach;
    float floor = 0.0f, sea = 0.0f;
    // The widest floor and the widest sea decide, so smaller pieces beside them do no harm. Both
    // start at 0, and an island without one of them fails that test. Only direct children of
    // "Land" are counted.
    for (const auto& entry : nodes) {
        if (!HasGeometry(entry.second) || entry.second.properties->parentname() != "Land")
            continue;
        if (entry.first.find("_floor") != std::string::npos)
            floor = std::max(floor, OutlineReach(nodes, entry.first));
        else if (entry.first.compare(0, 6, "Water_") == 0)
            sea = std::max(sea, OutlineReach(nodes, entry.first));
    }
    if (floor < needed)
        errors->push_back(Obj("Land") + "the floor (\"..._floor...\") must reach beyond the farthest fog's end (63,000) from the boat's resting place");
    if (sea < needed)
        errors->push_back(Obj("Land") + "the sea surface (\"Water_...\") must reach beyond the farthest fog's end (63,000) from the boat's resting place");
}

// A visit as the tour travels it: the boat's resting place, then the path's points, all where
// the visit's start places them; `place` takes Land's own coordinates there.
struct Visit
{
    int path;
    M4 place;
    // The first element is the resting place, so segment i runs from points[i] to points[i + 1]
    // and segment 0 is the approach.
    std::vector<V3> points;
};

// The tour's curve through the points: Catmull-Rom tangents in position units per segment, the
// first and last segments' outer tangents along their chords.
V3 VisitPoint(const std::vector<V3>& p, size_t i, float s)
{
    // Needs i + 1 < p.size(). The curve gives p[i] at s = 0 and p[i + 1] at s = 1, and
    // neighbouring segments share the tangent at their common point, so the path has no kink
    // there. At s = 0.5 the weights are 0.5 and 0.5 for the points and 0.125 and -0.125 for the
    // tangents.
    const V3 m0 = i == 0 ? p[1] - p[0] : (p[i + 1] - p[i - 1]) * 0.5f;
    const V3 m1 = i + 2 < p.size() ? (p[i + 2] - p[i]) * 0.5f : p[i + 1] - p[i];
    const float s2 = s * s, s3 = s2 * s;
    return p[i] * (2 * s3 - 3 * s2 + 1) + m0 * (s3 - 2 * s2 + s) + p[i + 1] * (3 * s2 - 2 * s3) + m1 * (s3 - s2);
}

// What the island's cameras see of the boat along a visit: the start cameras from point 1 to the
// second-to-last, the path cameras on the approach and the way out. Within kSightCone of a
// camera's line to the boat nothing of the island stands nearer than the boat (the floors lie far
// below that line, the water above it; the light shafts are seen through): else the view is a
// wall instead of the boat in the island's fog.
const float kSightCone = 0.4f; // radians; the island cameras' vertical half field of view is 0.45

// Walks the visit in small steps and looks from each camera in use towards the boat, testing the
// vertices of the island's pieces. The camera counts must be free of gaps, since each numbered
// camera is fetched with nodes.at, which throws on a missing name.
void CheckVisitViews(const std::map<std::string, Node>& nodes, const Visit& visit, int pathCameras, int startCameras,
                     Errors* errors)
{
    if (visit.points.size() < 3)
        return;
    struct Piece
    {
        std::string name;
        std::vector<V3> points;
    };
    // The vertices are gathered once per visit, since the steps below run over them again and
    // again.
    std::vector<Piece> pieces;
    for (const auto& entry : nodes) {
        const std::string& name = entry.first;
        if (!HasGeometry(entry.second) || name.find("_floor") != std::string::npos || name.compare(0, 6, "Water_") == 0 ||
            name.compare(0, 9, "Spot_blue") == 0)
            continue;
        Piece piece{name, {}};
        for (const V3& v : WorldVertices(nodes, name))
            piece.points.push_back(visit.place.TransformPoint(v));
        pieces.push_back(piece);
    }
    // The boat stays put at its resting place and the island slides past it, so the camera
    // positions need no change from step to step.
    const V3 boat(0.0f, 0.0f, kBoatDepth);
    const float cosCone = std::cos(kSightCone);
    auto eyes = [&](const std::string& name) {
        std::vector<V3> out;
        const std::vector<M4> keys = Keys(nodes.at(name));
        // An animated camera is looked at about once a second of its loop.
        const size_t every = std::max<size_t>(1, 1000 / kKeySpacingMs);
        // With keys 40 ms apart every is 25, so keys 0, 25, 50 and so on are taken. The lower
        // bound of 1 keeps the step from becoming 0, which would never end the loop. A still
        // camera gives its single key.
        for (size_t k = 0; k < keys.size(); k += every)
            out.push_back(keys[k].GetTranslation());
        return out;
    };
    std::vector<std::pair<std::string, std::vector<V3>>> starts, paths;
    for (int n = 1; n <= startCameras; ++n)
        starts.emplace_back(Num("Camera_s_", n), eyes(Num("Camera_s_", n)));
    for (int n = 1; n <= pathCameras; ++n) {
        // A number may belong to a continuous camera ("Camera_p_c01") or a plain one
        // ("Camera_p_01"); the continuous one is taken when it is there.
        const std::string name = nodes.count(Num("Camera_p_c", n)) ? Num("Camera_p_c", n) : Num("Camera_p_", n);
        paths.emplace_back(name, eyes(name));
    }
    // The first piece standing within the cone between the eye and the boat.
    auto blocking = [&](const V3& slide, const V3& eye) -> const Piece* {
        const V3 sight = boat - eye;
        const float reach = Length(sight);
        // An eye within one unit of the boat has no usable direction, and dividing by its distance
        // could give infinity, so it counts as unblocked.
        if (!(reach > 1.0f))
            return nullptr;
        const V3 axis = sight * (1.0f / reach);
        for (const Piece& piece : pieces)
            for (const V3& placed : piece.points) {
                // Subtracting slide moves the piece against the boat's way, and subtracting the
                // eye makes it relative to the camera.
                const V3 q = placed - slide - eye;
                const float along = Dot(q, axis);
                // A vertex blocks when it lies ahead of the eye, nearer along the line than the
                // boat, and within the cone, whose cosine is about 0.921. At 500 along and 100
                // aside the distance is 510 and 500 >= 470 blocks; at 300 aside it is 583 and 500
                // < 537 is clear.
                if (along > 0.0f && along < reach && along >= cosCone * Length(q))
                    return &piece;
            }
        return nullptr;
    };
    // A camera already reported is left out for the rest of this visit, since a single wall would
    // otherwise give a message at almost every step.
    std::set<std::string> named;
    const size_t segments = visit.points.size() - 1;
    for (size_t i = 0; i < segments; ++i) {
        // With five points there are four segments: the start cameras serve segments 1 and 2, the
        // path cameras 0 and 3. With only two segments no start camera is tested.
        const bool startState = i >= 1 && i + 1 < segments;
        // 41 samples per segment include both ends, so the point where the cameras change over is
        // tested with both sets.
        for (int step = 0; step <= 40; ++step) {
            const V3 at = VisitPoint(visit.points, i, static_cast<float>(step) / 40.0f);
            // Only x and y are followed. CheckIslandRules holds the path points to within one unit
            // of the boat's depth, so the height hardly changes.
            const V3 slide(at.x, at.y, 0.0f);
            for (const auto& camera : startState ? starts : paths) {
                if (named.count(camera.first))
                    continue;
                for (const V3& eye : camera.second)
                    if (const Piece* piece = blocking(slide, eye)) {
                        char where[160];
                        std::snprintf(where, sizeof(where), "path %d, %.0f%% into segment %u: ", visit.path, step * 2.5,
                                      static_cast<unsigned>(i + 1));
                        errors->push_back(Obj(camera.first) + where + "\"" + piece->name +
                                          "\" stands in the view nearer than the boat");
                        named.insert(camera.first);
                        break;
                    }
            }
        }
    }
}

} // namespace

// Applies the rules that hold for any pack, whatever its nodes are called, and gathers all
// failures instead of stopping at the first. An empty result means that these rules are kept;
// errors the builder met while encoding images are not included and must be read from its Errors.
std::vector<std::string> CheckCommonRules(const PackBuilder& pack)
{
    Errors errors;
    const ScenePack::Scene& scene = pack.Scene();
    std::map<std::string, std::pair<int, int>> sizes;
    // This has to run first, because CheckMaterials resolves the texture names against the sizes
    // it fills in.
    CheckImages(scene, &sizes, &errors);
    CheckMaterials(scene, sizes, &errors);
    std::set<std::string> materials;
    for (const auto& m : scene.material())
        materials.insert(m.name());
    const std::map<std::string, Node> nodes = Nodes(scene, &errors);
    for (const auto& entry : nodes) {
        CheckAnimation(*entry.second.properties, &errors);
        if (entry.second.properties->has_metadata())
            errors.push_back(Obj(entry.first) + "carries metadata");
        // Nodes at the top need a parent name too. They bear one that no node has, such as
        // kRootParent, and InitProperties sets the name for every node the builder makes.
        if (!entry.second.properties->has_parentname())
            errors.push_back(Obj(entry.first) + "no parent name");
    }
    // Goes over the scene itself and not the name map, so objects that share a name are each
    // checked.
    for (const auto& g : scene.geomobject())
        CheckMeshes(g, materials, &errors);
    for (const auto& c : scene.camera())
        CheckCamera(c, &errors);
    for (const auto& l : scene.light())
        if (l.type() != ScenePack::Light::POINT || !l.has_range())
            errors.push_back(Obj(l.object().name()) + "lights are point lights with a range");
    if (!scene.has_environment() || !scene.environment().has_ambient())
        errors.push_back("the pack has no environment ambient colour");
    if (scene.has_metadata())
        errors.push_back("the pack carries metadata");
    return errors;
}

// Works in two stages. The first makes sure that every node and material looked up by name is
// there and of the right kind; the second checks placements and views and may therefore fetch
// nodes without testing for them.
std::vector<std::string> CheckMainRules(const PackBuilder& pack)
{
    Errors errors;
    const ScenePack::Scene& scene = pack.Scene();
    const std::map<std::string, Node> nodes = Nodes(scene, &errors);
    // The name is looked up before the kind is tested, so a missing node is never dereferenced.
    // The kind "object" accepts any GeomObject, dummy or not, while "geometry" also asks for at
    // least one mesh.
    auto need = [&](const std::string& name, const char* kind) -> const Node* {
        const auto found = nodes.find(name);
        const bool ok = found != nodes.end() &&
                        (std::strcmp(kind, "camera") == 0 ? found->second.camera != nullptr
                         : std::strcmp(kind, "light") == 0 ? found->second.light != nullptr
                         : std::strcmp(kind, "geometry") == 0 ? HasGeometry(found->second)
                                                              : found->second.geometry != nullptr);
        if (!ok) {
            errors.push_back(Obj(name) + "missing, or not a " + kind);
            return nullptr;
        }
        return &found->second;
    };
    static const char* const geometry[] = {"Water01", "Water03", "Pena01", "Marivelo", "M_Vint01", "M_Vint02",
                                           "Spot_copper01", "Sky_top01", "Sky_low01"};
    for (const char* name : geometry)
        need(name, "geometry");
    for (int i = 1; i <= 5; ++i) {
        need(Num("Spot_glass", i), "geometry");
        need(Num("bb_Spot_light", i), "geometry");
        need(Num("Camera_u_", i), "camera");
        need(Num("Camera_a_", i), "camera");
    }
    for (int i = 1; i <= 4; ++i)
        need(Num("Spot board ", i), "object");
    static const char* const dummies[] = {
        "Dummy_waterline01", "Dummy_center01", "Dummy_center02", "Dummy_water01", "Dummy_water02", "Dummy_water03",
        "Dummy_splash01", "Dummy_splash02", "Dummy_splash03", "Dummy_burun01", "Dummy_burun02", "Dummy_bubble01",
        "Dummy_bubble02", "Dummy_bubble03", "Dummy_bubble04", "Dummy_bubble05", "Dummy_bubble06",
        "Dummy_streamdown01", "Dummy_streamdown02", "Dummy_fountain01", "Dummy_fountain02", "Dummy_plankton",
        "Sound_engine01", "Sound_vint01", "Sound_noise01", "Dummy_meter01", "Dummy_meter02"};
    for (const char* name : dummies)
        need(name, "object");
    need("Camera_proj01", "camera");
    need("Omni03", "light");
    for (const char* name : {"Water 01", "Water 02", "Pena", "M Toretc", "M Toretc 02", "M Toretc 03"}) {
        bool found = false;
        for (const auto& m : scene.material())
            found = found || m.name() == name;
        if (!found)
            errors.push_back(std::string("material \"") + name + "\": missing");
    }
    // Everything below uses nodes.at, which throws on a missing name, and reads the first mesh of
    // the spot objects, so the check ends here if anything has failed, a repeated name included.
    if (!errors.empty())
        return errors;

    const M4 waterline = Local(nodes.at("Dummy_waterline01"));
    const float rest = waterline.m[14];
    // A parent that is not in the pack means the node sits at the root, so its local matrix is
    // also its world matrix. The negated comparison makes a NaN depth fail as well.
    if (nodes.count(nodes.at("Dummy_waterline01").properties->parentname()) || !IsRotationFree(waterline) ||
        waterline.m[12] != 0.0f || waterline.m[13] != 0.0f || !(rest < 0.0f))
        errors.push_back(Obj("Dummy_waterline01") + "must sit at the root at x = y = 0, unrotated, below the surface");
    const M4 centre = Local(nodes.at("Dummy_center02"));
    if (nodes.count(nodes.at("Dummy_center02").properties->parentname()) || !(centre.m[14] > rest && centre.m[14] < 0.0f))
        errors.push_back(Obj("Dummy_center02") + "must sit at the root between the rest depth and the surface");
    const V3 d1 = World(nodes, "Dummy_water01").GetTranslation(), d2 = World(nodes, "Dummy_water02").GetTranslation(),
             d3 = World(nodes, "Dummy_water03").GetTranslation();
    // The length of the cross product is twice the area of the triangle the three points span:
    // legs of 40 and 25 at a right angle give 1000 and just pass. Points on one line give 0 and
    // define no plane.
    if (Length(Cross(d2 - d1, d3 - d1)) < 1000.0f)
        errors.push_back(Obj("Dummy_water03") + "the three water dummies are collinear");
    const V3 metre = World(nodes, "Dummy_meter02").GetTranslation() - World(nodes, "Dummy_meter01").GetTranslation();
    if (std::fabs(Length(metre) - 100.0f) > 1e-3f)
        errors.push_back(Obj("Dummy_meter02") + "must lie 100 units (one metre) from \"Dummy_meter01\"");
    // World matrices are compared, so the two may have different parents as long as they end up in
    // the same place and orientation.
    const M4 pena = World(nodes, "Pena01"), water = World(nodes, "Water01");
    for (int i = 0; i < 16; ++i)
        if (std::fabs(pena.m[i] - water.m[i]) > 1e-4f) {
            errors.push_back(Obj("Pena01") + "must share the frame of \"Water01\"");
            break;
        }
    // Hidden trees: nothing hangs under them.
    std::set<std::string> leaves = {"Water01", "Water03", "Pena01", "Sky_top01", "Sky_low01"};
    for (int i = 1; i <= 5; ++i) {
        leaves.insert(Num("Spot_glass", i));
        leaves.insert(Num("bb_Spot_light", i));
        if (MeshCount(nodes.at(Num("Spot_glass", i))) != 1 || MeshCount(nodes.at(Num("bb_Spot_light", i))) != 1)
            errors.push_back(Obj(Num("Spot_glass", i)) + "spot objects hold one mesh each");
    }
    for (const auto& entry : nodes)
        if (leaves.count(entry.second.properties->parentname()))
            errors.push_back(Obj(entry.first) + "hangs under \"" + entry.second.properties->parentname() + "\", which must have no children");
    // The light billboards: a quad in the XZ plane facing +Y, along +Z.
    for (int i = 1; i <= 5; ++i) {
        // The offsets follow the 8-float record: v[k * 8 + 1] is the vertex's y, + 2 its z and + 4
        // the y of its normal. The count of 4 is tested first, and ok then stops the loop before
        // another count is read.
        const auto& mesh = nodes.at(Num("bb_Spot_light", i)).geometry->meshframe(0).mesh(0);
        const float* v = reinterpret_cast<const float*>(mesh.vertices().data());
        bool ok = mesh.numvertices() == 4;
        for (int k = 0; k < mesh.numvertices() && ok; ++k)
            ok = std::fabs(v[k * 8 + 1]) < 1e-3f && v[k * 8 + 4] > 0.99f && v[k * 8 + 2] >= 0.0f;
        if (!ok)
            errors.push_back(Obj(Num("bb_Spot_light", i)) + "must be a quad in its XZ plane facing +Y, along +Z");
    }
    // Twins mirror each other in y.
    static const char* const twins[][2] = {
        {"Dummy_splash01", "Dummy_splash02"}, {"Dummy_burun01", "Dummy_burun02"}, {"Dummy_bubble01", "Dummy_bubble02"},
        {"Dummy_bubble03", "Dummy_bubble04"}, {"Dummy_streamdown01", "Dummy_streamdown02"},
        {"Dummy_fountain01", "Dummy_fountain02"}};
    for (const auto& twin : twins) {
        const V3 a = Local(nodes.at(twin[0])).GetTranslation(), b = Local(nodes.at(twin[1])).GetTranslation();
        // Equal x and z with opposite y: a twin of (100, 30, -5) lies at (100, -30, -5), so the
        // sum of the y values is compared with 0. The local matrices are used, so each position is
        // relative to its own parent.
        if (std::fabs(a.x - b.x) > 1e-3f || std::fabs(a.y + b.y) > 1e-3f || std::fabs(a.z - b.z) > 1e-3f)
            errors.push_back(Obj(twin[1]) + "must mirror \"" + twin[0] + "\" in y");
    }
    // Cameras: under water between the floor and the surface, or above it.
    for (int i = 1; i <= 5; ++i) {
        // While the boat rises to the surface and dives again the underwater cameras look at it:
        // from deep under it they look up so steeply that the view holds only the surface's
        // underside, none of the fog round the horizon.
        bool outside = false, deep = false;
        for (const M4& key : Keys(nodes.at(Num("Camera_u_", i)))) {
            const V3 p = key.GetTranslation();
            // Every key must be more than 100 under the surface at z = 0 and more than 100 above
            // the floor at its own x and y. The flags gather all keys, so a camera gets at most
            // one message of each sort.
            outside = outside || !(p.z < -100.0f) || p.z <= MainFloorHeight(p.x, p.y) + 100.0f;
            deep = deep || !(p.z >= kBoatDepth - kDeepestCamera);
        }
        if (outside)
            errors.push_back(Obj(Num("Camera_u_", i)) + "a key outside the water between floor and surface");
        if (deep)
            errors.push_back(Obj(Num("Camera_u_", i)) + "a key more than 600 under the boat's resting depth");
        // Nearer the water the bow's spray and the crests rise over the far sea's band in the fog.
        for (const M4& key : Keys(nodes.at(Num("Camera_a_", i))))
            if (!(key.GetTranslation().z >= 375.0f)) {
                errors.push_back(Obj(Num("Camera_a_", i)) + "a key under 375 over the surface");
                break;
            }
    }
    CheckFarReach(nodes, &errors);
    // Every node whose name begins with "Bottom" counts as a floor. From 14,000 outwards, without
    // an outer limit, it must lie at least 5,000 under the boat.
    for (const auto& entry : nodes)
        if (entry.first.compare(0, 6, "Bottom") == 0)
            CheckDeepFloor(nodes, entry.first, 14000.0f, 1e30f, 5000.0f, &errors);
    const M4 projector = Local(nodes.at("Camera_proj01"));
    if (!IsRotationFree(projector) || !(projector.m[14] > 0.0f) || nodes.at("Camera_proj01").properties->matrixframe_size() != 1)
        errors.push_back(Obj("Camera_proj01") + "must hang unrotated and still above the scene");
    return errors;
}

// Checks an island pack against the way a visit uses it: the paths are read from the dummies'
// names, placed around the boat, and then tried against the cameras and the island's geometry. The
// distance offsetX shifts the island along x once it has been turned towards the path's first
// point.
std::vector<std::string> CheckIslandRules(const PackBuilder& pack, float offsetX)
{
    Errors errors;
    const ScenePack::Scene& scene = pack.Scene();
    const std::map<std::string, Node> nodes = Nodes(scene, &errors);
    const auto land = nodes.find("Land");
    // Paths, reach and placement all depend on this node, so nothing else can be judged without
    // it.
    if (land == nodes.end()) {
        errors.push_back(Obj("Land") + "missing: an island needs it");
        return errors;
    }
    const M4 landMatrix = Local(land->second);
    if (!IsRotationFree(landMatrix) || nodes.count(land->second.properties->parentname()) ||
        land->second.properties->matrixframe_size() != 1)
        errors.push_back(Obj("Land") + "must be a still pure translation at the root");
    // Path dummies: Path_PP_KK_<step>.
    std::map<int, std::map<int, std::pair<float, V3>>> paths;
    // Collects path number, point number, time step and position. The nested maps sort by number,
    // so the order of the nodes in the pack does not matter.
    for (const auto& entry : nodes) {
        const std::string& name = entry.first;
        if (name.compare(0, 5, "Path_") != 0)
            continue;
        unsigned p = 0, k = 0;
        float step = 0.0f;
        char tail = 0;
        const bool digits = name.size() > 11 && isdigit(static_cast<unsigned char>(name[5])) &&
                            isdigit(static_cast<unsigned char>(name[6])) && name[7] == '_' &&
                            isdigit(static_cast<unsigned char>(name[8])) && isdigit(static_cast<unsigned char>(name[9])) &&
                            name[10] == '_';
        // The digit test comes first because sscanf would also accept "Path_1_2_3". The trailing
        // %c must find nothing: "Path_01_02_3.5" gives 3 fields, but "Path_01_02_3.5s" gives 4 and
        // is refused.
        if (!digits || std::sscanf(name.c_str(), "Path_%u_%u_%f%c", &p, &k, &step, &tail) != 3 || p == 0 || k == 0) {
            errors.push_back(Obj(name) + "a path dummy is Path_PP_KK_<step> with two-digit numbers from 01");
            continue;
        }
        if (!(step > 0.0f))
            errors.push_back(Obj(name) + "the time step must be above 0");
        if (entry.second.properties->parentname() != "Land")
            errors.push_back(Obj(name) + "a path dummy is a direct child of \"Land\"");
        // The step is part of the name, so "Path_01_02_3" and "Path_01_02_4" are different nodes
        // for the same point. The first one met is kept and the other reported.
        if (!paths[static_cast<int>(p)].emplace(static_cast<int>(k), std::make_pair(step, Local(entry.second).GetTranslation())).second)
            errors.push_back(Obj(name) + "a second dummy for the same path point");
    }
    if (paths.empty())
        errors.push_back(Obj("Land") + "the island has no path");
    std::vector<Visit> visits;
    int expectedPath = 1;
    for (const auto& path : paths) {
        // The expected number moves on whether or not it matched, so with paths 1, 3 and 4 both 3
        // and 4 are reported. For the points below the first gap ends the search.
        if (path.first != expectedPath++)
            errors.push_back("path " + std::to_string(path.first) + ": paths are numbered from 01 without gaps");
        int expectedPoint = 1;
        for (const auto& point : path.second)
            if (point.first != expectedPoint++) {
                errors.push_back("path " + std::to_string(path.first) + ": points are numbered from 01 without gaps");
                break;
            }
        if (path.second.size() < 3)
            errors.push_back("path " + std::to_string(path.first) + ": fewer than 3 points");
        const V3 first = path.second.begin()->second.second;
        const float r = std::sqrt(first.x * first.x + first.y * first.y);
        // A point on the origin has no direction to turn to, and the division by r below would
        // fail. The path is left out of the visits, so its views are not tested.
        if (r < 1.0f) {
            errors.push_back("path " + std::to_string(path.first) + ": the first point lies on Land's origin");
            continue;
        }
        // Placed as a visit places it: turned so that point 1 lies ahead, moved by the offset.
        float angle = std::asin(first.y / r);
        // The arcsine only covers -90 to 90 degrees, so a point with negative x is mirrored over:
        // for (-1, 1) it gives 45 degrees and the angle becomes 135.
        if (first.x < 0.0f)
            angle = 3.1415927f - angle;
        // Turning by the negative angle puts the first point on the positive x axis, then the
        // offset is taken off: a point 10,000 out with an offsetX of 4,000 ends 6,000 ahead of the
        // boat. Land's height is added so that the depth can be compared with the boat's.
        const M4 place = M4::RotationZ(-angle) * M4::Translation(-offsetX, 0.0f, landMatrix.m[14]);
        // Starting from the resting place makes the approach to point 1 a segment like the others,
        // held to the same limits.
        V3 previous(0.0f, 0.0f, kBoatDepth);
        std::vector<V3> visit = {previous};
        for (const auto& point : path.second) {
            const V3 at = place.TransformPoint(point.second.second);
            visit.push_back(at);
            const V3 d = at - previous;
            const float horizontal = std::sqrt(d.x * d.x + d.y * d.y);
            const std::string who = "path " + std::to_string(path.first) + " point " + std::to_string(point.first) + ": ";
            if (Length(d) <= 10.0f)
                errors.push_back(who + "a segment of 10 units or less");
            if (horizontal < 1.0f)
                errors.push_back(who + "a vertical segment");
            if (std::fabs(at.z - kBoatDepth) > 1.0f)
                errors.push_back(who + "not at the boat's depth");
            previous = at;
        }
        visits.push_back({path.first, place * M4::Translation(-landMatrix.m[12], -landMatrix.m[13], 0.0f), visit});
    }
    // Cameras numbered from 01 without gaps; a path camera is plain or continuous, never both.
    auto has = [&](const std::string& name) { return nodes.count(name) && nodes.at(name).camera; };
    int pathCameras = 0;
    // Counts up to the first number that has neither kind of camera. Two cameras of one number are
    // an error but count once, so the numbers after them are still judged rightly.
    for (int n = 1; n < 100; ++n) {
        const bool plain = has(Num("Camera_p_", n)), continuous = has(Num("Camera_p_c", n));
        if (plain && continuous)
            errors.push_back(Obj(Num("Camera_p_", n)) + "both a plain and a continuous path camera of one number");
        if (!plain && !continuous)
            break;
        ++pathCameras;
    }
    int startCameras = 0;
    while (has(Num("Camera_s_", startCameras + 1)))
        ++startCameras;
    // The counts above stop at a gap, so any higher number lies behind one: with 01, 02 and 04 the
    // count is 2 and 04 is reported.
    for (const auto& entry : nodes)
        if (entry.second.camera) {
            const std::string& name = entry.first;
            int n = 0;
            if ((std::sscanf(name.c_str(), "Camera_p_c%d", &n) == 1 || std::sscanf(name.c_str(), "Camera_p_%d", &n) == 1) && n > pathCameras)
                errors.push_back(Obj(name) + "path cameras are numbered from 01 without gaps");
            if (std::sscanf(name.c_str(), "Camera_s_%d", &n) == 1 && n > startCameras)
                errors.push_back(Obj(name) + "start cameras are numbered from 01 without gaps");
            for (const M4& key : Keys(entry.second)) {
                const V3 p = key.GetTranslation();
                // Measured from the boat's resting place at the origin, for every key of the
                // camera. The projector is exempt, and the first key too far out is enough for a
                // message.
                if (name != "Camera_proj01" && std::sqrt(p.x * p.x + p.y * p.y + (p.z - kBoatDepth) * (p.z - kBoatDepth)) > 10000.0f) {
                    errors.push_back(Obj(name) + "an island camera beyond 10,000 units of the boat");
                    break;
                }
            }
        }
    CheckIslandReach(nodes, offsetX, &errors);
    // Has to follow the counting, since the counts tell which numbered cameras exist to be looked
    // through.
    for (const Visit& visit : visits)
        CheckVisitViews(nodes, visit, pathCameras, startCameras, &errors);
    // Between 20,000 and 60,000 out from its parent, a far floor must lie at least 7,000 under the
    // boat.
    for (const auto& entry : nodes)
        if (entry.first.find("_floor_far") != std::string::npos)
            CheckDeepFloor(nodes, entry.first, 20000.0f, 60000.0f, 7000.0f, &errors);
    if (pathCameras == 0)
        errors.push_back(Obj("Camera_p_01") + "the island has no path camera");
    if (startCameras == 0)
        errors.push_back(Obj("Camera_s_01") + "the island has no start camera");
    if (!has("Camera_proj01"))
        errors.push_back(Obj("Camera_proj01") + "missing");
    // These dummies are optional, so one that is absent is no error; only the parent of those
    // present is checked.
    for (const char* name : {"Plankton01", "Bubble01", "Bubble02", "Smoke02", "Smoke03", "Smoke04", "Smoke05"})
        if (nodes.count(name) && nodes.at(name).properties->parentname() != "Land")
            errors.push_back(Obj(name) + "particle dummies are direct children of \"Land\"");
    return errors;
}

} // namespace PackGen
