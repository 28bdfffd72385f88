/*
 * Checks the debug overlay, the object picking and descriptions that go with it, and the dump of
 * device state to files. Tests on the recording device read the queued vertices and the draw calls
 * they lead to; tests on Wine's device render, read the back buffer and count pixels by colour.
 * The device manager, the overlay instance, the picking overlay and the timer are shared by the
 * whole process, so tests put back the device, selection or clock step they changed. An overlay
 * that needs its font is made once a device is current and destroyed before that device goes.
 */
#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/DeviceManager.h"
#include "Engine/DeviceStateDump.h"
#include "Engine/Mesh.h"
#include "Engine/GeomObject.h"
#include "Engine/Object.h"
#include "Engine/ObjectInfoOverlay.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "Engine/Effect.h"
#include "Engine/Material.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"
#include "Scene/MeshTestSupport.h"
#include "Scene/SceneTestSupport.h"

#include <d3dx9.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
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
        // The device is set before the overlay is made, since the overlay tries to make its font
        // texture in its constructor.
        m_pManager->SetDevice(&m_device);
        m_pDebug.reset(new CDebugInfo);
    }
    void TearDown() override
    {
        // The order matters: the overlay goes while its device is still set, then the manager's
        // own objects, and last the pointer to m_device, because the manager outlives this fixture
        // and would be left pointing at a dead device.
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
    // Declare this after the device in a test: locals are destroyed in reverse order, so the
    // overlay then goes first. SetInstance gets a heap object that DestroyInstance disposes of.
    COverlayOnDevice() { CDebugInfo::SetInstance(new CDebugInfo); }
    ~COverlayOnDevice() { CDebugInfo::DestroyInstance(); }
    // A copy would destroy the shared instance a second time.
    COverlayOnDevice(const COverlayOnDevice&) = delete;
    COverlayOnDevice& operator=(const COverlayOnDevice&) = delete;
};

// The least an entry of the object list needs: a name, and fixed answers for everything else. It
// has no code to join or leave the list, so the base class does that as objects are made and
// destroyed.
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
    // The second colour has components outside 0 to 1 on purpose: green 2.0 must be held at FF and
    // blue -1.0 at 00, while 0.5 rounds to 80 for red and alpha, giving 0x8080FF00.
    const D3DXCOLOR red(1.0f, 0.0f, 0.0f, 1.0f), half(0.5f, 2.0f, -1.0f, 0.5f);
    pDebug->AddLine(&from, &to, &half);
    pDebug->AddArrow(&from, &to, &red);
    EXPECT_EQ(0x8080FF00u, pDebug->GetLines().GetVertices()[0].colour);
    // Six triangles, the head's tip one unit beyond the end.
    ASSERT_EQ(18, pDebug->GetTriangles().GetVertexCount());
    EXPECT_FLOAT_EQ(6.0f, pDebug->GetTriangles().GetVertices()[2].z);
    // Noted before Render to show that its state bracket closes again and that lighting, switched
    // off for the draws, comes back.
    const unsigned uLevel = m_pManager->GetNestingLevel();
    const DWORD dwLighting = m_pManager->GetRenderState(D3DRS_LIGHTING);
    pDebug->Render();
    EXPECT_EQ(uLevel, m_pManager->GetNestingLevel());
    EXPECT_EQ(dwLighting, m_pManager->GetRenderState(D3DRS_LIGHTING));
    ASSERT_EQ(2u, m_device.m_indexedDraws.size());
    const CRecordingDevice::TDrawCall& lines = m_device.m_indexedDraws[0];
    EXPECT_EQ(D3DPT_LINELIST, lines.type);
    // Two vertices are those of AddLine alone: the arrow is made of triangles, shaft and head, and
    // adds no line.
    EXPECT_EQ(2u, lines.uVertices);
    EXPECT_EQ(1u, lines.uPrimitives);
    EXPECT_EQ(DWORD(FALSE), lines.renderStates[D3DRS_LIGHTING]);
    const CRecordingDevice::TDrawCall& triangles = m_device.m_indexedDraws[1];
    EXPECT_EQ(D3DPT_TRIANGLELIST, triangles.type);
    EXPECT_EQ(18u, triangles.uVertices);
    EXPECT_EQ(6u, triangles.uPrimitives);
    EXPECT_EQ(DWORD(D3DCULL_NONE), triangles.renderStates[D3DRS_CULLMODE]);
    EXPECT_EQ(DebugVertex::FVF, m_device.m_dwFVF);
    // Three floats of position and one DWORD of colour make 16 bytes.
    EXPECT_EQ(16u, m_device.m_uStream0Stride);
    // Capacities keep 20 % headroom; a Clear keeps the buffers.
    EXPECT_EQ(21, pDebug->GetTriangles().GetVertexCapacity());
    pDebug->Clear();
    EXPECT_EQ(0, pDebug->GetTriangles().GetVertexCount());
    EXPECT_EQ(21, pDebug->GetTriangles().GetVertexCapacity());
    // Forgets the first frame's draws, so that the empty list below speaks for the second Render.
    m_device.ClearCounts();
    pDebug->Render();
    EXPECT_TRUE(m_device.m_indexedDraws.empty());
}

// The primitive count comes from the indices, rounded down: five triangle indices give one
// triangle and leave two unused, and too few for one primitive must send no draw call at all. Each
// case has the same three vertices, so the vertex count cannot be what decides.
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
        // Stops the test here, as the next line reads the first element.
        ASSERT_EQ(m_device.m_indexedDraws.size(), 1u);
        EXPECT_EQ(m_device.m_indexedDraws[0].uPrimitives, c.uPrimitives);
    }
}

namespace
{
D3DXVECTOR3 LineEnd(const CDebugInfo& debug, int line, int end)
{
    const DebugVertex& v = debug.GetLines().GetVertices()[size_t(2 * line + end)];
    return D3DXVECTOR3(v.x, v.y, v.z);
}

::testing::AssertionResult Near(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual)
{
    // Compares by the length of the difference, so the tolerance is one ten-thousandth of a unit
    // in any direction and rounding in sines and square roots passes.
    const D3DXVECTOR3 d = expected - actual;
    if (D3DXVec3Length(&d) < 1e-4f)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected (" << expected.x << ", " << expected.y << ", " << expected.z
                                         << ") got (" << actual.x << ", " << actual.y << ", " << actual.z << ")";
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d);
}

// Notes each draw: 'L' world lines, 'S' screen lines, 'T' triangles, 'Q' a user-pointer quad.
class COrderDevice : public CRecordingDevice
{
public:
    // One letter a draw call, in the order they arrive. Clear it by hand between frames, as
    // ClearCounts belongs to the base class and does not know it.
    std::string m_order;
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT vertices,
                                                   UINT start, UINT count) override
    {
        // Triangles are told by their primitive type whatever their vertex format, so batched text
        // counts as 'T' too. World and screen lines differ only in the vertex format set at that
        // moment. The call then goes on to the base class, which records it as usual.
        m_order += type == D3DPT_TRIANGLELIST ? 'T' : m_dwFVF == DebugScreenVertex::FVF ? 'S' : 'L';
        return CRecordingDevice::DrawIndexedPrimitive(type, base, minIndex, vertices, start, count);
    }
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* pData, UINT stride) override
    {
        m_order += 'Q';
        return CRecordingDevice::DrawPrimitiveUP(type, count, pData, stride);
    }
};
}

// Each wire shape: its line count and the end points that show its geometry.
TEST_F(CRecordingOverlayTest, ShapesAddTheirLines)
{
    const D3DXCOLOR white(1, 1, 1, 1);
    const D3DXVECTOR3 origin(0, 0, 0), p(1, 2, 3);
    // Each case gives a call, the number of lines it must add and a look at their end points. The
    // checks address lines by number, so they fix the order in which a shape adds its lines as
    // well as its geometry.
    struct
    {
        const char* szName;
        std::function<void(CDebugInfo&)> add;
        int lines;
        std::function<void(const CDebugInfo&)> check;
    } cases[] = {
        {"point marker", [&](CDebugInfo& d) { d.AddPointMarker(&p, &white); }, 12,
         [&](const CDebugInfo& d) {
             EXPECT_TRUE(Near(p + D3DXVECTOR3(-2.5f, -2.5f, 0), LineEnd(d, 0, 0)));
             for (int i = 0; i < 4; ++i)
             {
                 // Each side ends where the next begins, and the remainder brings the fourth back
                 // to the first.
                 EXPECT_TRUE(Near(LineEnd(d, i, 1), LineEnd(d, (i + 1) % 4, 0)));
                 EXPECT_TRUE(Near(p + D3DXVECTOR3(0, 0, 3.75f), LineEnd(d, 4 + i, 0)));
                 EXPECT_TRUE(Near(p - D3DXVECTOR3(0, 0, 3.75f), LineEnd(d, 8 + i, 0)));
                 EXPECT_TRUE(Near(LineEnd(d, i, 0), LineEnd(d, 4 + i, 1)));
                 EXPECT_FLOAT_EQ(2.5f, std::fabs(LineEnd(d, i, 0).x - p.x));
                 EXPECT_FLOAT_EQ(2.5f, std::fabs(LineEnd(d, i, 0).y - p.y));
             }
         }},
        {"box corners in order, 12 edges", [&](CDebugInfo& d) { d.AddBox(&p, 2, 4, 6, &white); }, 12,
         [&](const CDebugInfo& d) {
             // The box is centred on p = (1, 2, 3), so sizes 2, 4, 6 reach from (0, 0, 0) to (2,
             // 4, 6). Corners 0 to 3 go round the upper z face and 4 to 7 round the lower one in
             // the same order.
             const D3DXVECTOR3 c[8] = {{0, 0, 6}, {0, 4, 6}, {2, 4, 6}, {2, 0, 6}, {0, 0, 0}, {0, 4, 0}, {2, 4, 0}, {2, 0, 0}};
             // Four edges round the upper face, four round the lower, then four joining corner i +
             // 4 to corner i.
             const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                       {6, 7}, {7, 4}, {4, 0}, {5, 1}, {6, 2}, {7, 3}};
             for (int i = 0; i < 12; ++i)
             {
                 EXPECT_TRUE(Near(c[edges[i][0]], LineEnd(d, i, 0))) << "edge " << i;
                 EXPECT_TRUE(Near(c[edges[i][1]], LineEnd(d, i, 1))) << "edge " << i;
             }
         }},
        {"oriented box: turn and scale, no translation",
         [&](CDebugInfo& d) {
             D3DXMATRIX scale, turn, move, m;
             D3DXMatrixScaling(&scale, 2, 2, 2);
             D3DXMatrixRotationZ(&turn, D3DX_PI / 2);
             D3DXMatrixTranslation(&move, 100, 0, 0);
             // With row vectors the leftmost matrix applies first: scale, turn, then move. The
             // move by 100 must leave no trace, since the centre comes from p.
             m = scale * turn * move;
             const D3DXVECTOR3 size(2, 2, 2);
             d.AddOrientedBox(&p, &size, &m, &white);
         },
         12,
         [&](const CDebugInfo& d) {
             // Corner 0 (-1, -1, 1) doubled and turned a quarter about z.
             EXPECT_TRUE(Near(p + D3DXVECTOR3(2, -2, 2), LineEnd(d, 0, 0)));
             // Corner 1 is (-1, 1, 1): doubled it is (-2, 2, 2), and the quarter turn takes (x, y)
             // to (-y, x), giving (-2, -2, 2).
             EXPECT_TRUE(Near(p + D3DXVECTOR3(-2, -2, 2), LineEnd(d, 0, 1)));
         }},
        {"grid below one cell", [&](CDebugInfo& d) { d.AddGrid(10, 10, &p, 0, 4, &white); }, 0, nullptr},
        {"grid of 2 x 1 cells", [&](CDebugInfo& d) { d.AddGrid(10, 4, &p, 2, 1, &white); }, 5,
         [&](const CDebugInfo& d) {
             // Around p = (1, 2, 3) a 10 by 4 grid covers x from -4 to 6 and y from 0 to 4. Two
             // cells across need three lines along y, numbers 0 to 2, and one cell up needs two
             // along x, numbers 3 and 4.
             EXPECT_TRUE(Near(D3DXVECTOR3(-4, 0, 3), LineEnd(d, 0, 0)));
             EXPECT_TRUE(Near(D3DXVECTOR3(6, 4, 3), LineEnd(d, 2, 1)));
             EXPECT_TRUE(Near(D3DXVECTOR3(-4, 4, 3), LineEnd(d, 4, 0)));
         }},
        {"tilted circle keeps its radius",
         [&](CDebugInfo& d) {
             // The y part is worked out from the z part so that the normal has length 1.
             const D3DXVECTOR3 n(0, std::sqrt(1 - 0.89f * 0.89f), 0.89f);
             d.AddCircle(3, &p, &n, &white);
         },
         40,
         [&](const CDebugInfo& d) {
             const D3DXVECTOR3 n(0, std::sqrt(1 - 0.89f * 0.89f), 0.89f);
             for (int i = 0; i < 40; ++i)
             {
                 // Each start point must lie 3 from the centre and in the plane across the normal,
                 // and each line must end where the next starts, so that the 40 lines close into a
                 // ring.
                 EXPECT_NEAR(3.0f, Distance(p, LineEnd(d, i, 0)), 1e-4f);
                 const D3DXVECTOR3 e = LineEnd(d, i, 0) - p;
                 EXPECT_NEAR(0.0f, D3DXVec3Dot(&n, &e), 1e-4f);
                 EXPECT_TRUE(Near(LineEnd(d, i, 1), LineEnd(d, (i + 1) % 40, 0)));
             }
         }},
        {"sphere: circles about x, y, z", [&](CDebugInfo& d) { d.AddSphere(2, &p, &white); }, 120,
         [&](const CDebugInfo& d) {
             for (int i = 0; i < 120; ++i)
             {
                 const D3DXVECTOR3 e = LineEnd(d, i, 0) - p;
                 const float along[3] = {e.x, e.y, e.z};
                 EXPECT_NEAR(0.0f, along[i / 40], 1e-4f) << "line " << i;
                 EXPECT_NEAR(2.0f, D3DXVec3Length(&e), 1e-4f);
             }
         }},
        {"cone: 20 ring lines, 21 apex lines",
         [&](CDebugInfo& d) {
             const D3DXVECTOR3 dir(1, 0, 0);
             d.AddCone(&p, &dir, 5, 2, &white);
         },
         41,
         [&](const CDebugInfo& d) {
             // From base centre p, a height of 5 along x puts the apex at (6, 2, 3).
             const D3DXVECTOR3 apex = p + D3DXVECTOR3(5, 0, 0);
             EXPECT_TRUE(Near(apex, LineEnd(d, 0, 0)));
             for (int i = 1; i <= 20; ++i)
             {
                 const int ring = 2 * i - 1, spoke = 2 * i;
                 EXPECT_TRUE(Near(LineEnd(d, spoke - 2, 1), LineEnd(d, ring, 0)));
                 EXPECT_TRUE(Near(apex, LineEnd(d, spoke, 0)));
                 EXPECT_TRUE(Near(LineEnd(d, ring, 1), LineEnd(d, spoke, 1)));
                 EXPECT_NEAR(2.0f, Distance(p, LineEnd(d, spoke, 1)), 1e-4f);
             }
             // The 21st apex line repeats the first, which closes the ring.
             EXPECT_TRUE(Near(LineEnd(d, 0, 1), LineEnd(d, 40, 1)));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Empties the previous shape, so that each check can count its lines from 0.
        m_pDebug->Clear();
        c.add(*m_pDebug);
        // Asserted before the check runs, because LineEnd reads vertices without testing the
        // range.
        ASSERT_EQ(2 * c.lines, m_pDebug->GetLines().GetVertexCount());
        ASSERT_EQ(2 * c.lines, m_pDebug->GetLines().GetIndexCount());
        // The grid that adds no lines has no check to call.
        if (c.check)
            c.check(*m_pDebug);
    }
}

TEST_F(CRecordingOverlayTest, CylinderRingsAndSpokes)
{
    const D3DXCOLOR white(1, 1, 1, 1);
    const D3DXVECTOR3 base(1, 1, 1), axis(0, 0, 2);
    struct
    {
        bool bToTop, bToBase;
        // Each of the 80 segments has a base ring line, a top ring line and a side line; each flag
        // adds one spoke. With both flags that is 5 x 80 = 400 lines, or 800 vertices.
        int linesPerSegment;
    } cases[] = {{false, false, 3}, {true, false, 4}, {false, true, 4}, {true, true, 5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bToTop) + std::to_string(c.bToBase));
        m_pDebug->Clear();
        m_pDebug->AddCylinder(&base, &axis, 3, 2, c.bToTop, c.bToBase, &white, 0.5f);
        ASSERT_EQ(2 * 80 * c.linesPerSegment, m_pDebug->GetLines().GetVertexCount());
        // Walks the lines in the order they are added: base ring, base spoke, top ring, top spoke,
        // side. The optional spokes shift the numbers after them, so a running count is used in
        // place of a formula.
        int line = 0;
        for (int segment = 0; segment < 80; ++segment)
        {
            const D3DXVECTOR3 b0 = LineEnd(*m_pDebug, line, 0), b1 = LineEnd(*m_pDebug, line, 1);
            EXPECT_NEAR(2.0f, Distance(base, b0), 1e-4f);
            EXPECT_NEAR(1.0f, b0.z, 1e-4f);
            ++line;
            if (c.bToBase)
            {
                EXPECT_TRUE(Near(base, LineEnd(*m_pDebug, line, 0)));
                EXPECT_TRUE(Near(b0, LineEnd(*m_pDebug, line, 1)));
                ++line;
            }
            // The top ring lies at axis x height.
            const D3DXVECTOR3 t0 = LineEnd(*m_pDebug, line, 0);
            // The axis (0, 0, 2) is not brought to unit length: with height 3 the top ring lies 2
            // x 3 = 6 above the base.
            EXPECT_TRUE(Near(b0 + D3DXVECTOR3(0, 0, 6), t0));
            EXPECT_TRUE(Near(b1 + D3DXVECTOR3(0, 0, 6), LineEnd(*m_pDebug, line, 1)));
            ++line;
            if (c.bToTop)
            {
                // The spokes to the top ring start from the centre of the base as well.
                EXPECT_TRUE(Near(base, LineEnd(*m_pDebug, line, 0)));
                EXPECT_TRUE(Near(t0, LineEnd(*m_pDebug, line, 1)));
                ++line;
            }
            EXPECT_TRUE(Near(b0, LineEnd(*m_pDebug, line, 0)));
            EXPECT_TRUE(Near(t0, LineEnd(*m_pDebug, line, 1)));
            ++line;
        }
        // The first base point lies at the start angle, u = -x and v = -y for this axis.
        EXPECT_TRUE(Near(base + 2.0f * D3DXVECTOR3(-std::cos(0.5f), -std::sin(0.5f), 0), LineEnd(*m_pDebug, 0, 0)));
    }
}

// World lines, screen lines (pre-transformed), triangles, labels, the console background and the
// text (the font's glyphs load; only its texture is missing here), all in one state bracket; Clear keeps graphs, timed messages and the console width.
TEST(DebugOverlayOrderTest, RenderOrderAndClear)
{
    COrderDevice device;
    // The label needs a real viewport to land in. With identity view and projection its point (0,
    // 0, 0.5) falls in the middle of the 128 by 128 area, inside the depth range.
    device.m_viewport = D3DVIEWPORT9{0, 0, 128, 128, 0.0f, 1.0f};
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(&device);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    pManager->SetTransform(D3DTS_VIEW, &identity);
    pManager->SetTransform(D3DTS_PROJECTION, &identity);
    {
        CDebugInfo debug;
        const D3DXCOLOR red(1, 0, 0, 1);
        const D3DXVECTOR3 a(0, 0, 0), b(1, 1, 1), c(0, 1, 0);
        const D3DXVECTOR2 s0(1, 2), s1(30, 2);
        // Queued in another order than the expected drawing order, so the result cannot come from
        // the order of the calls.
        debug.AddTriangle(&a, &b, &c, &red);
        debug.AddScreenLine(&s0, &s1, &red);
        debug.AddLine(&a, &b, &red);
        debug.SetConsoleArea(20, 30, 10);
        debug.AddConsoleLine("console");
        debug.AddGraphValue(1.0f, "fps");
        // A hundred seconds keep the message alive through the Render below and past the Clear
        // after it.
        debug.AddTimedMessage(100.0f, "%s %d", "timed", 5);
        const D3DXVECTOR3 labelAt(0, 0, 0.5f);
        debug.AddLabel(&labelAt, "label", &red, 1.0f);
        const unsigned uLevel = pManager->GetNestingLevel();
        debug.Render();
        EXPECT_EQ(uLevel, pManager->GetNestingLevel());
        // World line, screen line, the queued triangle, the label's text, the console background
        // and the console text.
        EXPECT_EQ("LSTTQT", device.m_order);
        // The background quad goes out by DrawPrimitiveUP and is not in this list, which leaves
        // five of the six draws.
        ASSERT_EQ(5u, device.m_indexedDraws.size());
        // Entry 2 is the queued triangle, the first draw after the two line batches.
        EXPECT_EQ(DWORD(TRUE), device.m_indexedDraws[2].renderStates[D3DRS_ALPHABLENDENABLE]);
        const DebugScreenVertex& v = debug.GetScreenLines().GetVertices()[1];
        EXPECT_EQ(30.0f, v.x);
        // Depth 0 and rhw 1, because the vertex is given in pixels and goes past the transforms.
        EXPECT_EQ(0.0f, v.z);
        EXPECT_EQ(1.0f, v.rhw);
        // Two console lines: the queued one and the timed message.
        EXPECT_EQ(50, debug.GetConsoleCurrentY());
        const int width = debug.GetConsoleWidth();
        debug.Clear();
        EXPECT_TRUE(debug.GetLines().GetVertexCount() == 0 && debug.GetScreenLines().GetVertexCount() == 0 &&
                    debug.GetTriangles().GetVertexCount() == 0);
        EXPECT_EQ(30, debug.GetConsoleCurrentY());
        EXPECT_EQ(width, debug.GetConsoleWidth());
        ASSERT_NE(nullptr, debug.GetGraph("fps"));
        EXPECT_EQ(1u, debug.GetGraph("fps")->size());
        ASSERT_EQ(1u, debug.GetTimedMessages().size());
        EXPECT_EQ("timed 5", debug.GetTimedMessages()[0].text);
        debug.Printf("%d%%", 50);
        EXPECT_TRUE(debug.HasPrintfLines());
        debug.Clear();
        EXPECT_FALSE(debug.HasPrintfLines());
        // An overlay with nothing to draw makes no device call.
        CDebugInfo empty;
        EXPECT_TRUE(empty.IsEmpty());
        // Clears both records, the base class's counts and the letters, so that anything found
        // afterwards comes from the empty overlay.
        device.ClearCounts();
        device.m_order.clear();
        empty.Render();
        EXPECT_EQ("", device.m_order);
        EXPECT_EQ(0u, device.GetStateCalls());
    }
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
}

// A graph keeps its newest values only, and draws one bar a value (newest at the right) inside
// width - 2 columns.
TEST_F(CRecordingOverlayTest, GraphsKeepTheirNewestValues)
{
    // Ten values past the cap push out the ten oldest, 0 to 9, so the first one left is 10.
    for (size_t i = 0; i < CDebugInfo::MaxGraphValues + 10; ++i)
        m_pDebug->AddGraphValue(float(i), "load");
    const std::vector<float>* pValues = m_pDebug->GetGraph("load");
    ASSERT_NE(nullptr, pValues);
    ASSERT_EQ(CDebugInfo::MaxGraphValues, pValues->size());
    EXPECT_EQ(10.0f, pValues->front());
    const D3DXCOLOR red(1, 0, 0, 1), white(1, 1, 1, 1);
    struct
    {
        int width;
        int bars;
    } cases[] = {{2, 0}, {1, 0}, {12, 10}, {int(CDebugInfo::MaxGraphValues) + 100, int(CDebugInfo::MaxGraphValues)}};
    // Columns are the width less 2: 12 gives ten bars, while 2 and 1 give none and leave the four
    // frame lines. In the widest case the number of stored values sets the limit instead.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        m_pDebug->Clear();
        // The tiny scale keeps the bar of a large value short, so that its height can be checked
        // as a plain product.
        m_pDebug->DrawGraph(10, 20, c.width, 31, "load", 0.001f, &red, &white);
        ASSERT_EQ(2 * (c.bars + 4), m_pDebug->GetScreenLines().GetVertexCount());
        if (c.bars == 0)
            continue;
        // The newest bar at column x + width - 2 from the middle line y + 15 + 1.
        const DebugScreenVertex& from = m_pDebug->GetScreenLines().GetVertices()[0];
        const DebugScreenVertex& to = m_pDebug->GetScreenLines().GetVertices()[1];
        EXPECT_EQ(float(10 + c.width - 2), from.x);
        // The middle is 20 plus half of the height 31, rounded down: 35. The bar rises from there,
        // and y shrinks upwards.
        EXPECT_EQ(35.0f, from.y);
        EXPECT_NEAR(35.0f - 0.001f * float(CDebugInfo::MaxGraphValues + 9), to.y, 1e-3f);
    }
}

// Printf and timed messages format into a bounded buffer: a longer text is cut, not overrun.
TEST_F(CRecordingOverlayTest, FormattedTextStopsAt2046Characters)
{
    // Long enough to go far past the limit; the mark written after it in the first format must be
    // lost with the cut.
    const std::string strLong(5000, 'x');
    m_pDebug->Printf("%s!", strLong.c_str());
    m_pDebug->AddTimedMessage(1.0f, "<%s", strLong.c_str());
    ASSERT_EQ(1u, m_pDebug->GetPrintfLines().size());
    EXPECT_EQ(strLong.substr(0, 2046), m_pDebug->GetPrintfLines().front());
    ASSERT_EQ(1u, m_pDebug->GetTimedMessages().size());
    // The leading character takes one of the 2046 places, so 2045 of the x's remain.
    EXPECT_EQ("<" + strLong.substr(0, 2045), m_pDebug->GetTimedMessages()[0].text);
}

TEST(ViewportProjectionTest, PointsInTheViewport)
{
    CRecordingDevice device;
    // The area covers x from 10 up to but not including 110, and y from 20 up to but not including
    // 70.
    device.m_viewport = D3DVIEWPORT9{10, 20, 100, 50, 0.0f, 1.0f};
    struct
    {
        // A point already in screen pixels, with depth in z. Both ends of the depth range count as
        // inside, 1 being tried in the second case; w must be above zero and finite, which turns
        // away points behind the eye and those whose division broke down.
        D3DXVECTOR4 point;
        bool bInside;
    } cases[] = {
        {{10, 20, 0.5f, 1}, true},    {{109.5f, 69.5f, 1, 1}, true}, {{110, 30, 0.5f, 1}, false},
        {{50, 30, -0.5f, 1}, false},  {{50, 30, 0.5f, -1}, false},  {{50, 30, 0.5f, 0}, false},
        {{50, 30, 0.0f, 0}, false},   {{50, 30, 0.5f, INFINITY}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.point.x) + " " + std::to_string(c.point.z) + " " + std::to_string(c.point.w));
        EXPECT_EQ(c.bInside, IsPointInViewport(&device, &c.point));
    }
}

TEST(ObjectInfoOverlayTest, ObjectsJoinAndLeaveTheListInOrder)
{
    // Other objects of the process may already be in the list, so the counts and positions below
    // are taken from this one.
    const size_t before = CObjectInfoOverlay::Instance()->GetObjects().size();
    std::vector<CObjectInformation*> list;
    {
        CNamedInformation first("First"), second("Second"), third("Third");
        {
            CNamedInformation gone("Gone");
            // Three that stay and the one in this block. When it goes, the others must close up in
            // the order they joined.
            EXPECT_EQ(before + 4, CObjectInfoOverlay::Instance()->GetObjects().size());
        }
        // Copies the pointers; they are followed only inside this block, while the three objects
        // live.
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
    // Applies the node tree's positions first, so that the camera is set on the device from where
    // it stands; the tree is then updated once more with that view in force.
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
            // Drops the alpha byte. The comparisons below want the exact pure colours, so anything
            // blended or shaded is not counted.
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
    // Without a loaded font there would be no text to count, and the test would fail for the wrong
    // reason.
    ASSERT_GT(pDebug->GetLineHeight(), 0);
    Object root("SceneRoot"), inView("Buoy"), behind("Wreck");
    Camera camera("Eye");
    // The cast gives the list one element type; a Camera pointer beside Object pointers would not
    // let it be deduced.
    for (Object* pNode : {static_cast<Object*>(&camera), &inView, &behind})
        root.AddChild(pNode);
    camera.SetLocalPosition(0.0f, 0.0f, 50.0f);
    inView.SetLocalPosition(-20.0f, 10.0f, 0.0f);
    // The camera stands at z = 50 looking towards the origin, so z = 200 is behind it.
    behind.SetLocalPosition(0.0f, 30.0f, 200.0f);
    root.UpdateHierarchy();
    camera.Apply(device.Get());
    IDirect3DDevice9* pDevice = device.Get();
    ASSERT_EQ(D3D_OK, pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
    ASSERT_EQ(D3D_OK, pDevice->BeginScene());
    inView.DrawDebugAxes();
    behind.DrawDebugAxes();
    // Empties the queue after both nodes have drawn. What is pink in the final image must
    // therefore have gone to the frame at once, and the name in view has to be queued again for
    // Render.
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
        // A comparison adds 1 or 0, so each line is a count of pixels in one exact colour.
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
    // At 50 units with a field of 0.5 the view reaches about 13 units to the side, so x = 100 lies
    // far outside it.
    right.SetLocalPosition(100.0f, 0.0f, 0.0f);
    behind.SetLocalPosition(0.0f, 0.0f, 200.0f);
    root.UpdateHierarchy();
    camera.Apply(device.Get());
    IDirect3DDevice9* pDevice = device.Get();
    ASSERT_EQ(D3D_OK, pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
    ASSERT_EQ(D3D_OK, pDevice->BeginScene());
    for (GeomObject* pObject : {&right, &behind})
    {
        // The flags must be set first: they choose what DrawDebugInfo writes.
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
    // A cut or shifted name, or a second one further left from the object behind, would put a pink
    // pixel before this column.
    EXPECT_GE(iFirst, 127 - pDebug->GetTextWidth("Lighthouse"));
    pDebug->Clear();
}

namespace
{
// A geometry object under the cursor at a set distance, wherever the click lands at (5, 5).
class CPickableObject : public GeomObject
{
public:
    CPickableObject(const std::string& strName, float distance) : GeomObject(strName), m_distance(distance) {}
    // Writes the distance whether or not the point matches; the return value alone says if it
    // counts.
    bool Pick(int x, int y, float* pDistance) override
    {
        *pDistance = m_distance;
        return x == 5 && y == 5;
    }

private:
    float m_distance;
};
}

// Clicks at one point walk from the nearest object to the farthest and round; distance 0 is
// ignored; a click elsewhere starts again; the one landing on the selection deselects it.
TEST(ObjectPickingTest, ClicksCycleThroughTheObjectsUnderTheCursor)
{
    CObjectInfoOverlay* pOverlay = CObjectInfoOverlay::Instance();
    // Made in an order other than by distance, so that the walk has to sort and cannot follow the
    // list.
    CPickableObject at5("At5", 5), at2("At2", 2), at9("At9", 9), at0("At0", 0);
    struct
    {
        int x, y;
        // The selection expected after the click. Four clicks give 2, 5, 9 and 2 again. The sixth,
        // at (6, 5), hits nothing and keeps At5, yet it breaks the series: the next click takes
        // At2, where a continued walk would have gone to At9.
        GeomObject* pSelected;
    } clicks[] = {{5, 5, &at2}, {5, 5, &at5}, {5, 5, &at9}, {5, 5, &at2}, {5, 5, &at5},
                  {6, 5, &at5}, {5, 5, &at2}, {5, 5, &at5}, {5, 5, &at9}};
    int step = 0;
    for (const auto& click : clicks)
    {
        SCOPED_TRACE(step++);
        // Kind 0 is a selecting click; the overlay remembers where the last one fell.
        pOverlay->OnMouseEvent(0, click.x, click.y);
        EXPECT_EQ(click.pSelected, pOverlay->GetSelectedObject());
        // The selected object alone has its debug flags set, so moving on must also clear the
        // flags of the one before.
        for (GeomObject* pObject : {static_cast<GeomObject*>(&at5), static_cast<GeomObject*>(&at2),
                                    static_cast<GeomObject*>(&at9), static_cast<GeomObject*>(&at0)})
            EXPECT_EQ(pObject == click.pSelected ? int(GeomObject::DebugAll) : 0, pObject->GetDebugInfoFlags());
    }
    // The next choice is the selected object itself only with it alone under the cursor.
    at2.SetEnabled(false);
    at5.SetEnabled(false);
    pOverlay->OnMouseEvent(0, 5, 5);
    EXPECT_EQ(nullptr, pOverlay->GetSelectedObject());
    EXPECT_EQ(0, at9.GetDebugInfoFlags());
    at2.SetEnabled(true);
    at5.SetEnabled(true);

    // The visibility toggle turns the selection over; kinds other than 0 and 1 do nothing.
    pOverlay->SetSelectedObject(&at5);
    // Kind 1 works on the selection wherever the point lies, even with nothing under (0, 0).
    pOverlay->OnMouseEvent(1, 0, 0);
    EXPECT_FALSE(at5.IsVisible());
    pOverlay->OnMouseEvent(2, 5, 5);
    EXPECT_EQ(&at5, pOverlay->GetSelectedObject());
    pOverlay->OnMouseEvent(1, 0, 0);
    EXPECT_TRUE(at5.IsVisible());
    pOverlay->SetSelectedObject(nullptr);
    EXPECT_EQ(0, at5.GetDebugInfoFlags());

    // A selected object that goes leaves no selection behind.
    {
        CPickableObject gone("Gone", 1);
        // A click on empty ground moves the remembered point away from (5, 5), so that the later
        // click there begins a new walk.
        pOverlay->OnMouseEvent(0, 7, 7);
        pOverlay->SetSelectedObject(&gone);
    }
    EXPECT_EQ(nullptr, pOverlay->GetSelectedObject());
    // The object that went was nearest at distance 1, so getting At2 shows that it also left the
    // list of candidates.
    pOverlay->OnMouseEvent(0, 5, 5);
    EXPECT_EQ(&at2, pOverlay->GetSelectedObject());
    // The picking overlay outlives this test's objects, so no selection may stay behind.
    pOverlay->SetSelectedObject(nullptr);
}

// The description: names with "%" written as they are, the parent, and the mesh line.
TEST(ObjectPickingTest, DescriptionOfTheSelectedObject)
{
    CDebugInfo::SetInstance(new CDebugInfo);
    CObjectInfoOverlay* pOverlay = CObjectInfoOverlay::Instance();
    // If a name were used as the format string itself, %s and %n would reach for arguments that
    // nobody passed. The names of the parent, the child and the mesh material each carry such
    // marks.
    Object parent("Reef%s");
    GeomObject child("50%s fish%n");
    parent.AddChild(&child);
    child.SetLocalPosition(1.0f, 2.0f, 3.0f);
    parent.UpdateHierarchy();
    CRecordingDevice device;
    CDeviceManager::GetInstance()->SetDevice(&device);
    child.AddMesh(new Mesh(MakeGridMessage(MakeGrid(1), "Coral%s%n"), nullptr, &child, 0, false));
    // With nothing selected, printing must add no line.
    pOverlay->PrintSelectedObjectInfo();
    EXPECT_FALSE(CDebugInfo::Instance()->HasPrintfLines());
    pOverlay->SetSelectedObject(&child);
    pOverlay->PrintSelectedObjectInfo();
    // Copied into a vector so that the lines can be counted and read by number.
    std::vector<std::string> lines(CDebugInfo::Instance()->GetPrintfLines().begin(),
                                   CDebugInfo::Instance()->GetPrintfLines().end());
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("Object: 50%s fish%n", lines[0]);
    EXPECT_EQ("Position: 1.000000, 2.000000, 3.000000", lines[1]);
    // The time itself is not fixed here, so only the start of the line is compared: find gives 0
    // when the text begins with it.
    EXPECT_EQ(0u, lines[2].find("Animation time: "));
    EXPECT_EQ("Parent: Reef%s", lines[3]);
    EXPECT_EQ("Visible: true", lines[4]);
    // A grid of one cell is two triangles on four vertices. The list of maps after it is left
    // open.
    EXPECT_EQ(0u, lines[5].find("Mesh 0: [faces: 2   vertices: 4   material: Coral%s%n   maps: ")) << lines[5];
    // Undone step by step: the selection, the link between parent and child, the overlay, and at
    // last the device.
    pOverlay->SetSelectedObject(nullptr);
    parent.RemoveChild(&child);
    CDebugInfo::DestroyInstance();
    CDeviceManager::GetInstance()->ReleaseDeviceObjects();
    CDeviceManager::GetInstance()->SetDevice(nullptr);
}

TEST(ObjectPickingTest, FvfDescriptions)
{
    // Expected texts by vertex format. The number in brackets is how many coordinates a texture
    // set has, 2 unless a size flag says otherwise; in the case with four sets, set 0 keeps 2
    // while the others have 3, 4 and 1. Each word is followed by a blank, also the last.
    struct
    {
        DWORD dwFVF;
        const char* szText;
    } cases[] = {
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, "F: POSITION NORMAL TEXCOORD0(2) "},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR, "F: POSITION_RHW COLOR0 COLOR1 "},
        {D3DFVF_XYZB1, "F: POSITION_B1 "},
        {D3DFVF_XYZB3 | D3DFVF_NORMAL, "F: POSITION_B3 NORMAL "},
        {D3DFVF_XYZB5, "F: POSITION_B5 "},
        {D3DFVF_XYZW, "F: POSITION_W "},
        {D3DFVF_XYZ | D3DFVF_TEX4 | D3DFVF_TEXCOORDSIZE3(1) | D3DFVF_TEXCOORDSIZE4(2) | D3DFVF_TEXCOORDSIZE1(3),
         "F: POSITION TEXCOORD0(2) TEXCOORD1(3) TEXCOORD2(4) TEXCOORD3(1) "},
        {0, "F: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.szText, GetFvfDescription(c.dwFVF)) << std::hex << c.dwFVF;
    EXPECT_EQ("0.50 1.00 0.00 0.25", FormatColor(D3DXCOLOR(0.5f, 1.0f, 0.0f, 0.25f)));
}

// A mesh's description adds the streams beside its format: tangents when a pass of its
// material's technique reads them, the bone stream when it has bones.
TEST(ObjectPickingTest, FvfDescriptionsOfMeshStreams)
{
    CRecordingDevice device;
    CDeviceManager::GetInstance()->SetDevice(&device);
    {
        // Lives in an inner block so that it goes before the manager releases its objects and
        // drops the device.
        GeomObject owner("Diver");
        // Position, three weights, four bone bytes, normal, texture set: a triangle on one bone (the
        // mesh keeps the weights in a stream of their own, so its format has plain positions).
        struct TSkinVertex
        {
            float x, y, z, weights[3];
            BYTE bones[4];
            float nx, ny, nz, u, v;
        };
        const std::vector<TSkinVertex> skin = {{0, 0, 0, {1, 0, 0}, {0, 0, 0, 0}, 0, 0, 1, 0, 0},
                                               {1, 0, 0, {1, 0, 0}, {0, 0, 0, 0}, 0, 0, 1, 1, 0},
                                               {0, 1, 0, {1, 0, 0}, {0, 0, 0, 0}, 0, 0, 1, 0, 1}};
        ScenePack::Mesh skinned = MakeMeshMessage(D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1,
                                                  ToBytes(skin), 3, {0, 1, 2});
        // The message needs a bone entry for the bone indices 0 of the vertices to refer to.
        skinned.add_bone()->set_name("Spine");
        // The four cases cross tangents with bones. Both extra streams are described after the
        // format, tangents before bones.
        struct
        {
            bool bTangents;
            const ScenePack::Mesh message;
            const char* szText;
        } cases[] = {
            {false, MakeGridMessage(MakeGrid(1)), "F: POSITION NORMAL TEXCOORD0(2) "},
            {true, MakeGridMessage(MakeGrid(1)), "F: POSITION NORMAL TEXCOORD0(2)  S: TANGENT BINORMAL "},
            {false, skinned, "F: POSITION NORMAL TEXCOORD0(2)  S: TEXCOORD0(3) BLENDINDICES "},
            {true, skinned, "F: POSITION NORMAL TEXCOORD0(2)  S: TANGENT BINORMAL  S: TEXCOORD0(3) BLENDINDICES "},
        };
        for (const auto& c : cases)
        {
            // The material finds the one document there is: one whose pass reads a tangent
            // frame, or a plain one.
            CMaterialEffectScope effects;
            // An empty shader text leaves a pass that reads no tangent frame. The scope object is
            // made anew for each case, so the document of the case before cannot be the one found.
            effects.Add("Bumpy", {}, OnePassTechnique("Bump", c.bTangents ? TangentShader() : std::string()));
            Mesh* pMesh = new Mesh(c.message, nullptr, &owner, unsigned(owner.GetMeshCount()), false);
            owner.AddMesh(pMesh);
            pMesh->GetMaterial()->SetEffectFilter("Bumpy");
            // The filter has to be set before this call, which looks up the effect by it; the
            // description then depends on the technique found.
            pMesh->GetMaterial()->UpdateEffect();
            EXPECT_EQ(c.szText, GetFvfDescription(pMesh));
        }
    }
    CDeviceManager::GetInstance()->ReleaseDeviceObjects();
    CDeviceManager::GetInstance()->SetDevice(nullptr);
}

// Two geometry objects of a pack, one behind the other under the middle of the view of Wine's
// device: clicks there take the nearer, then the farther, then the nearer again; a click on
// nothing changes nothing.
TEST(ObjectPickingTest, PackObjectsOnWinesDevice)
{
    CWineRenderDevice device(128, 128);
    ASSERT_NE(nullptr, device.Get());
    CPackFolder folder("PickingTests");
    ScenePack::Scene pack;
    AddPackMaterial(pack, "Hull");
    AddPackGeom(pack, "Far");
    ScenePack::GeomObject* pNear = AddPackGeom(pack, "Near");
    // Clears the placement AddPackGeom gave it, so that the one at z = 4 takes its place.
    pNear->mutable_object()->clear_matrixframe();
    FillPackObject(pNear->mutable_object(), "Near", "", 0.0f, 0.0f, 4.0f);
    AddPackCamera(pack, "View", 0.0f, 0.0f, 10.0f);
    folder.WritePack("Pick.SSS", pack);
    Scene scene(device.Get());
    // The camera stands at z = 10 with the objects in front of it, Near at z = 4 hiding Far from
    // the middle pixel.
    scene.Load("Pick.SSS", nullptr);
    GeomObject* pFar = scene.GetGeomObject("Far");
    GeomObject* pNearObject = scene.GetGeomObject("Near");
    ASSERT_NE(nullptr, pFar);
    ASSERT_NE(nullptr, pNearObject);
    ASSERT_NE(nullptr, scene.GetActiveCamera());
    device.Get()->BeginScene();
    // One update runs before any click, so that the camera and the objects' positions are in force
    // when rays are cast.
    scene.Update();
    device.Get()->EndScene();
    CObjectInfoOverlay* pOverlay = CObjectInfoOverlay::Instance();
    // The third click at the middle comes round to the nearer object; the one at (2, 2) hits
    // neither and keeps the selection.
    struct
    {
        int x, y;
        GeomObject* pSelected;
    } clicks[] = {{64, 64, pNearObject}, {64, 64, pFar}, {64, 64, pNearObject}, {2, 2, pNearObject}};
    int step = 0;
    for (const auto& click : clicks)
    {
        SCOPED_TRACE(step++);
        pOverlay->OnMouseEvent(0, click.x, click.y);
        EXPECT_EQ(click.pSelected, pOverlay->GetSelectedObject());
    }
    float distance = 0.0f;
    ASSERT_TRUE(pNearObject->Pick(64, 64, &distance));
    // From z = 10 to the object at z = 4 is 6, less half a unit to its front face. The farther
    // object's 9.5 follows the same way from z = 0.
    EXPECT_NEAR(5.5f, distance, 0.1f);
    ASSERT_TRUE(pFar->Pick(64, 64, &distance));
    EXPECT_NEAR(9.5f, distance, 0.1f);
    // Done while the scene still owns the objects, since the picking overlay lives on after them.
    pOverlay->SetSelectedObject(nullptr);
}

namespace
{
// Reads in binary mode, so that CR LF pairs arrive untouched for CrLfLines. A file that cannot be
// opened gives an empty string, which shows up in the caller's comparison.
std::string ReadWhole(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// True for folders as well as files.
bool Exists(const std::string& strPath)
{
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Lines ended by CR LF; -1 when a bare LF turns up.
int CrLfLines(const std::string& strText)
{
    // Counts line ends, not lines: "a\r\nb" gives 1, as its last piece has no ending, and an empty
    // text gives 0.
    int lines = 0;
    for (size_t i = 0; i < strText.size(); ++i)
        if (strText[i] == '\n')
        {
            if (i == 0 || strText[i - 1] != '\r')
                return -1;
            ++lines;
        }
    return lines;
}

// Empties and removes a folder of plain files, one level deep. Results are not checked: a missing
// folder is fine, and deleting the "." and ".." entries just fails. Tests call it before a dump as
// well as after, so that files of an earlier run cannot satisfy an Exists check.
void RemoveFolder(const std::string& strFolder)
{
    WIN32_FIND_DATAA data;
    HANDLE hFind = FindFirstFileA((strFolder + "\\*").c_str(), &data);
    if (hFind != INVALID_HANDLE_VALUE)
    {
        do
            DeleteFileA((strFolder + "\\" + data.cFileName).c_str());
        while (FindNextFileA(hFind, &data));
        FindClose(hFind);
    }
    RemoveDirectoryA(strFolder.c_str());
}

float AsFloat(DWORD value)
{
    float f;
    // Copies the bits instead of casting the pointer, which the aliasing rules do not allow.
    std::memcpy(&f, &value, sizeof(f));
    return f;
}
}

TEST(DeviceStateDumpTest, NamesAndValueTexts)
{
    // The same 69 as the line count of RenderStates.txt in the dump tests: one line a state.
    EXPECT_EQ(69u, GetDumpedRenderStateCount());
    // Two neighbours in the middle of the list pin its order, which is also the order of the file.
    EXPECT_EQ(DWORD(D3DRS_FOGDENSITY), GetDumpedRenderState(20));
    EXPECT_EQ(DWORD(D3DRS_DEPTHBIAS), GetDumpedRenderState(21));
    // The bit pattern of 1.0f, as Direct3D carries float states in a DWORD.
    const DWORD one = 0x3F800000;
    // Names are compared letter by letter as the dump writes them, unusual spellings included. A
    // value without a name gives an empty text, a state outside the list gives its number, and
    // float states are shown as numbers, except for the depth bias, which stays in hex.
    struct
    {
        DWORD state;
        DWORD value;
        const char* szName;
        const char* szValue;
    } renderStates[] = {
        {D3DRS_SRCBLEND, 2, "SrcBlend", "One"},
        {D3DRS_ZENABLE, 2, "ZEnable", "True"},
        {D3DRS_FOGSTART, one, "FogStart", "1.000000"},
        {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF, "MustisampleMask", "0xffffffff"},
        {D3DRS_MULTISAMPLEANTIALIAS, 0, "MultisampleAntialias", "False"},
        {D3DRS_VERTEXBLEND, 256, "VertexBlend", "0Weights"},
        {D3DRS_CULLMODE, 9, "CullMode", ""},
        {D3DRS_BLENDOP, 3, "BlendOp", "RevSubtract"},
        {D3DRS_DEPTHBIAS, one, "DepthBias", "0x3f800000"},
        {1000, 1, "Undefined: 1000", ""},
    };
    for (const auto& c : renderStates)
    {
        EXPECT_EQ(c.szName, RenderStateName(c.state));
        EXPECT_EQ(c.szValue, RenderStateValueText(c.state, c.value)) << c.szName;
    }
    // A value is named only when it equals a single known constant: a texture argument with the
    // complement flag, or a coordinate count joined with the projected flag, gives an empty text.
    struct
    {
        DWORD type;
        DWORD value;
        const char* szName;
        const char* szValue;
    } stageStates[] = {
        {D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, "ColorArg1", ""},
        {D3DTSS_COLORARG1, D3DTA_TEXTURE, "ColorArg1", "Texture"},
        {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2 | D3DTTFF_PROJECTED, "TextureTransformFlags", ""},
        {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_PROJECTED, "TextureTransformFlags", "Projected"},
        {D3DTSS_COLOROP, 26, "ColorOp", "Lerp"},
        {D3DTSS_BUMPENVLOFFSET, one, "BumpenvLoffSet", "1.000000"},
        {D3DTSS_TEXCOORDINDEX, 0x10001, "TexcoordIndex", "0x00010001"},
        {12, 0, "Undefined: 12", ""},
    };
    for (const auto& c : stageStates)
    {
        EXPECT_EQ(c.szName, TextureStageStateName(c.type));
        EXPECT_EQ(c.szValue, TextureStageStateValueText(c.type, c.value)) << c.szName;
    }
    EXPECT_EQ("MagFilter", SamplerStateName(D3DSAMP_MAGFILTER));
    EXPECT_EQ("Anisotropic", SamplerStateValueText(D3DSAMP_MAGFILTER, 3));
    EXPECT_EQ("MirrorOnce", SamplerStateValueText(D3DSAMP_ADDRESSW, 5));
    EXPECT_EQ("Undefined: 13", SamplerStateName(13));
    EXPECT_EQ("Texture3", TransformName(D3DTS_TEXTURE3));
    // World matrices are numbered from 256, so 257 is the second one.
    EXPECT_EQ("World1", TransformName(257));
    EXPECT_EQ("Undefined", TransformName(1));
    const float m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16.5f};
    EXPECT_EQ(0u, MatrixToText(m).find("1.000000, 2.000000, 3.000000, 4.000000\n5.000000"));
    // The numbers of a row are parted by a comma and a blank; none may follow the last number of
    // the matrix.
    EXPECT_EQ(std::string::npos, MatrixToText(m).find("16.500000, "));
    EXPECT_FLOAT_EQ(1.0f, AsFloat(one));
}

TEST(DeviceStateDumpTest, FolderNamesStayInTheWorkingFolder)
{
    // Letters, digits, blanks, "_", "-" and single dots stay; other bytes become "_" one for one.
    // In a run of dots each one followed by another dot is replaced too, so "a...b" becomes
    // "a__.b" and no ".." is left to climb out of the folder.
    struct
    {
        const char* szName;
        const char* szSafe;
    } cases[] = {{"Hull 01_a-b.c", "Hull 01_a-b.c"}, {"..\\..\\x", "_.__._x"}, {"C:/Windows", "C__Windows"},
                 {"a...b", "a__.b"}, {"\xe9t\xe9", "_t_"}};
    for (const auto& c : cases)
    {
        const std::string strSafe = MakeSafeFolderName(c.szName);
        EXPECT_EQ(c.szSafe, strSafe);
        EXPECT_EQ(std::string::npos, strSafe.find(".."));
    }
}

// The five text files with their line counts and the value edge cases, then the textures: a
// stage 1 without one stops the bitmaps after stage 0; a cube of 3 levels gives 18, level by level.
TEST(DeviceStateDumpTest, DumpOnWinesDevice)
{
    CWineRenderDevice device(64, 64);
    IDirect3DDevice9* pDevice = device.Get();
    ASSERT_NE(nullptr, pDevice);
    const std::string strFolder = "DumpTest";
    // Bitmaps left by an earlier run would spoil the checks that some do not exist.
    RemoveFolder(strFolder);
    // Values picked for their texts: the second kind of depth buffer still reads as True, the fog
    // start is a float passed as bits, and the two stage values are combinations that have no
    // name.
    pDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
    pDevice->SetRenderState(D3DRS_FOGSTART, 0x3F800000);
    pDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
    pDevice->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2 | D3DTTFF_PROJECTED);
    IDirect3DTexture9* pTexture = nullptr;
    IDirect3DTexture9* pOther = nullptr;
    IDirect3DCubeTexture9* pCube = nullptr;
    ASSERT_EQ(D3D_OK, pDevice->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr));
    ASSERT_EQ(D3D_OK, pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pOther, nullptr));
    ASSERT_EQ(D3D_OK, pDevice->CreateCubeTexture(8, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pCube, nullptr));
    // Stage 1 stays empty between two stages with textures: the bitmaps must stop there, so the
    // texture of stage 2 is bound but not written.
    pDevice->SetTexture(0, pTexture);
    pDevice->SetTexture(2, pOther);
    DumpDeviceState(strFolder);
    const std::string strStates = ReadWhole(strFolder + "\\RenderStates.txt");
    struct
    {
        const char* szFile;
        int lines;
    } files[] = {{"RenderStates.txt", 69}, {"TextureStageStates.txt", 8 * 18}, {"Matrices.txt", 11 * 5},
                 {"Material.txt", 5}, {"Shaders.txt", 2}};
    for (const auto& f : files)
        EXPECT_EQ(f.lines, CrLfLines(ReadWhole(strFolder + "\\" + f.szFile))) << f.szFile;
    EXPECT_NE(std::string::npos, strStates.find("\r\nSrcBlend = One\r\n"));
    // ZEnable heads the file, so it is looked for at position 0, where no line end comes before it
    // as in the neighbouring checks.
    EXPECT_EQ(0u, strStates.find("ZEnable = True\r\n"));
    EXPECT_NE(std::string::npos, strStates.find("\r\nFogStart = 1.000000\r\n"));
    const std::string strStages = ReadWhole(strFolder + "\\TextureStageStates.txt");
    // Modulate is Direct3D's default for stage 0. The argument set above has no name, so nothing
    // follows its equals sign.
    EXPECT_EQ(0u, strStages.find("Stage: 0\r\n\tColorOp = Modulate\r\n\tColorArg1 = \r\n"));
    EXPECT_NE(std::string::npos, strStages.find("\tTextureTransformFlags = \r\n"));
    EXPECT_NE(std::string::npos, strStages.find("Stage: 7\r\n"));
    EXPECT_EQ(0u, ReadWhole(strFolder + "\\Matrices.txt").find("World:\r\n1.000000 0.000000 0.000000 0.000000 \r\n"));
    EXPECT_NE(std::string::npos, ReadWhole(strFolder + "\\Matrices.txt").find("Texture07:\r\n"));
    // Shader identities are parsed, never compared: none is bound, so both are null.
    std::istringstream shaders(ReadWhole(strFolder + "\\Shaders.txt"));
    std::string strVertex, strPixel;
    std::getline(shaders, strVertex);
    std::getline(shaders, strPixel);
    EXPECT_EQ(0u, strVertex.find("VertexShader: 0x"));
    EXPECT_EQ(0u, strPixel.find("PixelShader: 0x"));
    // Skips the 16 characters up to and including "0x" and reads the rest as hex; the pixel
    // shader's heading is one character shorter.
    EXPECT_EQ(0ul, std::stoul(strVertex.substr(16), nullptr, 16));
    EXPECT_EQ(0ul, std::stoul(strPixel.substr(15), nullptr, 16));
    EXPECT_EQ(0u, ReadWhole(strFolder + "\\Material.txt").find("Ambient: R:"));
    EXPECT_TRUE(Exists(strFolder + "\\Texture_0_0.bmp"));
    EXPECT_TRUE(Exists(strFolder + "\\Texture_0_1.bmp"));
    // The texture was made with two levels, 0 and 1, so there is no third bitmap.
    EXPECT_FALSE(Exists(strFolder + "\\Texture_0_2.bmp"));
    EXPECT_FALSE(Exists(strFolder + "\\Texture_2_0.bmp"));

    // Starts the second dump from an empty folder, so that the files found afterwards are those of
    // the cube texture.
    RemoveFolder(strFolder);
    pDevice->SetTexture(0, pCube);
    pDevice->SetTexture(2, nullptr);
    DumpDeviceState(strFolder);
    const char* const faces[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
    // Three levels of six faces make the 18 bitmaps; a level 3 must not turn up.
    for (int level = 0; level < 3; ++level)
        for (const char* szFace : faces)
        {
            const std::string strPath = strFolder + "\\Texture_0_" + szFace + "_" + std::to_string(level) + ".bmp";
            EXPECT_TRUE(Exists(strPath)) << strPath;
        }
    EXPECT_FALSE(Exists(strFolder + "\\Texture_0_PosX_3.bmp"));
    // The device holds its own reference to a bound texture, so it is unbound before the releases
    // below.
    pDevice->SetTexture(0, nullptr);
    pTexture->Release();
    pOther->Release();
    pCube->Release();
    RemoveFolder(strFolder);
}

// A mesh with its dump flag, drawn: its folder named after the object (made safe), holding the
// mesh's own file and the device files.
TEST(DeviceStateDumpTest, MeshWithItsDumpFlagWritesItsFolder)
{
    CWineRenderDevice device(64, 64);
    ASSERT_NE(nullptr, device.Get());
    // The colon cannot stand in a Windows file name; the folder expected below has "_" in its
    // place, followed by the numbers of mesh and pass.
    GeomObject object("Wreck:1");
    Mesh* pMesh = new Mesh(MakeGridMessage(MakeGrid(1)), nullptr, &object, 0, false);
    // No camera is set in this test, so the mesh is drawn without being tested against a view, and
    // without a material.
    pMesh->SetVisibilityTest(false);
    pMesh->SetUseMaterial(false);
    object.AddMesh(pMesh);
    object.SetDumpInfo(true);
    const std::string strFolder = "Wreck_1_Mesh00_Pass00";
    // Must be gone before the draw, as the files are expected to come from this Render.
    RemoveFolder(strFolder);
    device.Get()->BeginScene();
    pMesh->Render(device.Get());
    device.Get()->EndScene();
    EXPECT_TRUE(Exists(strFolder + "\\MeshInfo.txt"));
    EXPECT_EQ(69, CrLfLines(ReadWhole(strFolder + "\\RenderStates.txt")));
    EXPECT_TRUE(Exists(strFolder + "\\Shaders.txt"));
    RemoveFolder(strFolder);
}

namespace
{
// The process-wide overlay on Wine's 256 x 256 device (room for the font's large glyphs): each Shot clears the frame, renders the
// overlay, reads the pixels back and saves them for a look.
class COverlayShot
{
public:
    COverlayShot() : m_device(256, 256) {}
    bool IsReady() const { return m_device.Get() != nullptr; }
    IDirect3DDevice9* Device() const { return m_device.Get(); }
    CDebugInfo* Debug() const { return CDebugInfo::Instance(); }

    // Leaves the overlay's queue as it is: callers Clear it themselves when they are done. The
    // pixels stay for At and Count until the next Shot, and the PNG is only for a person to look
    // at.
    void Shot(const char* szFile, D3DCOLOR clearColour = 0)
    {
        IDirect3DDevice9* pDevice = m_device.Get();
        const D3DVIEWPORT9 whole = {0, 0, 256, 256, 0.0f, 1.0f};
        D3DVIEWPORT9 viewport = {};
        pDevice->GetViewport(&viewport);
        // Clear reaches no further than the viewport, so the whole image is opened for it. The
        // caller's viewport is put back before Render, because labels are placed by it.
        pDevice->SetViewport(&whole);
        pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clearColour, 1.0f, 0);
        pDevice->SetViewport(&viewport);
        pDevice->BeginScene();
        Debug()->Render();
        pDevice->EndScene();
        m_device.Wine().ReadBackBuffer(m_pixels);
        IDirect3DSurface9* pBack = nullptr;
        if (SUCCEEDED(pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)))
        {
            D3DXSaveSurfaceToFileA(szFile, D3DXIFF_PNG, pBack, nullptr, nullptr);
            pBack->Release();
        }
    }
    // Colour without alpha at a pixel of the last Shot. There must have been one, and x and y must
    // lie within 0 to 255.
    DWORD At(int x, int y) const { return m_pixels[size_t(y * 256 + x)] & 0xFFFFFF; }
    // Pixels inside [x0, x1) x [y0, y1) that pass the test, and their bounding box.
    int Count(const std::function<bool(DWORD)>& test, RECT* pBox = nullptr, int x0 = 0, int y0 = 0, int x1 = 256,
              int y1 = 256) const
    {
        int count = 0;
        // Starts inside out so that the first match sets all four sides; without a match it stays
        // at 256, 256, -1, -1. Right and bottom are the last matching column and row, not one past
        // them as is usual for a RECT.
        RECT box = {256, 256, -1, -1};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (test(At(x, y)))
                {
                    ++count;
                    box = RECT{std::min(box.left, LONG(x)), std::min(box.top, LONG(y)), std::max(box.right, LONG(x)),
                               std::max(box.bottom, LONG(y))};
                }
        if (pBox)
            *pBox = box;
        return count;
    }

private:
    // The order of the members matters: the overlay is made after the device and destroyed before
    // it.
    CWineRenderDevice m_device;
    COverlayOnDevice m_overlay;
    std::vector<DWORD> m_pixels;
};

// These tests expect the alpha byte to be gone, as At returns colours, or the shifted value would
// not be red alone. Thresholds take the place of exact colours, so blended pixels close to the
// pure one count too.
bool IsRed(DWORD c) { return (c >> 16) > 0xC0 && (c & 0xFFFF) < 0x4040; }
bool IsGreen(DWORD c) { return ((c >> 8) & 0xFF) > 0xC0 && (c & 0xFF00FF) < 0x400040; }
bool IsBright(DWORD c) { return (c >> 16) > 0xC0 && ((c >> 8) & 0xFF) > 0xC0 && (c & 0xFF) > 0xC0; }
}

// A screen line lands on its pixel row, from its start to its end.
TEST(DebugOverlayWineTest, ScreenLine)
{
    COverlayShot shot;
    ASSERT_TRUE(shot.IsReady());
    const D3DXVECTOR2 from(10, 20), to(100, 20);
    const D3DXCOLOR red(1, 0, 0, 1);
    shot.Debug()->AddScreenLine(&from, &to, &red);
    shot.Shot("OverlayScreenLine.png");
    RECT box;
    // Columns 10 to 99 are 90 pixels; 88 allows for one missing at each end.
    EXPECT_GE(shot.Count(IsRed, &box), 88);
    EXPECT_EQ(20, box.top);
    EXPECT_EQ(20, box.bottom);
    EXPECT_LE(std::abs(box.left - 10), 1);
    EXPECT_LE(std::abs(box.right - 99), 1);
    shot.Debug()->Clear();
}

// A two-line label: the second line one console line below the first, at the point's pixel in a
// viewport that does not start at the corner; a label behind the camera shows nowhere.
TEST(DebugOverlayWineTest, LabelsInAnOffsetViewport)
{
    COverlayShot shot;
    ASSERT_TRUE(shot.IsReady());
    CDebugInfo* pDebug = shot.Debug();
    const int lineHeight = pDebug->GetLineHeight();
    ASSERT_GT(lineHeight, 0);
    // Taller than the font by 12 pixels, so that a second line spaced by the font's own height
    // would land in the wrong place.
    const int consoleLine = lineHeight + 12;
    pDebug->SetConsoleArea(0, 0, consoleLine);
    // Looking down +z with a quarter-turn field: (0, 0, 10) sits at the viewport's centre and
    // (0, 0, -10), behind the eye, would land there too.
    D3DXMATRIX view, projection;
    D3DXMatrixIdentity(&view);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetTransform(D3DTS_VIEW, &view);
    pManager->SetTransform(D3DTS_PROJECTION, &projection);
    const D3DVIEWPORT9 letterBox = {64, 32, 160, 192, 0.0f, 1.0f};
    // Shot keeps this viewport for the overlay, so the label must be offset by its corner (64,
    // 32).
    shot.Device()->SetViewport(&letterBox);
    const D3DXVECTOR3 ahead(0, 0, 10), behind(0, 0, -10);
    const D3DXCOLOR white(1, 1, 1, 1), red(1, 0, 0, 1);
    pDebug->AddLabel(&ahead, "MW\nMW", &white, 1.0f);
    pDebug->AddLabel(&behind, "MW", &red, 1.0f);
    shot.Shot("OverlayLabels.png");
    // The viewport's corner plus half its size: pixel (144, 128).
    const int x = 64 + 80, y = 32 + 96;
    RECT first, second;
    // The image is split at one console line below the point, so that each half holds one line of
    // the label.
    EXPECT_GT(shot.Count(IsBright, &first, 0, 0, 256, y + consoleLine), 10);
    EXPECT_GT(shot.Count(IsBright, &second, 0, y + consoleLine, 256, 256), 10);
    // The glyph's own margin puts its first pixel a little right of the pen.
    EXPECT_GE(first.left, x);
    EXPECT_LE(first.left, x + 8);
    EXPECT_GE(first.top, y);
    EXPECT_LT(first.bottom, y + lineHeight);
    // Both lines have the same text, so their first pixels share a column and lie exactly one
    // console line apart.
    EXPECT_EQ(first.left, second.left);
    EXPECT_EQ(first.top + consoleLine, second.top);
    // The label behind the eye is the only red thing queued, so a single red pixel would give it
    // away.
    EXPECT_EQ(0, shot.Count(IsRed));
    const D3DVIEWPORT9 whole = {0, 0, 256, 256, 0.0f, 1.0f};
    shot.Device()->SetViewport(&whole);
    pDebug->Clear();
}

// The console's black background reaches from five pixels left of and above its first line to
// five beyond its widest line and three below its last.
TEST(DebugOverlayWineTest, ConsoleBackground)
{
    COverlayShot shot;
    ASSERT_TRUE(shot.IsReady());
    CDebugInfo* pDebug = shot.Debug();
    const int lineHeight = pDebug->GetLineHeight();
    pDebug->SetConsoleArea(20, 30, lineHeight);
    pDebug->AddConsoleLine("Reef");
    pDebug->AddConsoleLine("Tide");
    // One past the last column and row of the background, hence the -1 in the checks below. The
    // width is read after both lines are queued, since it follows the widest.
    const int right = 20 + pDebug->GetConsoleWidth() + 5, bottom = 30 + 2 * lineHeight + 3;
    // The frame is cleared to a colour other than black, or the background could not be told from
    // it.
    shot.Shot("OverlayConsole.png", 0x204080);
    auto black = [](DWORD c) { return c == 0; };
    RECT box;
    EXPECT_GT(shot.Count(black, &box), 100);
    EXPECT_EQ(15, box.left);
    EXPECT_EQ(25, box.top);
    EXPECT_EQ(right - 1, box.right);
    EXPECT_EQ(bottom - 1, box.bottom);
    EXPECT_GT(shot.Count(IsBright, nullptr, 15, 25, right, bottom), 10);
    pDebug->Clear();
}

// On the fixed-step clock at 0.04 s a frame: 0.1 s of message shows in two renders, then goes;
// a message of 0 s never shows.
TEST(DebugOverlayWineTest, TimedMessagesOnTheFixedStepClock)
{
    // On a real clock the number of frames a message lasts would change from run to run.
    ASSERT_TRUE(IsFixedStepTimer());
    COverlayShot shot;
    ASSERT_TRUE(shot.IsReady());
    CDebugInfo* pDebug = shot.Debug();
    pDebug->SetConsoleArea(10, 10, 12);
    // Kept so that the last line can put the shared timer back for other tests.
    const double step = GetGlobalTimer()->GetFrameTime();
    GetGlobalTimer()->SetSpeed(0.04f);
    pDebug->AddTimedMessage(0.0f, "%s", "Never");
    shot.Shot("OverlayTimedNone.png");
    EXPECT_EQ(0, shot.Count(IsBright));
    // The message is dropped by the Render that found it run out, not by Clear, which leaves timed
    // messages alone.
    EXPECT_TRUE(pDebug->GetTimedMessages().empty());
    pDebug->Clear();
    pDebug->AddTimedMessage(0.1f, "Tide %d", 3);
    // 0.1 s less 0.04 a render leaves 0.06, then 0.02, then less than nothing.
    const bool shown[] = {true, true, false};
    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        shot.Shot(("OverlayTimed" + std::to_string(frame) + ".png").c_str());
        EXPECT_EQ(shown[frame], shot.Count(IsBright) > 10);
        // Takes away this frame's console lines; the message stays with the overlay and queues
        // itself again while it has time left.
        pDebug->Clear();
    }
    GetGlobalTimer()->SetSpeed(float(step));
}

// A graph of fewer values than its inner width: one bar a value from the middle line, the newest
// at the right; a graph 2 pixels wide draws its name and frame only.
TEST(DebugOverlayWineTest, Graphs)
{
    COverlayShot shot;
    ASSERT_TRUE(shot.IsReady());
    CDebugInfo* pDebug = shot.Debug();
    const D3DXCOLOR red(1, 0, 0, 1), green(0, 1, 0, 1);
    // Scaled by 2 in DrawGraph, the values 1 to 5 stand 2, 4, 6, 8 and 10 pixels high.
    for (int i = 1; i <= 5; ++i)
        pDebug->AddGraphValue(float(i), "Depth");
    pDebug->AddGraphValue(4.0f, "Thin");
    pDebug->DrawGraph(100, 10, 140, 61, "Depth", 2.0f, &red, &green);
    pDebug->DrawGraph(10, 150, 2, 40, "Thin", 2.0f, &red, &green);
    shot.Shot("OverlayGraphs.png");
    // The bars, right of the name (which starts at 101, 11): columns 238 (newest, 10 pixels)
    // down to 234 (oldest, 2 pixels), all standing on the middle line 40.
    const int heights[5] = {2, 4, 6, 8, 10};
    for (int i = 0; i < 5; ++i)
    {
        RECT box;
        SCOPED_TRACE(234 + i);
        // Looks at a single column at a time, within the frame's rows. The newest bar stands at
        // 100 + 140 - 2 = 238, and one pixel of slack covers how a line's last pixel is drawn.
        EXPECT_NEAR(heights[i], shot.Count(IsRed, &box, 234 + i, 11, 235 + i, 70), 1);
        EXPECT_NEAR(40, box.bottom, 1);
    }
    // Columns just left of the oldest bar and right of the newest must hold no red: five values,
    // five bars.
    EXPECT_EQ(0, shot.Count(IsRed, nullptr, 218, 11, 234, 70));
    EXPECT_EQ(0, shot.Count(IsRed, nullptr, 239, 11, 240, 70));
    // The frames: top, bottom, left and right lines of each.
    struct
    {
        int x0, y0, x1, y1, pixels;
    } frames[] = {{100, 9, 241, 12, 138}, {100, 70, 241, 73, 138}, {99, 12, 102, 70, 56}, {239, 12, 242, 70, 56},
                  {9, 149, 13, 152, 2},   {9, 189, 13, 192, 2},    {9, 152, 11, 188, 35}, {11, 152, 13, 188, 25}};
    for (const auto& f : frames)
        EXPECT_GE(shot.Count(IsGreen, nullptr, f.x0, f.y0, f.x1, f.y1), f.pixels) << f.x0 << ", " << f.y0;
    // The thin graph's name in red from inside its frame (over its right line); no bar.
    RECT name;
    EXPECT_GT(shot.Count(IsRed, &name, 0, 140, 256, 256), 10);
    // The name starts one pixel inside the graph's corner at (10, 150), and with no bar drawn the
    // red counted here is the name alone.
    EXPECT_GE(name.top, 151);
    EXPECT_GE(name.left, 11);
    pDebug->Clear();
}
