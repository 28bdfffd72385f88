/*
 * Vector and matrix arithmetic for row vectors, and a builder that turns parametric surfaces into
 * indexed triangle meshes. Grid samples a surface function into the builder's shared vertex and
 * index lists, and the solids are made from such grids plus hand-built caps and quads. The order
 * of the passes matters: Weld compares positions and texture coordinates but not normals, so it
 * runs before ComputeNormals, and SmoothSharedPositions averages normals that must already exist.
 * Append joins finished pieces, which keeps the edges between them sharp. Indices are 16-bit,
 * which bounds the size of a mesh.
 */
#include "Geometry.h"

#include "Noise.h"

#include <map>
#include <tuple>

namespace PackGen {

float Dot(const V3& a, const V3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

V3 Cross(const V3& a, const V3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Length(const V3& a)
{
    return std::sqrt(Dot(a, a));
}

// A zero vector has no direction and yields (0, 0, 1), so degenerate triangles and unused vertices
// still end up with a unit normal instead of a division by zero.
V3 Normalize(const V3& a)
{
    const float l = Length(a);
    return l > 0.0f ? a * (1.0f / l) : V3(0, 0, 1);
}

M4 M4::Identity()
{
    M4 r = {};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

M4 M4::Translation(float x, float y, float z)
{
    M4 r = Identity();
    r.m[12] = x;
    r.m[13] = y;
    r.m[14] = z;
    return r;
}

M4 M4::Scaling(float x, float y, float z)
{
    M4 r = Identity();
    r.m[0] = x;
    r.m[5] = y;
    r.m[10] = z;
    return r;
}

// With row vectors the rows are the images of the axes: a positive angle turns +Y towards +Z here,
// +Z towards +X in RotationY and +X towards +Y in RotationZ.
M4 M4::RotationX(float a)
{
    M4 r = Identity();
    const float c = std::cos(a), s = std::sin(a);
    r.m[5] = c;
    r.m[6] = s;
    r.m[9] = -s;
    r.m[10] = c;
    return r;
}

M4 M4::RotationY(float a)
{
    M4 r = Identity();
    const float c = std::cos(a), s = std::sin(a);
    r.m[0] = c;
    r.m[2] = -s;
    r.m[8] = s;
    r.m[10] = c;
    return r;
}

M4 M4::RotationZ(float a)
{
    M4 r = Identity();
    const float c = std::cos(a), s = std::sin(a);
    r.m[0] = c;
    r.m[1] = s;
    r.m[4] = -s;
    r.m[5] = c;
    return r;
}

// The view direction must not be parallel to `up`, or the cross product vanishes and leaves no
// usable X axis. Looking from the origin at (0, 1, 0) with Z up gives f = (0, 1, 0), X = (1, 0,
// 0), Y = (0, 0, 1).
M4 M4::LookFrame(const V3& eye, const V3& target, const V3& up)
{
    // A rotation, right-handed like every other frame of the packs: a camera's view from its
    // look-at target (the renderer's other way to its view) has the handedness of this one.
    const V3 f = Normalize(target - eye);
    const V3 x = Normalize(Cross(f, up));
    // Needs no normalising, since x and f are perpendicular unit vectors.
    const V3 y = Cross(x, f);
    M4 r = Identity();
    r.m[0] = x.x;
    r.m[1] = x.y;
    r.m[2] = x.z;
    r.m[4] = y.x;
    r.m[5] = y.y;
    r.m[6] = y.z;
    r.m[8] = -f.x;
    r.m[9] = -f.y;
    r.m[10] = -f.z;
    r.m[12] = eye.x;
    r.m[13] = eye.y;
    r.m[14] = eye.z;
    return r;
}

V3 M4::TransformPoint(const V3& p) const
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// Uses the upper 3 x 3 part alone, so translation has no effect. The matrix is applied directly,
// not as its inverse transpose, which keeps normals perpendicular under rotation and uniform
// scaling.
V3 M4::TransformNormal(const V3& n) const
{
    return Normalize(V3(n.x * m[0] + n.y * m[4] + n.z * m[8], n.x * m[1] + n.y * m[5] + n.z * m[9],
                        n.x * m[2] + n.y * m[6] + n.z * m[10]));
}

// The order matters: Translation(1, 0, 0) * RotationZ(90 degrees) takes the origin first to (1, 0,
// 0) and then to (0, 1, 0).
M4 operator*(const M4& a, const M4& b)
{
    M4 r = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k)
                s += a.m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = s;
        }
    return r;
}

// The normal stays zero until one of the normal passes sets it; the second texture set starts as a
// copy of the first.
uint32_t MeshBuilder::Add(const V3& pos, float u, float v)
{
    Vertex vertex;
    vertex.pos = pos;
    vertex.u = u;
    vertex.v = v;
    vertex.u2 = u;
    vertex.v2 = v;
    vertices.push_back(vertex);
    return static_cast<uint32_t>(vertices.size() - 1);
}

// Indices are narrowed to 16 bits, so a mesh must keep to 65,536 vertices: index 65,536 would wrap
// to 0.
void MeshBuilder::Triangle(uint32_t a, uint32_t b, uint32_t c)
{
    indices.push_back(static_cast<uint16_t>(a));
    indices.push_back(static_cast<uint16_t>(b));
    indices.push_back(static_cast<uint16_t>(c));
}

void MeshBuilder::Grid(int nu, int nv, const std::function<V3(float, float)>& f, float uScale, float vScale, bool flip)
{
    // Indices count from here, so a grid can be added to a builder that already holds vertices.
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i <= nu; ++i) {
            // Both nu and nv must be at least 1. The last column gives exactly 1.0, which
            // MakeRock's seam test relies on.
            const float s = static_cast<float>(i) / static_cast<float>(nu);
            const float t = static_cast<float>(j) / static_cast<float>(nv);
            Add(f(s, t), s * uScale, t * vScale);
        }
    const uint32_t row = static_cast<uint32_t>(nu + 1);
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            // With nu = 2 a row holds 3 vertices, so cell i = 0, j = 1 has the corners base + 3, +
            // 4, + 6 and + 7.
            const uint32_t i00 = base + static_cast<uint32_t>(j) * row + static_cast<uint32_t>(i);
            const uint32_t i10 = i00 + 1, i01 = i00 + row, i11 = i01 + 1;
            if (!flip) {
                Triangle(i00, i01, i11);
                Triangle(i00, i11, i10);
            } else {
                Triangle(i00, i11, i01);
                Triangle(i00, i10, i11);
            }
        }
}

// `other` must be a different mesh, because growing the list while walking it would invalidate the
// loop. Its normals should be set beforehand: a zero normal comes out of the transform as (0, 0,
// 1).
void MeshBuilder::Append(const MeshBuilder& other, const M4& transform)
{
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    for (Vertex v : other.vertices) {
        v.pos = transform.TransformPoint(v.pos);
        v.normal = transform.TransformNormal(v.normal);
        vertices.push_back(v);
    }
    for (uint16_t i : other.indices)
        indices.push_back(static_cast<uint16_t>(base + i));
}

void MeshBuilder::ComputeNormals()
{
    std::vector<V3> sums(vertices.size());
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const V3& a = vertices[indices[t]].pos;
        const V3& b = vertices[indices[t + 1]].pos;
        const V3& c = vertices[indices[t + 2]].pos;
        // Left unnormalised on purpose: its length is twice the triangle's area, which gives the
        // weighting. A collapsed triangle adds nothing.
        const V3 n = Cross(b - a, c - a);
        for (int k = 0; k < 3; ++k)
            sums[indices[t + static_cast<size_t>(k)]] = sums[indices[t + static_cast<size_t>(k)]] + n;
    }
    for (size_t i = 0; i < vertices.size(); ++i)
        vertices[i].normal = Normalize(sums[i]);
}

void MeshBuilder::SetAllNormals(const V3& n)
{
    for (Vertex& v : vertices)
        v.normal = n;
}

void MeshBuilder::CopyUvToSecondSet(float scale)
{
    for (Vertex& v : vertices) {
        v.u2 = v.u * scale;
        v.v2 = v.v * scale;
    }
}

void MeshBuilder::Weld(float tolerance)
{
    // Positions quantised to the tolerance; ordered maps keep the result independent of addresses.
    std::map<std::tuple<long, long, long, long, long>, uint32_t> seen;
    std::vector<uint32_t> remap(vertices.size());
    std::vector<Vertex> kept;
    for (size_t i = 0; i < vertices.size(); ++i) {
        const Vertex& v = vertices[i];
        // Rounding sorts positions into cells, so it is the cell that counts, not the distance: at
        // tolerance 0.01, 0.006 and 0.014 both fall in cell 1, while 0.004 and 0.006 fall in cells
        // 0 and 1 and stay apart. Texture coordinates are compared to a thousandth, so the two
        // sides of a texture seam keep separate vertices.
        const auto key = std::make_tuple(std::lround(v.pos.x / tolerance), std::lround(v.pos.y / tolerance),
                                         std::lround(v.pos.z / tolerance), std::lround(v.u * 1000.0f),
                                         std::lround(v.v * 1000.0f));
        const auto found = seen.find(key);
        if (found != seen.end()) {
            remap[i] = found->second;
            continue;
        }
        // The first vertex of a cell survives with its other attributes. New indices never exceed
        // the old ones, so they still fit 16 bits.
        remap[i] = static_cast<uint32_t>(kept.size());
        seen.emplace(key, remap[i]);
        kept.push_back(v);
    }
    vertices = kept;
    for (uint16_t& index : indices)
        index = static_cast<uint16_t>(remap[index]);
}

// Sums first and writes afterwards, so that no normal already averaged enters another sum. Hard
// edges whose faces share a position are rounded too, so pieces with sharp borders must be joined
// after this pass.
void MeshBuilder::SmoothSharedPositions(float tolerance)
{
    std::map<std::tuple<long, long, long>, V3> sums;
    auto key = [tolerance](const V3& p) {
        return std::make_tuple(std::lround(p.x / tolerance), std::lround(p.y / tolerance), std::lround(p.z / tolerance));
    };
    for (const Vertex& v : vertices)
        sums[key(v.pos)] = sums[key(v.pos)] + v.normal;
    for (Vertex& v : vertices)
        v.normal = Normalize(sums[key(v.pos)]);
}

MeshBuilder MakeBox(const V3& size, float uvScale)
{
    MeshBuilder mesh;
    const V3 h = size * 0.5f;
    // Each face: origin corner, edge s, edge t, chosen so that cross(s, t) points outwards.
    const struct { V3 o, s, t; } faces[] = {
        {{-h.x, -h.y, h.z}, {size.x, 0, 0}, {0, size.y, 0}},   // top
        {{-h.x, h.y, -h.z}, {size.x, 0, 0}, {0, -size.y, 0}},  // bottom
        {{-h.x, -h.y, -h.z}, {size.x, 0, 0}, {0, 0, size.z}},  // -Y
        {{h.x, h.y, -h.z}, {-size.x, 0, 0}, {0, 0, size.z}},   // +Y
        {{h.x, -h.y, -h.z}, {0, size.y, 0}, {0, 0, size.z}},   // +X
        {{-h.x, h.y, -h.z}, {0, -size.y, 0}, {0, 0, size.z}},  // -X
    };
    for (const auto& face : faces) {
        // A separate mesh for each face gives it its own four corners, so normals are not averaged
        // across the box's edges.
        MeshBuilder quad;
        // uvScale is texture repeats per unit of length: an edge of 220 at 0.004 spans 0.88 of the
        // picture.
        const float us = Length(face.s) * uvScale, vs = Length(face.t) * uvScale;
        quad.Grid(1, 1, [&](float s, float t) { return face.o + face.s * s + face.t * t; }, us, vs, true);
        quad.ComputeNormals();
        mesh.Append(quad, M4::Identity());
    }
    return mesh;
}

MeshBuilder MakeLathe(const std::function<void(float, float*, float*)>& profile, int segments, int rings,
                      float uScale, float vScale)
{
    MeshBuilder mesh;
    // Profile runs bottom to top; the outside faces outwards with this winding.
    mesh.Grid(segments, rings, [&](float s, float t) {
        float r = 0, z = 0;
        profile(t, &r, &z);
        const float a = s * 6.2831853f;
        return V3(r * std::cos(a), r * std::sin(a), z);
    }, uScale, vScale, true);
    // The seam's two columns have u = 0 and u = uScale, so they normally survive welding as
    // separate vertices; SmoothSharedPositions then hides the seam in the lighting.
    mesh.Weld(0.01f);
    mesh.ComputeNormals();
    mesh.SmoothSharedPositions(0.01f);
    return mesh;
}

MeshBuilder MakeCylinder(float radius0, float radius1, float z0, float z1, int segments, float uvScale, bool caps)
{
    // The wider end sets the repeats round the side: radii 60 and 40 at uvScale 0.003 give about
    // 377 * 0.003 = 1.13. z1 must lie above z0 for the side to face outwards.
    const float circumference = 6.2831853f * std::max(radius0, radius1);
    MeshBuilder mesh = MakeLathe([&](float t, float* r, float* z) {
        *r = radius0 + (radius1 - radius0) * t;
        *z = z0 + (z1 - z0) * t;
    }, segments, 1, circumference * uvScale, (z1 - z0) * uvScale);
    if (caps) {
        for (int end = 0; end < 2; ++end) {
            MeshBuilder cap;
            const float r = end ? radius1 : radius0, z = end ? z1 : z0;
            // The centre is vertex 0 and the ring follows from 1, its first point repeated at the
            // end, so b = a + 1 needs no wrap-around.
            const uint32_t centre = cap.Add(V3(0, 0, z), 0.5f, 0.5f);
            for (int i = 0; i <= segments; ++i) {
                const float a = static_cast<float>(i) / static_cast<float>(segments) * 6.2831853f;
                cap.Add(V3(r * std::cos(a), r * std::sin(a), z), 0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a));
            }
            for (int i = 0; i < segments; ++i) {
                const uint32_t a = static_cast<uint32_t>(i) + 1, b = a + 1;
                if (end)
                    cap.Triangle(centre, a, b);
                else
                    cap.Triangle(centre, b, a);
            }
            // The caps join after the side has been smoothed, so the rim keeps a hard edge.
            cap.SetAllNormals(V3(0, 0, end ? 1.0f : -1.0f));
            mesh.Append(cap, M4::Identity());
        }
    }
    return mesh;
}

MeshBuilder MakeRock(float radius, float squash, float roughness, uint32_t seed, int segments)
{
    MeshBuilder mesh;
    // Half as many rings as segments, since latitude covers half a turn; segments must be at least
    // 2.
    const int rings = segments / 2;
    mesh.Grid(segments, rings, [&](float s, float t) {
        const float a = s * 6.2831853f, b = (t - 0.5f) * 3.1415927f;
        V3 d(std::cos(b) * std::cos(a), std::cos(b) * std::sin(a), std::sin(b));
        // The seam's ends sample the same direction, so welding closes the rock.
        if (s >= 1.0f)
            d = V3(std::cos(b), 0.0f, std::sin(b));
        // At the poles the rounded cosine is not exactly zero; fixing the direction gives the
        // whole row one noise value and one position.
        if (t <= 0.0f || t >= 1.0f)
            d = V3(0, 0, t <= 0.0f ? -1.0f : 1.0f);
        ContentKit::Fractal fractal;
        fractal.octaves = 4;
        // Noise is sampled by direction on the unit sphere, not by s and t, so the surface meets
        // itself at the seam. A value of 0.5 at roughness 0.2 moves a radius of 100 out to 110.
        const float n = ContentKit::FractalNoise(d.x * 1.7f + 3.1f, d.y * 1.7f, d.z * 1.7f, seed, fractal);
        const float r = radius * (1.0f + roughness * n);
        return V3(d.x * r, d.y * r, d.z * r * squash);
    }, 3.0f, 1.5f, true);
    mesh.Weld(0.01f);
    mesh.ComputeNormals();
    mesh.SmoothSharedPositions(0.01f);
    return mesh;
}

MeshBuilder MakeQuadXZ(float width, float height)
{
    MeshBuilder mesh;
    const float w = width * 0.5f, h = height * 0.5f;
    // v is 1 at the lower edge and 0 at the upper, so the top row of the picture lies at +Z.
    const uint32_t a = mesh.Add(V3(-w, 0, -h), 0, 1);
    const uint32_t b = mesh.Add(V3(w, 0, -h), 1, 1);
    const uint32_t c = mesh.Add(V3(w, 0, h), 1, 0);
    const uint32_t d = mesh.Add(V3(-w, 0, h), 0, 0);
    // Facing +Y: cross(b - a, c - a) must point along +Y.
    mesh.Triangle(a, c, b);
    mesh.Triangle(a, d, c);
    mesh.SetAllNormals(V3(0, 1, 0));
    return mesh;
}

} // namespace PackGen
