// Cuts an indexed 16-bit mesh against the view frustum of a camera into pooled system-memory
// buffers of its own: triangles inside are kept, triangles across planes are clipped
// (Sutherland-Hodgman) into fans over new vertices interpolated in position, normal and texture
// sets. The owner gives the camera and keeps it alive. The polygon work lists are process-wide:
// clipping runs on the main thread only.
#pragma once

#include "Engine/BufferManager.h"
#include "Engine/GeometryHelpers.h"

#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <vector>

class Camera;

class CFrustumClipping
{
public:
    // New vertices and indices a clipped triangle can add at most: each of the six planes cuts
    // two edges (two new vertices), and the final polygon has at most nine corners (a fan of
    // seven triangles).
    static const int MaxNewVertices = 12;
    static const int MaxNewIndices = 21;
    // 16-bit indices reach no further.
    static const int MaxVertices = 65536;

    explicit CFrustumClipping(Camera* pCamera = nullptr) : m_pCamera(pCamera) {}
    void SetCamera(Camera* pCamera) { m_pCamera = pCamera; }

    // Capacities of 1.5 times the source counts (vertices at most 65,536), the output buffers
    // ("FrustumClipping") and a copy of the indices.
    void Init(const std::shared_ptr<CManagedVertexBuffer>& pVertices, const std::shared_ptr<CManagedIndexBuffer>& pIndices);
    // The number of indices written for the mesh placed by world; a clipped triangle whose new
    // vertices or indices the output has no room for is dropped whole (one log line a clip).
    int Clip(const D3DXMATRIX& world);
    // The polygon of the triangle (three indices) cut by the six planes, its new vertices written
    // into pVertices from the next free vertex on; its length.
    int ClipPolygon(WORD* pOut, const WORD* pTriangle, const D3DXPLANE* pPlanes, BYTE* pVertices);

    const std::shared_ptr<CManagedIndexBuffer>& GetIndexBuffer() const { return m_pOutIndices; }
    const std::shared_ptr<CManagedVertexBuffer>& GetVertexBuffer() const { return m_pOutVertices; }
    int GetIndexCount() const { return m_iOutIndexCount; }
    int GetVertexCount() const { return m_iNextFreeVertex; }
    int GetVertexCapacity() const { return m_iVertexCapacity; }
    int GetIndexCapacity() const { return m_iIndexCapacity; }

private:
    Camera* m_pCamera;
    int32_t m_iIndexCapacity = 0;
    int32_t m_iVertexCapacity = 0;
    int32_t m_iSourceVertexCount = 0;
    int32_t m_iSourceIndexCount = 0;
    std::shared_ptr<CManagedVertexBuffer> m_pSource;
    std::vector<uint16_t> m_sourceIndices;
    int32_t m_iNextFreeVertex = 0;
    int32_t m_iOutIndexCount = 0;
    std::shared_ptr<CManagedIndexBuffer> m_pOutIndices;
    std::shared_ptr<CManagedVertexBuffer> m_pOutVertices;
    TFVFLayout m_layout = {};
    bool m_bOutOfRoom = false;
    int32_t m_iStride = 0;
};
