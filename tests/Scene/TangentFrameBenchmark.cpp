// Benchmark. Prints the milliseconds of one tangent-frame generation over grids of
// 5,000 and 20,000 triangles against a plain per-triangle accumulation into the vertices (no
// position groups, no splits), their ratio, and how the generator's time grows with the grid.
#include "BenchmarkArgs.h"
#include "Engine/TangentFrames.h"

#include <windows.h>

#include <cstdio>
#include <vector>
#include "BenchmarkTiming.h"

namespace
{

// A cells x cells grid of quads, two triangles each, slightly waved so that normals vary.
void MakeGrid(int cells, std::vector<TTangentVertex>* pVertices, std::vector<uint32_t>* pIndices)
{
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
        {
            const float z = 0.05f * float((i * 7 + j * 3) % 5);
            pVertices->push_back({D3DXVECTOR3(float(i), float(j), z), D3DXVECTOR3(0, 0, 1), float(i) / cells,
                                  float(j) / cells});
        }
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i)
        {
            const uint32_t a = uint32_t(j * (cells + 1) + i), b = a + 1, c = a + uint32_t(cells) + 2,
                           d = a + uint32_t(cells) + 1;
            pIndices->insert(pIndices->end(), {a, b, c, a, c, d});
        }
}

// The least a generator must do: one face frame per triangle added to its three vertices, then
// one orthonormalisation per vertex.
void PlainAccumulation(const std::vector<TTangentVertex>& vertices, const std::vector<uint32_t>& indices,
                       std::vector<TTangentFrame>* pFrames)
{
    std::vector<D3DXVECTOR3> tangents(vertices.size(), D3DXVECTOR3(0, 0, 0));
    std::vector<D3DXVECTOR3> binormals(vertices.size(), D3DXVECTOR3(0, 0, 0));
    for (size_t k = 0; k + 2 < indices.size(); k += 3)
    {
        const TTangentVertex &a = vertices[indices[k]], &b = vertices[indices[k + 1]], &c = vertices[indices[k + 2]];
        const D3DXVECTOR3 e1 = b.position - a.position, e2 = c.position - a.position;
        const float du1 = b.s - a.s, dv1 = b.t - a.t, du2 = c.s - a.s, dv2 = c.t - a.t;
        const float det = du1 * dv2 - du2 * dv1;
        if (det == 0.0f)
            continue;
        const D3DXVECTOR3 t = (e1 * dv2 - e2 * dv1) / det, bn = (e2 * du1 - e1 * du2) / det;
        for (int corner = 0; corner < 3; ++corner)
        {
            tangents[indices[k + size_t(corner)]] += t;
            binormals[indices[k + size_t(corner)]] += bn;
        }
    }
    pFrames->resize(vertices.size());
    for (size_t v = 0; v < vertices.size(); ++v)
    {
        const D3DXVECTOR3& n = vertices[v].normal;
        D3DXVECTOR3 t = tangents[v] - n * D3DXVec3Dot(&n, &tangents[v]), b;
        D3DXVec3Normalize(&t, &t);
        D3DXVec3Cross(&b, &n, &t);
        if (D3DXVec3Dot(&b, &binormals[v]) < 0.0f)
            b = -b;
        (*pFrames)[v] = {D3DXVECTOR4(t.x, t.y, t.z, 1.0f), D3DXVECTOR4(b.x, b.y, b.z, 1.0f)};
    }
}

struct TTimes
{
    double generator;
    double plain;
};

// Milliseconds of one run, the best of several, so that one slow pass does not count.
TTimes Measure(int cells, int rounds)
{
    std::vector<TTangentVertex> vertices;
    std::vector<uint32_t> indices;
    MakeGrid(cells, &vertices, &indices);
    TTimes best = {1e30, 1e30};
    for (int round = 0; round < rounds; ++round)
    {
        double start = Seconds();
        TTangentFrames result;
        GenerateTangentFrames(vertices, indices, true, &result);
        const double generator = Seconds() - start;
        start = Seconds();
        std::vector<TTangentFrame> frames;
        PlainAccumulation(vertices, indices, &frames);
        const double plain = Seconds() - start;
        if (result.GetVertexCount() != vertices.size() || frames.size() != vertices.size())
            std::printf("unexpected vertex count %u\n", result.GetVertexCount());
        best.generator = generator * 1000.0 < best.generator ? generator * 1000.0 : best.generator;
        best.plain = plain * 1000.0 < best.plain ? plain * 1000.0 : best.plain;
    }
    std::printf("%6d triangles: generator %8.3f ms, plain accumulation %8.3f ms, ratio %5.2f\n", cells * cells * 2,
                best.generator, best.plain, best.generator / best.plain);
    return best;
}
}  // namespace

int main(int argc, char** argv)
{
    const int rounds = IsShortRun(argc, argv) ? 2 : 20;
    const TTimes small = Measure(50, rounds);
    const TTimes large = Measure(100, rounds);
    std::printf("20,000 against 5,000 triangles: generator x %.2f, plain accumulation x %.2f (limit x 5)\n",
                large.generator / small.generator, large.plain / small.plain);
    return 0;
}
