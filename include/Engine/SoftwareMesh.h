// A vertex snapshot of one pack mesh: the position and normal of every vertex, kept in system
// memory for the mesh-frame animation, which blends two snapshots into a mesh's vertices. Made
// while a pack loads and shared through the intrusive count (the holder that releases the last
// reference deletes it). Main thread only.
#pragma once

#include "Engine/RefCounter.h"

#include <d3dx9math.h>

#include <vector>

namespace ScenePack
{
class Mesh;
}

class SoftwareMesh : public RefCounter
{
public:
    struct TVertex
    {
        D3DXVECTOR3 position = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
        D3DXVECTOR3 normal = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    };

    // Position and normal of each of the message's numVertices vertices, from wherever the vertex
    // format puts them (a format without normal gives zero normals). Vertex bytes too short for
    // numVertices records are logged and the snapshot ends with the last whole vertex, so a
    // snapshot may hold fewer vertices than its mesh: blend only as many as both hold.
    explicit SoftwareMesh(const ScenePack::Mesh& message);

    const TVertex* GetVertices() const { return m_vertices.data(); }
    unsigned GetVertexCount() const { return unsigned(m_vertices.size()); }

private:
    std::vector<TVertex> m_vertices;
};
