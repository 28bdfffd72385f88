#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Object.h"
#include "Engine/ObjectInfoOverlay.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
class CRecordingOverlayTest : public ::testing::Test
{
protected:
    // The overlay is made on the recording device, where its font texture cannot be made: the
    // overlay goes on without text.
    void SetUp() override
    {
        m_pManager->SetDevice(&m_device);
        m_pDebug.reset(new CDebugInfo);
    }
    void TearDown() override
    {
        m_pDebug.reset();
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    std::unique_ptr<CDebugInfo> m_pDebug;
    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
};

// The process-wide overlay made on Wine's device for one test, its font texture with it.
class COverlayOnDevice
{
public:
    COverlayOnDevice() { CDebugInfo::SetInstance(new CDebugInfo); }
    ~COverlayOnDevice() { CDebugInfo::DestroyInstance(); }
    COverlayOnDevice(const COverlayOnDevice&) = delete;
    COverlayOnDevice& operator=(const COverlayOnDevice&) = delete;
};

class CNamedInformation : public CObjectInformation
{
public:
    explicit CNamedInformation(const std::string& strName) : m_strName(strName) {}
    const std::string* GetName() override { return &m_strName; }
    unsigned GetVertexCount() override { return 0; }
    unsigned GetTriangleCount() override { return 0; }
    const D3DXVECTOR3* GetPosition() override { return &m_position; }
    bool Pick(int, int, float*) override { return false; }
    bool IsVisible() override { return true; }

private:
    std::string m_strName;
    D3DXVECTOR3 m_position = D3DXVECTOR3(0, 0, 0);
};
}

TEST_F(CRecordingOverlayTest, LinesThenTrianglesInOneBracket)
{
    CDebugInfo* pDebug = m_pDebug.get();
    const D3DXVECTOR3 from(0, 0, 0), to(0, 0, 5);
    const D3DXCOLOR red(1.0f, 0.0f, 0.0f, 1.0f), half(0.5f, 2.0f, -1.0f, 0.5f);
    pDebug->AddLine(&from, &to, &half);
    pDebug->AddArrow(&from, &to, &red);
    EXPECT_EQ(0x8080FF00u, pDebug->GetLines().GetVertices()[0].colour);
    // Six triangles, the head's tip one unit beyond the end.
    ASSERT_EQ(18, pDebug->GetTriangles().GetVertexCount());
    EXPECT_FLOAT_EQ(6.0f, pDebug->GetTriangles().GetVertices()[2].z);
    const unsigned uLevel = m_pManager->GetNestingLevel();
    const DWORD dwLighting = m_pManager->GetRenderState(D3DRS_LIGHTING);
    pDebug->Render();
    EXPECT_EQ(uLevel, m_pManager->GetNestingLevel());
    EXPECT_EQ(dwLighting, m_pManager->GetRenderState(D3DRS_LIGHTING));
    ASSERT_EQ(2u, m_device.m_indexedDraws.size());
    const CRecordingDevice::TDrawCall& lines = m_device.m_indexedDraws[0];
    EXPECT_EQ(D3DPT_LINELIST, lines.type);
    EXPECT_EQ(2u, lines.uVertices);
    EXPECT_EQ(1u, lines.uPrimitives);
    EXPECT_EQ(DWORD(FALSE), lines.renderStates[D3DRS_LIGHTING]);
    const CRecordingDevice::TDrawCall& triangles = m_device.m_indexedDraws[1];
    EXPECT_EQ(D3DPT_TRIANGLELIST, triangles.type);
    EXPECT_EQ(18u, triangles.uVertices);
    EXPECT_EQ(6u, triangles.uPrimitives);
    EXPECT_EQ(DWORD(D3DCULL_NONE), triangles.renderStates[D3DRS_CULLMODE]);
    EXPECT_EQ(DebugVertex::FVF, m_device.m_dwFVF);
    EXPECT_EQ(16u, m_device.m_uStream0Stride);
    // Capacities keep 20 % headroom; a Clear keeps the buffers.
    EXPECT_EQ(21, pDebug->GetTriangles().GetVertexCapacity());
    pDebug->Clear();
    EXPECT_EQ(0, pDebug->GetTriangles().GetVertexCount());
    EXPECT_EQ(21, pDebug->GetTriangles().GetVertexCapacity());
    m_device.ClearCounts();
    pDebug->Render();
    EXPECT_TRUE(m_device.m_indexedDraws.empty());
}

TEST_F(CRecordingOverlayTest, MeshesShortOfAPrimitiveDrawNothing)
{
    struct
    {
        bool bTriangles;
        unsigned uIndices;
        unsigned uPrimitives;  // 0: no draw call
    } cases[] = {
        {true, 1, 0}, {true, 2, 0}, {true, 3, 1}, {true, 5, 1}, {false, 1, 0}, {false, 2, 1}, {false, 3, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.uIndices) + (c.bTriangles ? " triangle indices" : " line indices"));
        SimpleMesh<DebugVertex, D3DPT_TRIANGLELIST> triangles;
        SimpleMesh<DebugVertex, D3DPT_LINELIST> lines;
        for (int i = 0; i < 3; ++i)
        {
            triangles.AddVertex(DebugVertex{float(i), 0.0f, 0.0f, 0xFFFFFFFFu});
            lines.AddVertex(DebugVertex{float(i), 0.0f, 0.0f, 0xFFFFFFFFu});
        }
        for (unsigned i = 0; i < c.uIndices; ++i)
        {
            if (c.bTriangles)
                triangles.AddIndex(i % 3);
            else
                lines.AddIndex(i % 3);
        }
        m_device.ClearCounts();
        if (c.bTriangles)
            triangles.Draw();
        else
            lines.Draw();
        if (c.uPrimitives == 0)
        {
            EXPECT_TRUE(m_device.m_indexedDraws.empty());
            continue;
        }
        ASSERT_EQ(m_device.m_indexedDraws.size(), 1u);
        EXPECT_EQ(m_device.m_indexedDraws[0].uPrimitives, c.uPrimitives);
    }
}

TEST(ObjectInfoOverlayTest, ObjectsJoinAndLeaveTheListInOrder)
{
    const size_t before = CObjectInfoOverlay::Instance()->GetObjects().size();
    std::vector<CObjectInformation*> list;
    {
        CNamedInformation first("First"), second("Second"), third("Third");
        {
            CNamedInformation gone("Gone");
            EXPECT_EQ(before + 4, CObjectInfoOverlay::Instance()->GetObjects().size());
        }
        list = CObjectInfoOverlay::Instance()->GetObjects();
        ASSERT_EQ(before + 3, list.size());
        EXPECT_EQ("Second", *list[before + 1]->GetName());
        EXPECT_EQ("Third", *list[before + 2]->GetName());
    }
    EXPECT_EQ(before, CObjectInfoOverlay::Instance()->GetObjects().size());
}

// A node's debug axes on Wine's device: the red X arrow to the right of the node, the green Y
// arrow above it, seen by a camera 50 units up its Z axis.
TEST(DebugAxesWineTest, ArrowsShowAlongTheNodeAxes)
{
    CWineRenderDevice device(128, 128);
    ASSERT_NE(nullptr, device.Get());
    COverlayOnDevice overlay;
    Object root("SceneRoot"), node("Buoy");
    Camera camera("Eye");
    root.AddChild(&camera);
    root.AddChild(&node);
    camera.SetAspectRatio(1.0f);
    camera.SetFieldOfView(0.5f);
    camera.SetLocalPosition(0.0f, 0.0f, 50.0f);
    EXPECT_TRUE(node.SetDebugAxesVisible(true));
    root.UpdateHierarchy();
    camera.Apply(device.Get());
    root.UpdateHierarchy();
    IDirect3DDevice9* pDevice = device.Get();
    ASSERT_EQ(D3D_OK, pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
    ASSERT_EQ(D3D_OK, pDevice->BeginScene());
    CDebugInfo::Instance()->Render();
    pDevice->EndScene();
    std::vector<DWORD> pixels;
    ASSERT_TRUE(device.Wine().ReadBackBuffer(pixels));
    int iRight = 0, iLeft = 0, iUp = 0, iDown = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
        {
            const DWORD c = pixels[size_t(y * 128 + x)] & 0xFFFFFF;
            // The shafts start at the centre pixel (64, 64), a pixel wide.
            if (c == 0xFF0000 && (x > 66 || x < 62))
                ++(x > 66 ? iRight : iLeft);
            if (c == 0x00FF00 && (y < 62 || y > 66))
                ++(y < 62 ? iUp : iDown);
        }
    EXPECT_GT(iRight, 20);
    EXPECT_EQ(0, iLeft);
    EXPECT_GT(iUp, 20);
    EXPECT_EQ(0, iDown);
}

// The name of a node in view is queued in white at its screen position; the name of a node
// behind the camera is drawn at once, in pink, held at the edge of the screen.
TEST(DebugAxesWineTest, NamesShowInViewAndAtTheEdge)
{
    CWineRenderDevice device(128, 128);
    ASSERT_NE(nullptr, device.Get());
    COverlayOnDevice overlay;
    CDebugInfo* pDebug = CDebugInfo::Instance();
    ASSERT_GT(pDebug->GetLineHeight(), 0);
    Object root("SceneRoot"), inView("Buoy"), behind("Wreck");
    Camera camera("Eye");
    for (Object* pNode : {static_cast<Object*>(&camera), &inView, &behind})
        root.AddChild(pNode);
    camera.SetLocalPosition(0.0f, 0.0f, 50.0f);
    inView.SetLocalPosition(-20.0f, 10.0f, 0.0f);
    behind.SetLocalPosition(0.0f, 30.0f, 200.0f);
    root.UpdateHierarchy();
    camera.Apply(device.Get());
    IDirect3DDevice9* pDevice = device.Get();
    ASSERT_EQ(D3D_OK, pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
    ASSERT_EQ(D3D_OK, pDevice->BeginScene());
    inView.DrawDebugAxes();
    behind.DrawDebugAxes();
    pDebug->Clear();
    inView.DrawDebugAxes();
    pDebug->Render();
    pDevice->EndScene();
    std::vector<DWORD> pixels;
    ASSERT_TRUE(device.Wine().ReadBackBuffer(pixels));
    int iWhite = 0, iPink = 0;
    for (DWORD pixel : pixels)
    {
        const DWORD c = pixel & 0xFFFFFF;
        iWhite += c == 0xFFFFFF;
        iPink += c == 0xFFB3B3;
    }
    EXPECT_GT(iWhite, 20);
    EXPECT_GT(iPink, 20);
    pDebug->Clear();
}

// A geometry object's name off to the right of the view is written in pink, turned to end at the
// right edge so that it shows whole; one behind the camera writes nothing.
TEST(DebugAxesWineTest, GeomObjectNamesEndAtTheEdgeTheyWouldCross)
{
    CWineRenderDevice device(128, 128);
    ASSERT_NE(nullptr, device.Get());
    COverlayOnDevice overlay;
    CDebugInfo* pDebug = CDebugInfo::Instance();
    Object root("SceneRoot");
    Camera camera("Eye");
    GeomObject right("Lighthouse"), behind("Wreck");
    for (Object* pNode : {static_cast<Object*>(&camera), static_cast<Object*>(&right), static_cast<Object*>(&behind)})
        root.AddChild(pNode);
    camera.SetAspectRatio(1.0f);
    camera.SetFieldOfView(0.5f);
    camera.SetLocalPosition(0.0f, 0.0f, 50.0f);
    right.SetLocalPosition(100.0f, 0.0f, 0.0f);
    behind.SetLocalPosition(0.0f, 0.0f, 200.0f);
    root.UpdateHierarchy();
    camera.Apply(device.Get());
    IDirect3DDevice9* pDevice = device.Get();
    ASSERT_EQ(D3D_OK, pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
    ASSERT_EQ(D3D_OK, pDevice->BeginScene());
    for (GeomObject* pObject : {&right, &behind})
    {
        pObject->SetDebugInfoFlags();
        pObject->DrawDebugInfo(0);
    }
    pDebug->Render();
    pDevice->EndScene();
    std::vector<DWORD> pixels;
    ASSERT_TRUE(device.Wine().ReadBackBuffer(pixels));
    // The pink columns end near the right edge and span no more than the name's width.
    int iPink = 0, iFirst = 128, iLast = -1;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            if ((pixels[size_t(y * 128 + x)] & 0xFFFFFF) == 0xFFB3B3)
            {
                ++iPink;
                iFirst = std::min(iFirst, x);
                iLast = std::max(iLast, x);
            }
    EXPECT_GT(iPink, 20);
    EXPECT_GE(iLast, 120);
    EXPECT_GE(iFirst, 127 - pDebug->GetTextWidth("Lighthouse"));
    pDebug->Clear();
}
