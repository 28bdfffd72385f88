/*
 * Checks cameras, lights and light sets by comparing the numbers they expose, or hand to a
 * recording device, with values worked out by hand. Cameras and lights are built by name or from
 * small pack messages, hung under a root object, moved through their local matrix, and read back
 * after a hierarchy or view update. The device manager and the frame clock are shared by the whole
 * process, so a test that installs a device takes it out again, and timed tests step the clock by
 * a fixed amount instead of waiting.
 */
#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/Light.h"
#include "Engine/LightSet.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/SceneGraphTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
ScenePack::Camera CameraMessage(const D3DXMATRIX& projection)
{
    ScenePack::Camera message;
    *message.mutable_object() = MakeNode("Camera01", {0}, 0);
    FillMatrix(message.mutable_projectionmatrix(), projection);
    return message;
}

// Each type gets the same full set of values. That lets a test see which of them a type drops: the
// range of 40 for a directional light, the falloff of 1.5 for a point light.
ScenePack::Light LightMessage(const std::string& strName, ScenePack::Light::Type type)
{
    ScenePack::Light message;
    *message.mutable_object() = MakeNode(strName, {0}, 0);
    message.set_type(type);
    for (ScenePack::Color* pColour : {message.mutable_diffuse(), message.mutable_specular(), message.mutable_ambient()})
    {
        pColour->set_r(0.5f);
        pColour->set_g(0.25f);
        pColour->set_b(2.0f);
        pColour->set_a(1.0f);
    }
    message.set_range(40.0f);
    message.set_falloff(1.5f);
    message.set_theta(0.25f);
    message.set_phi(0.75f);
    message.set_attenconst(1.0f);
    message.set_attenlinear(0.1f);
    message.set_attenquad(0.01f);
    message.add_excludedobject("Hull");
    return message;
}

// Puts a recording device behind the shared manager for each test and owns the lights that the set
// under test refers to.
class LightSetTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override
    {
        // The manager outlives the fixture, so it must let go of the set and the device before
        // those members are destroyed.
        m_pManager->SetActiveLights(nullptr);
        m_pManager->SetDevice(nullptr);
    }

    // Lights named "L0", "L1", ... placed at x = 0, 1, ..., the listed ones enabled.
    void MakeLights(int iCount, const std::vector<bool>& enabled)
    {
        for (int i = 0; i < iCount; ++i)
        {
            m_lights.emplace_back(new Light(LightMessage("L" + std::to_string(i), ScenePack::Light::POINT)));
            Light* pLight = m_lights.back().get();
            m_root.AddChild(pLight);
            // A disabled light does not take a new world matrix, so each light is enabled while
            // the hierarchy update carries its position in. The unwanted ones are switched off
            // only after that; disabling them first would leave them without their x.
            pLight->Enable();
            pLight->SetLocalPosition(float(i), 0.0f, 0.0f);
            m_set.Add(pLight, false);
        }
        m_root.UpdateHierarchy();
        // The vector is indexed without a check, so it needs at least iCount entries.
        for (int i = 0; i < iCount; ++i)
            if (!enabled[size_t(i)])
                m_lights[size_t(i)]->Disable();
    }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    // Members are destroyed in reverse order: first the set, then the lights it points to, then
    // the root they hang from.
    Object m_root{"SceneRoot"};
    std::vector<std::unique_ptr<Light>> m_lights;
    LightSet m_set;
};
}

TEST(CameraTest, ParametersComeFromThePackProjection)
{
    // Built from near 10 and far 10000: _33 = 10000 / 9990 = 1.001001 and _43 = -10 x 1.001001.
    // The aspect ratio is _22 / _11 = 1.7320508 / 1.2990381 = 1.3333, and the field of view 2
    // atan(1 / 1.7320508) = 60 degrees. Far hangs on the small difference _33 - 1, hence its wide
    // tolerance.
    D3DXMATRIX perspective(1.2990381f, 0, 0, 0, 0, 1.7320508f, 0, 0, 0, 0, 1.001001f, 1, 0, 0, -10.01001f, 0);
    Camera camera(CameraMessage(perspective));
    EXPECT_EQ(2, camera.GetTypeId());
    EXPECT_FLOAT_EQ(1.3333334f, camera.GetAspectRatio());
    EXPECT_NEAR(3.1415927f / 3.0f, camera.GetFieldOfView(), 1e-6f);
    EXPECT_NEAR(10.0f, camera.GetNearPlane(), 1e-3f);
    EXPECT_NEAR(10000.0f, camera.GetFarPlane(), 1.0f);
    EXPECT_FALSE(camera.IsOrthographic());

    // Here _34 is 0 and _44 is 1, the reverse of the perspective matrix. The sizes are 2 / 0.002 =
    // 1000 and 2 / 0.004 = 500. The depth range is 1 / 0.001 = 1000 and near is 0.01 x 1000 = 10,
    // so far is 1010.
    D3DXMATRIX ortho(0.002f, 0, 0, 0, 0, 0.004f, 0, 0, 0, 0, 0.001f, 0, 0, 0, -0.01f, 1);
    Camera flat(CameraMessage(ortho));
    EXPECT_TRUE(flat.IsOrthographic());
    EXPECT_FLOAT_EQ(1000.0f, flat.GetOrthoWidth());
    EXPECT_FLOAT_EQ(500.0f, flat.GetOrthoHeight());
    EXPECT_NEAR(10.0f, flat.GetNearPlane(), 1e-4f);
    EXPECT_NEAR(1010.0f, flat.GetFarPlane(), 1e-2f);
}

TEST(CameraTest, ApplyPublishesViewProjectionAndPlanes)
{
    CRecordingDevice device;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(&device);
    Object root("SceneRoot");
    Camera camera("Eye");
    root.AddChild(&camera);
    camera.SetPosition(D3DXVECTOR3(0.0f, 0.0f, 100.0f));
    // Carries the new position into the world matrix before Apply derives the view and the planes
    // from it.
    root.UpdateHierarchy();
    camera.Apply(&device);
    EXPECT_EQ(&camera, Camera::GetCurrentCamera());
    // A byte comparison: the manager must hold exactly the camera's matrix, not one computed again
    // with other rounding.
    EXPECT_EQ(0, std::memcmp(camera.GetViewMatrix(), pManager->GetTransform(D3DTS_VIEW), sizeof(D3DXMATRIX)));
    EXPECT_EQ(0, std::memcmp(camera.GetProjectionMatrix(), pManager->GetTransform(D3DTS_PROJECTION),
                             sizeof(D3DXMATRIX)));
    // The camera looks down its negative Z: the origin lies inside all six planes, a point above
    // the camera outside the near one.
    for (int i = 0; i < Camera::PlaneCount; ++i)
        EXPECT_GT(g_frustumPlanes[i].d, 0.0f) << "plane " << i;
    // At the origin a plane equation comes down to d, which is why the loop looks at d alone. The
    // point (0, 0, 200) lies 100 units behind the eye at z = 100, so the near plane's value has to
    // turn negative there.
    const D3DXPLANE& nearPlane = g_frustumPlanes[4];
    EXPECT_LT(nearPlane.c * 200.0f + nearPlane.d, 0.0f);
    // The device is a local of this test and the manager is not.
    pManager->SetDevice(nullptr);
}

namespace
{
// Advances the fixed-step frame clock by whole seconds in steps of a quarter second.
void AdvanceClock(float fSeconds)
{
    // Each Update then counts as a quarter second: one second runs t = 0, 0.25, 0.5 and 0.75, four
    // updates. The margin of 0.001 keeps a sum that falls just short of fSeconds from adding
    // another step.
    GetGlobalTimer()->SetSpeed(0.25f);
    for (float t = 0.0f; t < fSeconds - 0.001f; t += 0.25f)
        GetGlobalTimer()->Update();
}

// Uses the view matrix as it stands, so the tests call UpdateView before it.
D3DXVECTOR3 InView(Camera& camera, const D3DXVECTOR3& point)
{
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &point, camera.GetViewMatrix());
    return out;
}
}

TEST(CameraTest, FieldOfViewChangesFollowTheCosineEase)
{
    Camera camera("Eye");
    // A duration of 0 sets the angle at once, which gives the timed change below a known start.
    camera.SetFieldOfView(0.5f, 0.0f);
    EXPECT_EQ(0.5f, camera.GetFieldOfView());
    // From 0.5 to 1.5 in two seconds: after one second the ease is at its half, 0.5 + 0.5 x 1.0 =
    // 1.0. At the end the angle has to equal 1.5 exactly, with no rounding left over from the
    // ease.
    camera.SetFieldOfView(1.5f, 2.0f);
    AdvanceClock(1.0f);
    camera.UpdateView();
    EXPECT_NEAR(1.0f, camera.GetFieldOfView(), 1e-5f);
    AdvanceClock(1.0f);
    camera.UpdateView();
    EXPECT_EQ(1.5f, camera.GetFieldOfView());
    const D3DXMATRIX before = *camera.GetProjectionMatrix();
    camera.SetAspectRatio(4.0f / 3.0f);
    // At 4:3 the switch changes nothing, so the matrix taken before still serves as the reference.
    // Going to 16:9 with the width held scales the tangent of half the vertical angle by (4/3) /
    // (16/9) = 0.75.
    camera.SetKeepHorizontalFieldOfView(true);
    EXPECT_NEAR(before._22, camera.GetProjectionMatrix()->_22, 1e-5f);
    camera.SetAspectRatio(16.0f / 9.0f);
    // A smaller vertical field: a larger _22.
    EXPECT_GT(camera.GetProjectionMatrix()->_22, before._22 + 0.1f);
}

TEST(CameraTest, TargetSwapAndHeightLockShapeTheView)
{
    Object root("SceneRoot"), buoy("Buoy");
    Camera camera("Eye");
    root.AddChild(&camera);
    root.AddChild(&buoy);
    D3DXMATRIX turned;
    D3DXMatrixRotationX(&turned, 1.0f);
    turned._41 = 20.0f;
    turned._43 = 5.0f;
    camera.SetLocalMatrix(turned);
    buoy.SetLocalPosition(-7.0f, 30.0f, 2.0f);
    root.UpdateHierarchy();
    // A target overrides the camera's own rotation: the buoy must land on the view axis, in front
    // of the eye.
    camera.SetTargetObject(&buoy);
    camera.UpdateView();
    const D3DXVECTOR3 target = InView(camera, *buoy.GetPosition());
    EXPECT_NEAR(0.0f, target.x, 1e-3f);
    EXPECT_NEAR(0.0f, target.y, 1e-3f);
    EXPECT_GT(target.z, 0.0f);
    camera.ClearTarget();
    camera.UpdateView();
    // With the target gone the own rotation counts again. It is about X only, so the buoy stays 20
    // - (-7) = 27 units off to the side.
    EXPECT_GT(std::fabs(InView(camera, *buoy.GetPosition()).x), 1.0f);

    // With the swap on, (1, 2, 3) is stored as (1, 3, 2) in the local matrix, and GetPosition
    // swaps it back for the caller.
    camera.SetSwapYZ(true);
    camera.SetPosition(D3DXVECTOR3(1.0f, 2.0f, 3.0f));
    root.UpdateHierarchy();
    EXPECT_EQ(3.0f, camera.GetLocalMatrix()->_42);
    EXPECT_EQ(2.0f, camera.GetLocalMatrix()->_43);
    EXPECT_EQ(D3DXVECTOR3(1.0f, 2.0f, 3.0f), *camera.GetPosition());
    camera.SetSwapYZ(false);

    // The first view update captures the current height, z = 2. Later updates put it back into the
    // world matrix, although the hierarchy update has just brought in 50.
    camera.EnableHeightLock();
    camera.UpdateView();
    camera.SetLocalPosition(1.0f, 3.0f, 50.0f);
    root.UpdateHierarchy();
    camera.UpdateView();
    EXPECT_EQ(2.0f, camera.GetWorldMatrix()->_43);
    // A forgotten height is taken again at the next view update and held from then on.
    camera.ForgetCapturedHeight();
    // The world matrix still holds the locked 2. This update brings the local 50 back into it;
    // without that the old height would be captured again.
    root.UpdateHierarchy();
    camera.UpdateView();
    EXPECT_EQ(50.0f, camera.GetWorldMatrix()->_43);
    camera.SetLocalPosition(1.0f, 3.0f, 70.0f);
    root.UpdateHierarchy();
    camera.UpdateView();
    EXPECT_EQ(50.0f, camera.GetWorldMatrix()->_43);
}

TEST(CameraTest, EulerAnglesAtThePoles)
{
    Camera camera("Eye");
    // z starts at 1 so that the 0 expected at a pole proves it was written.
    float x = 0.0f, y = 0.0f, z = 1.0f;
    D3DXMATRIX m;
    D3DXMatrixRotationY(&m, 3.1415927f / 2.0f);
    // Set to exactly -1, since the sine of a rounded quarter turn need not hit the pole. There
    // GetEulerAngles returns false, gives y the sign of _13 and sets z to 0.
    m._13 = -1.0f;
    camera.SetLocalMatrix(m);
    camera.Update(nullptr);
    EXPECT_FALSE(camera.GetEulerAngles(&x, &y, &z));
    EXPECT_FLOAT_EQ(-3.1415927f / 2.0f, y);
    EXPECT_EQ(0.0f, z);
    m._13 = 1.0f;
    camera.SetLocalMatrix(m);
    camera.Update(nullptr);
    EXPECT_FALSE(camera.GetEulerAngles(&x, &y, &z));
    EXPECT_FLOAT_EQ(3.1415927f / 2.0f, y);
    D3DXMatrixRotationZ(&m, 0.3f);
    camera.SetLocalMatrix(m);
    camera.Update(nullptr);
    EXPECT_TRUE(camera.GetEulerAngles(&x, &y, &z));
    // The angle comes back with the opposite sign to the one given to D3DXMatrixRotationZ.
    EXPECT_NEAR(-0.3f, z, 1e-5f);
}

TEST(LightTest, PackLightsTakeTheirTypesValues)
{
    Light spot(LightMessage("Spot", ScenePack::Light::SPOT));
    EXPECT_EQ(1, spot.GetTypeId());
    EXPECT_FALSE(spot.IsEnabled());
    EXPECT_EQ(D3DLIGHT_SPOT, spot.GetD3DLight()->Type);
    EXPECT_EQ(1.5f, spot.GetD3DLight()->Falloff);
    EXPECT_EQ(0.25f, spot.GetD3DLight()->Theta);
    EXPECT_EQ(0.75f, spot.GetD3DLight()->Phi);
    EXPECT_EQ(40.0f, spot.GetRange());
    // A component above 1 passes through without being clamped.
    EXPECT_EQ(2.0f, spot.GetD3DLight()->Diffuse.b);
    EXPECT_TRUE(spot.IsObjectExcluded("Hull"));
    // Names of excluded objects are compared with case.
    EXPECT_FALSE(spot.IsObjectExcluded("hull"));
    Light sun(LightMessage("Sun", ScenePack::Light::DIRECTIONAL));
    EXPECT_EQ(D3DLIGHT_DIRECTIONAL, sun.GetD3DLight()->Type);
    // Neither the light nor its D3D structure keeps the 40 from the message.
    EXPECT_EQ(0.0f, sun.GetRange());
    EXPECT_EQ(0.0f, sun.GetD3DLight()->Range);
    Light point(LightMessage("Point", ScenePack::Light::POINT));
    EXPECT_EQ(D3DLIGHT_POINT, point.GetD3DLight()->Type);
    EXPECT_EQ(0.0f, point.GetD3DLight()->Falloff);
    EXPECT_EQ(0.1f, point.GetD3DLight()->Attenuation1);
}

TEST(LightTest, DisabledLightKeepsItsWorldWhileChildrenFollowIt)
{
    Object root("SceneRoot"), child("Child");
    Light light(LightMessage("Lamp", ScenePack::Light::SPOT));
    root.AddChild(&light);
    light.AddChild(&child);
    light.Enable();
    D3DXMATRIX m;
    // Half a turn about X makes the direction +Z, so an unturned light shines along its own
    // negative Z.
    D3DXMatrixRotationX(&m, 3.1415927f);
    m._41 = 5.0f;
    light.SetLocalMatrix(m);
    root.UpdateHierarchy();
    EXPECT_EQ(5.0f, light.GetD3DLight()->Position.x);
    EXPECT_NEAR(1.0f, light.GetDirection().z, 1e-6f);
    light.Disable();
    light.SetLocalPosition(9.0f, 0.0f, 0.0f);
    child.SetLocalPosition(0.0f, 1.0f, 0.0f);
    root.UpdateHierarchy();
    EXPECT_EQ(5.0f, light.GetWorldMatrix()->_41);
    EXPECT_EQ(5.0f, light.GetD3DLight()->Position.x);
    // The child is placed by the world matrix that its disabled parent still holds, x = 5, and not
    // by the parent's new local x of 9.
    EXPECT_EQ(5.0f, child.GetWorldMatrix()->_41);
}

TEST_F(LightSetTest, EnabledLightsAreNumberedAndPutOnTheDevice)
{
    MakeLights(3, {true, false, true});
    // Numbers run over the enabled lights only: L0 gets 0, L2 gets 1, and the disabled L1 gets -1.
    EXPECT_EQ(2, m_set.UpdateIndices());
    EXPECT_EQ(0, m_lights[0]->GetDeviceIndex());
    EXPECT_EQ(-1, m_lights[1]->GetDeviceIndex());
    EXPECT_EQ(1, m_lights[2]->GetDeviceIndex());
    // A stray device light that is not part of the set; Apply has to switch it off.
    m_pManager->LightEnable(5, TRUE);
    m_set.Apply();
    EXPECT_EQ(&m_set, m_pManager->GetActiveLights());
    const CDeviceManager::TLightSlot* pSlots = m_pManager->GetLightSlots();
    EXPECT_TRUE(pSlots[0].enabled);
    EXPECT_EQ(0.0f, pSlots[0].light.Position.x);
    EXPECT_TRUE(pSlots[1].enabled);
    // Slot 1 carries L2, so its x is 2: slots follow the device number and not the place in the
    // set.
    EXPECT_EQ(2.0f, pSlots[1].light.Position.x);
    for (int i = 2; i < 8; ++i)
        EXPECT_FALSE(pSlots[i].enabled) << "device light " << i;
    EXPECT_EQ(2, m_set.GetAppliedLightCount());
    EXPECT_EQ(m_lights[2].get(), m_set.GetAppliedLight(1));
    // An unchanged set still switches its lights off and on again every frame.
    m_device.ClearCounts();
    m_set.Apply();
    // Two lights switched off and two on make four calls, with one SetLight for each light. The
    // counts were cleared first because the first Apply also had light 5 to deal with.
    EXPECT_EQ(4u, m_device.m_uLightEnables);
    EXPECT_EQ(2u, m_device.m_uLightSets);
    // Geometry switches a light through its number; a disabled light is left alone.
    m_device.ClearCounts();
    m_lights[2]->SetDeviceLightEnabled(false);
    m_lights[1]->SetDeviceLightEnabled(false);
    EXPECT_EQ(1u, m_device.m_uLightEnables);
    EXPECT_FALSE(pSlots[1].enabled);
}

TEST_F(LightSetTest, OnlyTheFirstEightOfTenReachTheDevice)
{
    MakeLights(10, std::vector<bool>(10, true));
    EXPECT_EQ(10, m_set.UpdateIndices());
    m_set.Apply();
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(i, m_lights[size_t(i)]->GetDeviceIndex());
        EXPECT_EQ(float(i), m_pManager->GetLightSlots()[i].light.Position.x);
    }
    // Numbering does not stop at eight. Numbers 8 and 9 exist, but Apply passes them by, and
    // switching such a light must not call the device.
    EXPECT_EQ(8, m_lights[8]->GetDeviceIndex());
    EXPECT_EQ(9, m_lights[9]->GetDeviceIndex());
    EXPECT_EQ(8, m_set.GetAppliedLightCount());
    EXPECT_EQ(8, m_pManager->GetEnabledLightCount());
    m_device.ClearCounts();
    m_lights[9]->SetDeviceLightEnabled(false);
    EXPECT_EQ(0u, m_device.m_uLightEnables);
    // The index just past the last light gives null.
    EXPECT_EQ(nullptr, m_set.GetLight(10));
}

TEST_F(LightSetTest, DestroyedActiveSetLeavesTheDevice)
{
    std::unique_ptr<LightSet> pShared(new LightSet);
    pShared->Apply();
    EXPECT_EQ(pShared.get(), m_pManager->GetActiveLights());
    // Another set becomes the active one, so destroying pShared must leave the manager's pointer
    // alone. In the second round pShared is still active when it dies, and the pointer has to
    // become null.
    m_set.Apply();
    pShared.reset();
    EXPECT_EQ(&m_set, m_pManager->GetActiveLights());
    pShared.reset(new LightSet);
    pShared->Apply();
    pShared.reset();
    EXPECT_EQ(nullptr, m_pManager->GetActiveLights());
}
