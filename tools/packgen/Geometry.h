// Geometry for the pack generator: vectors and matrices in Direct3D's conventions (row vectors,
// left-handed, Z up in the packs), and a mesh builder whose parametric surfaces share their
// vertices so that computed normals come out smooth.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace PackGen {

struct V3
{
    float x = 0, y = 0, z = 0;
    V3() = default;
    V3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
    V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    V3 operator*(float s) const { return {x * s, y * s, z * s}; }
    V3 operator-() const { return {-x, -y, -z}; }
};

float Dot(const V3& a, const V3& b);
V3 Cross(const V3& a, const V3& b);
float Length(const V3& a);
V3 Normalize(const V3& a);

// Rows _11.._44; a point p maps to p * M (translation in the last row).
struct M4
{
    float m[16];
    static M4 Identity();
    static M4 Translation(float x, float y, float z);
    static M4 Translation(const V3& t) { return Translation(t.x, t.y, t.z); }
    static M4 Scaling(float x, float y, float z);
    static M4 RotationX(float a); // as D3DXMatrixRotationX
    static M4 RotationY(float a);
    static M4 RotationZ(float a);
    // A camera's frame: it looks along local -Z, so the rows are X = norm(f x up), Y = X x f, Z = -f
    // (a rotation).
    static M4 LookFrame(const V3& eye, const V3& target, const V3& up = V3(0, 0, 1));
    V3 TransformPoint(const V3& p) const;
    V3 TransformNormal(const V3& n) const;
    V3 GetTranslation() const { return {m[12], m[13], m[14]}; }
};

// a then b (row vectors: p * a * b).
M4 operator*(const M4& a, const M4& b);

struct Vertex
{
    V3 pos, normal;
    float u = 0, v = 0, u2 = 0, v2 = 0;
};

class MeshBuilder
{
public:
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;

    // Index of the new vertex.
    uint32_t Add(const V3& pos, float u, float v);
    void Triangle(uint32_t a, uint32_t b, uint32_t c);
    // A grid of (nu + 1) x (nv + 1) vertices at f(s, t), s and t in [0, 1], with texture
    // coordinates (s * uScale, t * vScale). Triangles face the side that cross(dP/dt, dP/ds) points
    // to; with `flip` the side of cross(dP/ds, dP/dt).
    // Seams of closed surfaces are smoothed by Weld after building.
    void Grid(int nu, int nv, const std::function<V3(float, float)>& f, float uScale, float vScale, bool flip);
    // Appends another mesh, its positions and normals taken through `transform`.
    void Append(const MeshBuilder& other, const M4& transform);
    // Area-weighted normals over the shared vertices (front side as in Triangle's winding).
    void ComputeNormals();
    // Normals straight up or as given, for flat pieces.
    void SetAllNormals(const V3& n);
    // Second texture set = first, scaled.
    void CopyUvToSecondSet(float scale);
    // Welds vertices at the same position (and the same texture coordinates) so that normals
    // computed afterwards are smooth across grid seams.
    void Weld(float tolerance);
    // Vertices at one position (a texture seam) get the mean of their normals.
    void SmoothSharedPositions(float tolerance);
    bool Empty() const { return indices.empty(); }
};

// Solids built from grids; all have computed smooth normals (boxes have flat faces).
MeshBuilder MakeBox(const V3& size, float uvScale);
// Along Z from z0 to z1, with caps.
MeshBuilder MakeCylinder(float radius0, float radius1, float z0, float z1, int segments, float uvScale, bool caps);
// A noisy sphere (a rock): radius, squash in z, noise amount, seed.
MeshBuilder MakeRock(float radius, float squash, float roughness, uint32_t seed, int segments);
// A surface of revolution about Z of a profile (radius, z) at t in [0, 1].
MeshBuilder MakeLathe(const std::function<void(float, float*, float*)>& profile, int segments, int rings,
                      float uScale, float vScale);
// A quad in the XZ plane facing +Y (for billboards that turn about their Z axis).
MeshBuilder MakeQuadXZ(float width, float height);

} // namespace PackGen
