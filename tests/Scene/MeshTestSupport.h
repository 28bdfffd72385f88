// Pack meshes for the mesh tests and benchmark: vertex records of format 0x112 (position, normal,
// one texture set) laid out as a grid of quads, and the message that carries them.
#pragma once

#include "Scene.pb.h"

#include <d3d9.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

struct TVertex112
{
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

template <class T>
std::string ToBytes(const std::vector<T>& values)
{
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

inline ScenePack::Mesh MakeMeshMessage(DWORD dwFVF, const std::string& strVertices, int iVertices,
                                       const std::vector<WORD>& indices, const std::string& strMaterial = "Hull")
{
    ScenePack::Mesh mesh;
    mesh.set_materialname(strMaterial);
    mesh.set_vertexformat(int(dwFVF));
    mesh.set_numvertices(iVertices);
    mesh.set_vertices(strVertices);
    mesh.set_numindices(int(indices.size()));
    mesh.set_indices(ToBytes(indices));
    return mesh;
}

// An n x n grid of quads over [x0, x0 + size] x [y0, y0 + size] at depth z, two triangles a quad
// wound clockwise as seen from -z. The vertices are listed in a scrambled order (grid vertex k
// sits at (k x s) mod count, s the first step from 7 on that is prime to the count) so that a
// reordering for the vertex cache shows.
struct TGrid
{
    std::vector<TVertex112> vertices;
    std::vector<WORD> indices;
};

inline TGrid MakeGrid(unsigned n, float x0 = -1.0f, float y0 = -1.0f, float fSize = 2.0f, float z = 0.5f)
{
    TGrid grid;
    const unsigned uSide = n + 1, uCount = uSide * uSide;
    unsigned uStep = 7;
    while (std::gcd(uStep, uCount) != 1)
        ++uStep;
    std::vector<WORD> slot(uCount);
    for (unsigned k = 0; k < uCount; ++k)
        slot[k] = WORD((k * uStep) % uCount);
    grid.vertices.resize(uCount);
    for (unsigned k = 0; k < uCount; ++k)
    {
        const float fx = float(k % uSide) / float(n), fy = float(k / uSide) / float(n);
        grid.vertices[slot[k]] = TVertex112{x0 + fSize * fx, y0 + fSize * fy, z, 0.0f, 0.0f, -1.0f, fx, fy};
    }
    for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i)
        {
            const WORD a = slot[j * uSide + i], b = slot[j * uSide + i + 1];
            const WORD c = slot[(j + 1) * uSide + i], d = slot[(j + 1) * uSide + i + 1];
            grid.indices.insert(grid.indices.end(), {a, c, b, b, c, d});
        }
    return grid;
}

inline ScenePack::Mesh MakeGridMessage(const TGrid& grid, const std::string& strMaterial = "Hull")
{
    return MakeMeshMessage(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, ToBytes(grid.vertices),
                           int(grid.vertices.size()), grid.indices, strMaterial);
}

// A row of unit quads along x at z = 0 facing +z, u = x up to the middle column and mirrored
// beyond it, v = y: the middle column's two vertices need a tangent frame for each half.
// Vertex 2i is at (i, 0), vertex 2i + 1 at (i, 1).
inline TGrid MakeMirroredStrip(unsigned uHalfCells)
{
    TGrid strip;
    for (unsigned i = 0; i <= 2 * uHalfCells; ++i)
    {
        const float u = float(i <= uHalfCells ? i : 2 * uHalfCells - i);
        strip.vertices.push_back(TVertex112{float(i), 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, u, 0.0f});
        strip.vertices.push_back(TVertex112{float(i), 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, u, 1.0f});
    }
    for (unsigned i = 0; i < 2 * uHalfCells; ++i)
    {
        const WORD b0 = WORD(2 * i), t0 = WORD(2 * i + 1), b1 = WORD(2 * i + 2), t1 = WORD(2 * i + 3);
        strip.indices.insert(strip.indices.end(), {b0, b1, t1, b0, t1, t0});
    }
    return strip;
}
