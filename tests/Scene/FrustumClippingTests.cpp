// Frustum clipping of pooled meshes on the recording device.
#include "Engine/BufferManager.h"
#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/FrustumClipping.h"
#include "Engine/GeometryHelpers.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
class FrustumClippingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pManager->SetDevice(&m_device);
        m_camera.SetFarPlane(100.0f);
        // At the origin looking along -z (the camera's own axis).
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        m_camera.SetLocalMatrix(identity);
        m_camera.UpdateHierarchy();
        m_camera.Apply(&m_device);
    }
    void TearDown() override
    {
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    // The grid in pooled system arrays, clipped with the identity world.
    int Clip(const TGrid& grid)
    {
        m_pVertices = CVertexBufferManager::GetInstance()->CreateBuffer(
            DWORD(grid.vertices.size() * sizeof(TVertex112)), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 0,
            D3DPOOL_MANAGED, true, "Source");
        std::memcpy(m_pVertices->GetData(true), grid.vertices.data(), grid.vertices.size() * sizeof(TVertex112));
        m_pIndices = CIndexBufferManager::GetInstance()->CreateBuffer(DWORD(grid.indices.size() * 2), D3DFMT_INDEX16,
                                                                      0, D3DPOOL_MANAGED, true, "Source");
        std::memcpy(m_pIndices->GetData(true), grid.indices.data(), grid.indices.size() * 2);
        m_clipping.Init(m_pVertices, m_pIndices);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        return m_clipping.Clip(identity);
    }

    const TVertex112& OutVertex(int i) const
    {
        return reinterpret_cast<const TVertex112*>(m_clipping.GetVertexBuffer()->GetData(false))[i];
    }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    Camera m_camera{"Eye"};
    CFrustumClipping m_clipping{&m_camera};
    std::shared_ptr<CManagedVertexBuffer> m_pVertices;
    std::shared_ptr<CManagedIndexBuffer> m_pIndices;
};
}  // namespace

TEST_F(FrustumClippingTest, AMeshInsideIsReproducedWithoutNewVertices)
{
    const TGrid grid = MakeGrid(3, -1.0f, -1.0f, 2.0f, -10.0f);
    EXPECT_EQ(int(grid.indices.size()), Clip(grid));
    EXPECT_EQ(int(grid.vertices.size()), m_clipping.GetVertexCount());
    const WORD* pOut = reinterpret_cast<const WORD*>(m_clipping.GetIndexBuffer()->GetData(false));
    EXPECT_EQ(0, std::memcmp(pOut, grid.indices.data(), grid.indices.size() * 2));
}

TEST_F(FrustumClippingTest, ACutThroughOnePlaneGivesPointsOnItWithInterpolatedCoordinates)
{
    // One quad reaching from the middle of the frustum past the far plane (100) only.
    const TGrid grid = MakeGrid(1, -0.5f, -0.5f, 1.0f, -10.0f);
    TGrid tilted = grid;
    for (TVertex112& v : tilted.vertices)
        v.z = v.y > 0.0f ? -150.0f : -50.0f;
    const int iIndices = Clip(tilted);
    ASSERT_GT(m_clipping.GetVertexCount(), 4);
    EXPECT_GT(iIndices, 0);
    D3DXPLANE planes[6];
    const D3DXMATRIX m = *m_camera.GetViewMatrix() * *m_camera.GetProjectionMatrix();
    ExtractFrustumPlanes(planes, m);
    D3DXPLANE farPlane;
    D3DXPlaneNormalize(&farPlane, &planes[5]);
    for (int i = 4; i < m_clipping.GetVertexCount(); ++i)
    {
        const TVertex112& v = OutVertex(i);
        EXPECT_NEAR(0.0f, PlaneDotCoord(farPlane, D3DXVECTOR3(v.x, v.y, v.z)), 1e-4f) << "vertex " << i;
        // The grid's v runs with y and its u with x.
        EXPECT_NEAR(v.x + 0.5f, v.u, 1e-4f);
        EXPECT_NEAR(v.y + 0.5f, v.v, 1e-4f);
    }
    const WORD* pOut = reinterpret_cast<const WORD*>(m_clipping.GetIndexBuffer()->GetData(false));
    for (int i = 0; i < iIndices; ++i)
        EXPECT_LT(int(pOut[i]), m_clipping.GetVertexCount());
}

TEST_F(FrustumClippingTest, CutsAcrossAllSixPlanesStayWithinTheCapacity)
{
    // Large triangles round the whole frustum: every one is cut by every plane.
    TGrid grid = MakeGrid(4, -1000.0f, -1000.0f, 2000.0f, -50.0f);
    for (size_t i = 0; i < grid.vertices.size(); ++i)
        grid.vertices[i].z = i % 2 ? 500.0f : -500.0f;
    const int iIndices = Clip(grid);
    EXPECT_LE(iIndices, m_clipping.GetIndexCapacity());
    EXPECT_LE(m_clipping.GetVertexCount(), m_clipping.GetVertexCapacity());
    const WORD* pOut = reinterpret_cast<const WORD*>(m_clipping.GetIndexBuffer()->GetData(false));
    for (int i = 0; i < iIndices; ++i)
        ASSERT_LT(int(pOut[i]), m_clipping.GetVertexCount());

    // Separate triangles, three in four with one corner past the far plane: each of those
    // becomes a quad of two new vertices and three more indices, and the indices run out before
    // the vertices.
    TGrid soup;
    for (int t = 0; t < 40; ++t)
    {
        const float x = -5.0f + 0.25f * float(t), z = t % 4 ? -150.0f : -60.0f;
        for (const TVertex112& v : {TVertex112{x, 0, -50, 0, 0, 1, 0, 0}, TVertex112{x + 0.2f, 0, -50, 0, 0, 1, 1, 0},
                                    TVertex112{x, 0.2f, z, 0, 0, 1, 0, 1}})
        {
            soup.indices.push_back(WORD(soup.vertices.size()));
            soup.vertices.push_back(v);
        }
    }
    const int iSoupIndices = Clip(soup);
    EXPECT_LE(iSoupIndices, m_clipping.GetIndexCapacity());
    EXPECT_LT(m_clipping.GetVertexCount(), m_clipping.GetVertexCapacity());
    pOut = reinterpret_cast<const WORD*>(m_clipping.GetIndexBuffer()->GetData(false));
    for (int i = 0; i < iSoupIndices; ++i)
        ASSERT_LT(int(pOut[i]), m_clipping.GetVertexCount());

    // 50,176 vertices, 1.5 times that would pass what 16-bit indices reach: new vertices stop
    // at 65,536.
    TGrid large = MakeGrid(223, -1000.0f, -1000.0f, 2000.0f, -50.0f);
    for (size_t i = 0; i < large.vertices.size(); ++i)
        large.vertices[i].z = i % 2 ? 500.0f : -500.0f;
    Clip(large);
    EXPECT_EQ(65536, m_clipping.GetVertexCount());
}
