#include "SpotDisappearModifier.h"

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/LifetimeToken.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"

#include <d3dx9math.h>

#include <algorithm>
#include <cmath>

namespace
{
Camera* g_pSpotDisappearCamera = nullptr;
// A camera deleted between two frames (a test's second application object, a scene reload)
// must not be read by the next hierarchy update, which runs before the pass sets the camera.
CLifetimeToken::TWatch g_spotDisappearCameraWatch;
} // namespace

void SetSpotDisappearCamera(Camera* pCamera)
{
    g_pSpotDisappearCamera = pCamera;
    g_spotDisappearCameraWatch = pCamera ? pCamera->GetLifetimeToken().Watch() : CLifetimeToken::TWatch();
}

Camera* GetSpotDisappearCamera()
{
    if (g_pSpotDisappearCamera && !CLifetimeToken::IsAlive(g_spotDisappearCameraWatch))
        g_pSpotDisappearCamera = nullptr;
    return g_pSpotDisappearCamera;
}

int CSpotDisappearModifier::AlphaForAngle(float fAngle, float fMaxAngle, float fMinAngle)
{
    if (fAngle >= fMaxAngle)
        return 255;
    // Equal or swapped limits end here: the angle is below the maximum, so not above the minimum.
    if (fAngle <= fMinAngle)
        return 0;
    const float fShare = (fAngle - fMinAngle) / (fMaxAngle - fMinAngle);
    // Not-a-number limits from a tuning file would make the share undefined to convert.
    if (!(fShare >= 0.0f))
        return 0;
    return std::min(255, int(fShare * 255.0f));
}

void CSpotDisappearModifier::Apply(Object* pObject)
{
    Camera* pCamera = GetSpotDisappearCamera();
    if (!pObject || !pCamera || pObject->GetTypeId() != Object::KindGeometry)
        return;
    GeomObject* pGeom = static_cast<GeomObject*>(pObject);
    Material* pMaterial = pGeom->GetMeshCount() > 0 ? pGeom->GetMesh(0)->GetMaterial() : nullptr;
    DiffuseMap* pMap =
        pMaterial ? dynamic_cast<DiffuseMap*>(pMaterial->GetEffect().GetMap(MaterialEffect::SlotDiffuseAlpha)) : nullptr;
    if (!pMap)
        return;
    const D3DXMATRIX& world = *pObject->GetWorldMatrix();
    const D3DXVECTOR3 lamp(world._41, world._42, world._43);
    D3DXVECTOR3 sight = *pCamera->GetPosition() - lamp;
    D3DXMATRIX inverse;
    // A camera at the lamp or a flattened lamp has no angle: the billboard keeps its alpha.
    if (D3DXVec3LengthSq(&sight) <= 0.0f || !D3DXMatrixInverse(&inverse, nullptr, &world))
        return;
    D3DXVECTOR3 axis(inverse._13, inverse._23, inverse._33);
    if (D3DXVec3LengthSq(&axis) <= 0.0f)
        return;
    D3DXVec3Normalize(&axis, &axis);
    D3DXVec3Normalize(&sight, &sight);
    // Unit vectors still give a product a little above 1, where acos has no answer.
    const float d = std::max(-1.0f, std::min(1.0f, D3DXVec3Dot(&axis, &sight)));
    const float a1 = std::fabs(std::acos(d));
    const float a2 = std::fabs(std::acos(-d));
    pMap->SetAlpha(BYTE(AlphaForAngle(std::min(a1, a2), m_fMaxAngle, m_fMinAngle)));
}
