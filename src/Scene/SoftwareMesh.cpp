/*
 * Unpacks the position and normal of each vertex from a packed mesh message into plain memory, so
 * that they can be read without a vertex buffer.
 */
#include "Engine/SoftwareMesh.h"

#include "Engine/Log.h"

#include "Scene.pb.h"

#include <d3dx9mesh.h>

#include <cstring>

namespace
{
// How many whole vertices the message's bytes hold, logging a message that claims more (or a
// negative count, or a format too small for a position).
size_t UsableVertexCount(const ScenePack::Mesh& message, size_t stride)
{
    const char* szMaterial = message.materialname().c_str();
    // Also keeps a stride of 0 away from the division below.
    if (message.numvertices() < 0 || stride < sizeof(D3DXVECTOR3))
    {
        g_log.Printf("SoftwareMesh: mesh of material \"%s\" with %d vertices of %u bytes has no snapshot\n",
                     szMaterial, message.numvertices(), unsigned(stride));
        return 0;
    }
    const size_t claimed = size_t(message.numvertices());
    // Integer division drops a partial vertex at the end: 100 bytes at 32 a vertex hold 3.
    const size_t held = message.vertices().size() / stride;
    if (held >= claimed)
        return claimed;
    g_log.Printf("SoftwareMesh: mesh of material \"%s\" holds %u bytes for %u vertices of %u bytes; "
                 "the snapshot keeps %u\n",
                 szMaterial, unsigned(message.vertices().size()), unsigned(claimed), unsigned(stride),
                 unsigned(held));
    return held;
}
}

SoftwareMesh::SoftwareMesh(const ScenePack::Mesh& message)
{
    const DWORD fvf = DWORD(message.vertexformat());
    const size_t stride = D3DXGetFVFVertexSize(fvf);
    // The normal follows the position and any blend weights.
    const size_t normalOffset = D3DXGetFVFVertexSize(fvf & D3DFVF_POSITION_MASK);
    // The normal is read when the format has one and it fits inside the stride. With one blend
    // weight it starts at byte 16 and not 12.
    const bool bNormal = (fvf & D3DFVF_NORMAL) && normalOffset + sizeof(D3DXVECTOR3) <= stride;
    m_vertices.resize(UsableVertexCount(message, stride));
    const char* pBytes = message.vertices().data();
    for (size_t i = 0; i < m_vertices.size(); ++i)
    {
        const char* pVertex = pBytes + i * stride;
        // Copied by bytes, because the message data need not be aligned for floats.
        std::memcpy(&m_vertices[i].position, pVertex, sizeof(D3DXVECTOR3));
        if (bNormal)
            std::memcpy(&m_vertices[i].normal, pVertex + normalOffset, sizeof(D3DXVECTOR3));
    }
}
