// The small dynamic mesh behind the debug overlay: coloured vertices and 32-bit indices kept in
// system memory, copied at draw time into pooled buffers ("SimpleMesh") that grow with 20 %
// headroom and never shrink, and drawn with one indexed call. The caller sets every state, the
// world transform and the textures. The pools restore the buffers after device loss. Main
// thread only.
#pragma once

#include "Engine/BufferManager.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// D3DXCOLOR to packed ARGB, channel by channel: 255 at 1 or above, 0 at 0 or below, else the
// integer part of c x 255 + 0.5.
inline D3DCOLOR PackDebugColour(const D3DXCOLOR& colour)
{
    auto channel = [](float c) -> DWORD {
        if (c >= 1.0f)
            return 255;
        if (c <= 0.0f)
            return 0;
        return static_cast<DWORD>(c * 255.0f + 0.5f);
    };
    return channel(colour.a) << 24 | channel(colour.r) << 16 | channel(colour.g) << 8 | channel(colour.b);
}

// A world-space coloured vertex, 16 bytes.
struct DebugVertex
{
    static constexpr DWORD FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
    float x, y, z;
    DWORD colour;
};
static_assert(sizeof(DebugVertex) == 16, "debug vertices are 16 bytes");

// A pre-transformed coloured vertex (z 0, rhw 1), 20 bytes.
struct DebugScreenVertex
{
    static constexpr DWORD FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
    float x, y, z, rhw;
    DWORD colour;
};
static_assert(sizeof(DebugScreenVertex) == 20, "debug screen vertices are 20 bytes");

template <class Vertex, D3DPRIMITIVETYPE Primitive>
class SimpleMesh
{
public:
    SimpleMesh() = default;
    SimpleMesh(const SimpleMesh&) = delete;
    SimpleMesh& operator=(const SimpleMesh&) = delete;

    // The new vertex's index.
    int AddVertex(const Vertex& vertex)
    {
        m_vertices.push_back(vertex);
        return static_cast<int>(m_vertices.size()) - 1;
    }
    void AddIndex(uint32_t index) { m_indices.push_back(index); }
    // Empties both lists; the buffers and capacities stay.
    void Clear()
    {
        m_vertices.clear();
        m_indices.clear();
    }
    int GetVertexCount() const { return static_cast<int>(m_vertices.size()); }
    int GetIndexCount() const { return static_cast<int>(m_indices.size()); }
    int GetVertexCapacity() const { return m_vertexCapacity; }
    int GetIndexCapacity() const { return m_indexCapacity; }
    const std::vector<Vertex>& GetVertices() const { return m_vertices; }
    const std::vector<uint32_t>& GetIndices() const { return m_indices; }
    const std::shared_ptr<CManagedVertexBuffer>& GetVertexBuffer() const { return m_vertexBuffer; }
    const std::shared_ptr<CManagedIndexBuffer>& GetIndexBuffer() const { return m_indexBuffer; }

    // Buffers for at least these counts; a buffer that grows is made anew at 1.2 times the count.
    void Reserve(int vertexCount, int indexCount)
    {
        if (!m_deviceManager)
            m_deviceManager = CDeviceManager::GetInstance();
        if (m_vertexCapacity < vertexCount)
        {
            m_vertexCapacity = static_cast<int>(static_cast<float>(vertexCount) * 1.2f);
            m_vertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(
                DWORD(m_vertexCapacity) * sizeof(Vertex), Vertex::FVF, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                D3DPOOL_DEFAULT, true, "SimpleMesh");
        }
        if (m_indexCapacity < indexCount)
        {
            m_indexCapacity = static_cast<int>(static_cast<float>(indexCount) * 1.2f);
            m_indexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(
                DWORD(m_indexCapacity) * sizeof(uint32_t), D3DFMT_INDEX32, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                D3DPOOL_DEFAULT, false, "SimpleMesh");
        }
    }

    // Copies both lists into the buffers' system-memory copies; nothing without content.
    void Upload()
    {
        if (m_vertices.empty() || m_indices.empty())
            return;
        Reserve(GetVertexCount(), GetIndexCount());
        if (BYTE* pVertices = m_vertexBuffer ? m_vertexBuffer->GetData(true) : nullptr)
            std::memcpy(pVertices, m_vertices.data(), m_vertices.size() * sizeof(Vertex));
        if (BYTE* pIndices = m_indexBuffer ? m_indexBuffer->GetData(true) : nullptr)
            std::memcpy(pIndices, m_indices.data(), m_indices.size() * sizeof(uint32_t));
    }

    // One indexed draw of the whole mesh; nothing without vertices or a whole primitive's
    // indices (drivers refuse a draw of no primitives), indices past the last whole one unused.
    void Draw()
    {
        if (m_vertices.empty() || PrimitiveCount() == 0)
            return;
        Upload();
        // Read at every draw: the shell may have handed the wrapper another device since.
        IDirect3DDevice9* pDevice = m_deviceManager->GetDevice();
        if (!pDevice || !m_vertexBuffer || !m_indexBuffer)
            return;
        m_vertexBuffer->EnsureUploaded();
        DX_CHECK(pDevice->SetStreamSource(0, m_vertexBuffer->GetBuffer(), m_vertexBuffer->GetOffset(), sizeof(Vertex)));
        m_indexBuffer->EnsureUploaded();
        DX_CHECK(pDevice->SetIndices(m_indexBuffer->GetBuffer()));
        DX_CHECK(pDevice->SetVertexShader(nullptr));
        DX_CHECK(pDevice->SetFVF(Vertex::FVF));
        DX_CHECK(pDevice->DrawIndexedPrimitive(Primitive, 0, 0, UINT(m_vertices.size()),
                                                m_indexBuffer->GetStartIndex(), PrimitiveCount()));
    }

private:
    UINT PrimitiveCount() const
    {
        return UINT(m_indices.size()) / (Primitive == D3DPT_TRIANGLELIST ? 3u : 2u);
    }

    std::vector<Vertex> m_vertices;
    std::vector<uint32_t> m_indices;
    std::shared_ptr<CManagedVertexBuffer> m_vertexBuffer;
    std::shared_ptr<CManagedIndexBuffer> m_indexBuffer;
    CDeviceManager* m_deviceManager = nullptr;
    int m_vertexCapacity = 0;
    int m_indexCapacity = 0;
};
