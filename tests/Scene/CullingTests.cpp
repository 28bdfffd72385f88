/*
 * Checks the occlusion culler with one flat occluder and a movable camera, and the octree manager
 * with nothing in it. In the occlusion fixture, scene changes take effect through PlaceCamera,
 * which refreshes world matrices, applies the camera and then updates the culler; Hidden queries
 * the state left by the last update. A test that moves or adds an occluder therefore calls
 * PlaceCamera again before asking.
 */
#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeometryHelpers.h"
#include "Engine/OcclusionCuller.h"
#include "Engine/OctreeManager.h"
#include "Graphics/RecordingDevice.h"

#include <gtest/gtest.h>


namespace
{
// Each of the eight lo/hi combinations appears once, the two extreme corners first.
std::vector<D3DXVECTOR3> BoxCorners(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi)
{
    return {D3DXVECTOR3(lo.x, lo.y, lo.z), D3DXVECTOR3(hi.x, hi.y, hi.z), D3DXVECTOR3(lo.x, lo.y, hi.z),
            D3DXVECTOR3(lo.x, hi.y, hi.z), D3DXVECTOR3(hi.x, lo.y, hi.z), D3DXVECTOR3(hi.x, lo.y, lo.z),
            D3DXVECTOR3(hi.x, hi.y, lo.z), D3DXVECTOR3(lo.x, hi.y, lo.z)};
}

D3DXMATRIX Identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// A 20 x 20 occluder in the plane z = 0 seen by a camera on the Z axis.
class OcclusionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        CDeviceManager::GetInstance()->SetDevice(&m_device);
        m_root.AddChild(&m_occluder);
        m_root.AddChild(&m_camera);
        m_camera.SetFarPlane(1000.0f);
        m_culler.AddBoxOccluder(&m_occluder, D3DXVECTOR3(-10, -10, 0), D3DXVECTOR3(10, 10, 0));
        PlaceCamera(50.0f);
    }
    // The manager is a singleton that outlives the fixture, so it must let go of m_device before
    // that member is destroyed.
    void TearDown() override { CDeviceManager::GetInstance()->SetDevice(nullptr); }

    // On the Z axis at height z, looking at the origin (a camera looks along its own -Z).
    void PlaceCamera(float z)
    {
        D3DXMATRIX turn, place;
        // Half a turn about X makes the camera's -Z point along world +Z, towards the origin from
        // a negative z.
        D3DXMatrixRotationX(&turn, z > 0.0f ? 0.0f : D3DX_PI);
        D3DXMatrixTranslation(&place, 0.0f, 0.0f, z);
        // With row vectors the turn applies first. Swapped, the turn would also move the position,
        // putting a camera meant for z = -50 at z = 50.
        m_camera.SetLocalMatrix(turn * place);
        m_root.UpdateHierarchy();
        m_camera.Apply(&m_device);
        m_culler.Update(&m_camera);
    }

    bool Hidden(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi)
    {
        // The identity world matrix makes lo and hi world coordinates.
        const std::vector<D3DXVECTOR3> corners = BoxCorners(lo, hi);
        return m_culler.IsBoxOccluded(corners.data(), corners.size(), Identity());
    }

    CRecordingDevice m_device;
    Object m_root{"SceneRoot"};
    Object m_occluder{"Box_Occluder01"};
    Camera m_camera{"Eye"};
    COcclusionCuller m_culler;
};
}

TEST(OcclusionCullerTest, WithoutOccludersNothingHappens)
{
    COcclusionCuller culler;
    Camera camera("Eye");
    // The camera is not kept when there is nothing to test against, hence the null expected below.
    culler.Update(&camera);
    EXPECT_FALSE(culler.IsEnabled());
    EXPECT_EQ(nullptr, culler.GetCamera());
    const std::vector<D3DXVECTOR3> corners = BoxCorners(D3DXVECTOR3(-1, -1, -1), D3DXVECTOR3(1, 1, 1));
    EXPECT_FALSE(culler.IsBoxOccluded(corners.data(), corners.size(), Identity()));
}

TEST_F(OcclusionTest, BoxesBehindTheOccluderAreHidden)
{
    EXPECT_TRUE(m_culler.IsEnabled());
    ASSERT_EQ(1u, m_culler.GetActiveOccluders().size());
    EXPECT_EQ(&m_occluder, m_culler.GetActiveOccluders()[0].pObject);
    // From z = 50 the shadow's half width at depth z is 10 * (50 - z) / 50. The box below has its
    // near face at z = -8, where that is 11.6, so its edge at 11.5 just fits.
    EXPECT_TRUE(Hidden(D3DXVECTOR3(-2, -2, -20), D3DXVECTOR3(2, 2, -10)));
    // The shadow widens with depth: at z = -10 it reaches x = 12.
    EXPECT_TRUE(Hidden(D3DXVECTOR3(5, -2, -10), D3DXVECTOR3(11.5f, 2, -8)));
    EXPECT_FALSE(Hidden(D3DXVECTOR3(5, -2, -10), D3DXVECTOR3(15, 2, -8))) << "sticks out beside the edge";
    EXPECT_FALSE(Hidden(D3DXVECTOR3(-2, -2, 5), D3DXVECTOR3(2, 2, 10))) << "in front of the occluder";
    EXPECT_FALSE(Hidden(D3DXVECTOR3(-2, -2, -1), D3DXVECTOR3(2, 2, 1))) << "through the occluder";

    // The world matrix moves the box out of the shadow.
    D3DXMATRIX aside;
    D3DXMatrixTranslation(&aside, 40.0f, 0.0f, 0.0f);
    const std::vector<D3DXVECTOR3> corners = BoxCorners(D3DXVECTOR3(-2, -2, -20), D3DXVECTOR3(2, 2, -10));
    // These corners were hidden at the origin; moved, they span x = 38 to 42, while the shadow
    // reaches only 14 at z = -20.
    EXPECT_FALSE(m_culler.IsBoxOccluded(corners.data(), corners.size(), aside));

    // Without a camera no shadow volume can be built.
    m_culler.Update(nullptr);
    EXPECT_TRUE(m_culler.GetActiveOccluders().empty());
    EXPECT_FALSE(Hidden(D3DXVECTOR3(-2, -2, -20), D3DXVECTOR3(2, 2, -10)));
}

TEST_F(OcclusionTest, TheFarSideIsHiddenFromBothSides)
{
    PlaceCamera(-50.0f);
    ASSERT_EQ(1u, m_culler.GetActiveOccluders().size());
    EXPECT_TRUE(Hidden(D3DXVECTOR3(-2, -2, 10), D3DXVECTOR3(2, 2, 20)));
    // This box, hidden from z = 50, now stands between the camera and the occluder.
    EXPECT_FALSE(Hidden(D3DXVECTOR3(-2, -2, -20), D3DXVECTOR3(2, 2, -10)));
}

TEST_F(OcclusionTest, AnOccluderOutsideTheFrustumHidesNothing)
{
    D3DXMATRIX distant;
    D3DXMatrixTranslation(&distant, 5000.0f, 0.0f, 0.0f);
    m_occluder.SetLocalMatrix(distant);
    // The occluder is still only 50 deep in view, well within the far plane, so it is the sides of
    // the frustum that must reject it.
    PlaceCamera(50.0f);
    EXPECT_TRUE(m_culler.GetActiveOccluders().empty());
    EXPECT_FALSE(Hidden(D3DXVECTOR3(-2, -2, -20), D3DXVECTOR3(2, 2, -10)));
}

// An occluder mesh without extent gives zero planes, on whose non-positive side every box lies.
TEST_F(OcclusionTest, AnOccluderWithoutAreaHidesNothing)
{
    Object point("PointOccluder");
    m_root.AddChild(&point);
    m_culler.AddBoxOccluder(&point, D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(1, 1, 0));
    PlaceCamera(50.0f);
    // The point lies in view, so the count of one shows it was left out for its lack of area.
    EXPECT_EQ(1u, m_culler.GetActiveOccluders().size());
    // The box is far outside the large occluder's shadow, so only planes built from the point
    // could hide it.
    EXPECT_FALSE(Hidden(D3DXVECTOR3(100, 100, -20), D3DXVECTOR3(102, 102, -10)));
    // The point is a local that dies before m_root, so it must leave the child list here.
    m_root.RemoveChild(&point);
}

namespace
{
// A plain Object that reports the geometry kind, so RemoveObject can be tried with that kind
// without building a mesh.
struct TTestGeometry : Object
{
    TTestGeometry() : Object("Hull") {}
    int GetTypeId() override { return KindGeometry; }
};
}

TEST(OctreeManagerTest, AnEmptyManagerCullsNothing)
{
    COctreeManager manager(nullptr);
    EXPECT_TRUE(manager.IsEnabled());
    EXPECT_TRUE(manager.GetStaticObjects().empty());
    EXPECT_TRUE(manager.GetExcludedObjects().empty());
    ASSERT_NE(nullptr, manager.GetRoot());
    EXPECT_TRUE(manager.GetRoot()->GetChildren().empty());
    EXPECT_TRUE(manager.GetRoot()->IsVisible());
    EXPECT_FALSE(manager.GetRoot()->IsFullyInside());

    // Zero frustum planes, as before the first camera: still nothing culled.
    for (D3DXPLANE& plane : g_frustumPlanes)
        plane = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
    // Every point is at distance 0 from a zero plane, so a test demanding a positive distance
    // would reject the root.
    manager.Cull();
    EXPECT_EQ(0, manager.CountCulled());
    EXPECT_TRUE(manager.GetRoot()->IsVisible());

    TTestGeometry hull;
    Object node("Group");
    // None of these was ever added: one of geometry kind, one plain node and null must all leave
    // the lists as they were.
    manager.RemoveObject(&hull);
    manager.RemoveObject(&node);
    manager.RemoveObject(nullptr);
    EXPECT_TRUE(manager.GetStaticObjects().empty());
}
