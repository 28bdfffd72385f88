/*
 * Implements the node of the scene hierarchy: its links, matrices, modifiers, billboard turning
 * and debug drawing. UpdateHierarchy expects the node's own world matrix to be ready; it lets the
 * modifiers change that matrix, then updates each child against it and descends. Static nodes keep
 * their world matrix until MakeDynamic clears the flag on them and their descendants. Billboards
 * turn towards one camera shared by all nodes. Links are plain pointers, kept in step by AddChild,
 * Detach and the destructor, and deleting a node leaves its children alive without a parent.
 */
#include "Engine/Object.h"

#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/DeviceManager.h"
#include "Engine/FastSqrt.h"
#include "Engine/GeometryHelpers.h"
#include "Engine/Log.h"
#include "Engine/ObjectInfoOverlay.h"
#include "Engine/ObjectModifier.h"
#include "Scene/ScenePackConversion.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace
{
// While this is null, billboards keep the world matrix that Update gave them.
Camera* s_pBillboardCamera = nullptr;
// GetMetadata returns a reference, so nodes without metadata need a null value that outlives the
// call.
const nlohmann::json s_nullMetadata;

// The result refers into the matrix itself, so the pointers from GetPosition and GetLocalPosition
// follow later changes of the node.
const D3DXVECTOR3& Row(const D3DXMATRIX& m, int iRow)
{
    return *reinterpret_cast<const D3DXVECTOR3*>(&m.m[iRow][0]);
}

// A zero vector stays zero (a camera straight above an axis billboard), where D3DX would divide
// by zero.
D3DXVECTOR3 Normalised(const D3DXVECTOR3& v)
{
    const float length = D3DXVec3Length(&v);
    return length > 0.0f ? v / length : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &a, &b);
    return c;
}

D3DXMATRIX RotationFromRows(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c)
{
    return D3DXMATRIX(a.x, a.y, a.z, 0.0f, b.x, b.y, b.z, 0.0f, c.x, c.y, c.z, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}
}

// Treats the matrix as rotation * scale * translation with row vectors, which makes each scale
// factor the length of a column, not of a row. The factors are never negative, so a mirrored
// matrix keeps its mirroring in the rotation part. A zero column gives scale 0 and a zero column
// in the rotation.
void DecomposeMatrix(const D3DXMATRIX& m, D3DXMATRIX* pTranslation, D3DXMATRIX* pScale, D3DXMATRIX* pRotation)
{
    D3DXMatrixTranslation(pTranslation, m._41, m._42, m._43);
    D3DXMatrixIdentity(pRotation);
    float scale[3];
    for (int column = 0; column < 3; ++column)
    {
        const D3DXVECTOR3 axis(m.m[0][column], m.m[1][column], m.m[2][column]);
        scale[column] = D3DXVec3Length(&axis);
        const D3DXVECTOR3 unit = Normalised(axis);
        pRotation->m[0][column] = unit.x;
        pRotation->m[1][column] = unit.y;
        pRotation->m[2][column] = unit.z;
    }
    D3DXMatrixScaling(pScale, scale[0], scale[1], scale[2]);
}

// Blends element by element, with a at t = 0 and b at t = 1. Rotations are not kept rigid on the
// way: halfway between two poses a quarter turn apart, the turning axes shrink to about 0.71 of
// their length. pOut may be one of the inputs, since each element is read before it is written.
void MatrixLerp(const D3DXMATRIX& a, const D3DXMATRIX& b, float t, D3DXMATRIX* pOut)
{
    const float* pA = a;
    const float* pB = b;
    float* pResult = *pOut;
    for (int i = 0; i < 16; ++i)
        pResult[i] = pA[i] * (1.0f - t) + pB[i] * t;
}

void LogMatrix(CLog& log, const D3DXMATRIX& m)
{
    for (int row = 0; row < 4; ++row)
        log.Printf("%f %f %f %f\n", m.m[row][0], m.m[row][1], m.m[row][2], m.m[row][3]);
}

// The slot table starts with one entry for key 0, because EvaluateKeys takes the table's size
// minus one as its last index.
Object::Object(const std::string& strName)
    : m_strName(strName), m_pKeyMatrices(std::make_shared<TKeyMatrices>()),
      m_pKeyTimes(std::make_shared<TKeyTimes>()), m_frameSlots(1, 0u)
{
    D3DXMatrixIdentity(&m_localMatrix);
    D3DXMatrixIdentity(&m_worldMatrix);
    D3DXMatrixIdentity(&m_blendStartMatrix);
}

Object::Object(const ScenePack::ObjectProperties& properties) : Object(properties.name())
{
    m_strParentName = properties.parentname();
    // This has no effect until m_bBillboard is set. For the names matched below, the camera-up
    // flag takes precedence over it in TurnBillboard.
    m_bAxisBillboard = true;
    if (m_strName.compare(0, 3, "bb3") == 0)
    {
        m_bBillboard = true;
        m_bCameraUpBillboard = true;
    }
    m_iAnimTimeStart = properties.animtimestart();
    m_uAnimTimeEnd = static_cast<unsigned>(properties.animtimeend());
    ConvertMatrixFrames(properties);
    if (!properties.has_metadata())
        return;
    // Bad metadata costs the node only its metadata: the pointer stays null and the rest of the
    // node is kept.
    try
    {
        m_pMetadata = std::make_shared<const nlohmann::json>(
            nlohmann::json::parse(properties.metadata(), nullptr, true, false));
    }
    catch (const nlohmann::json::exception& error)
    {
        g_log.Printf("Object %s: metadata is not JSON, ignored (%s)\n", m_strName.c_str(), error.what());
    }
}

// The copy shares the key matrices and times with its source until MakeKeyFramesUnique is called;
// the slot table and the clock are its own. It joins the source's parent, but gets neither the
// source's children nor its modifiers.
Object::Object(const Object& source, const std::string& strName) : Object(strName)
{
    *this = source;
    m_strName = strName;
    // The assignment also copied the child list. Left in place, it would make this node update the
    // source's children and clear their parent pointers when it is deleted. The parent pointer is
    // reset as well, so that AddChild sees a node that hangs nowhere yet.
    ForgetCopiedLinks();
    m_pParent = nullptr;
    if (source.m_pParent)
        source.m_pParent->AddChild(this);
    else
        g_log.Printf("Object %s: copy of %s, which has no parent, left unattached\n", strName.c_str(),
                     source.m_strName.c_str());
}

Object& Object::operator=(const Object& source) = default;

void Object::ForgetCopiedLinks()
{
    m_children.clear();
    m_bHasChildren = false;
    m_modifiers.clear();
    m_pendingModifiers.clear();
}

// A node deleted while still hung in a hierarchy leaves it: its parent would otherwise walk a
// freed child on the next update, and its children would keep a freed parent.
Object::~Object()
{
    Detach();
    for (Object* pChild : m_children)
        pChild->m_pParent = nullptr;
}

// Heap nodes are aligned to at least 16 bytes. Each delete has to pass the same alignment as its
// new, so change these four operators together.
void* Object::operator new(std::size_t size)
{
    return ::operator new(size, std::align_val_t(16));
}

void* Object::operator new(std::size_t size, std::align_val_t alignment)
{
    // A stricter request is kept: 32 stays 32, while 8 is raised to 16.
    return ::operator new(size, std::max(alignment, std::align_val_t(16)));
}

void Object::operator delete(void* p)
{
    ::operator delete(p, std::align_val_t(16));
}

void Object::operator delete(void* p, std::align_val_t alignment)
{
    ::operator delete(p, std::max(alignment, std::align_val_t(16)));
}

// Leaving the old parent first keeps a node in one child list at a time. Adding a child again to
// the same parent moves it to the end instead of listing it twice. The child's world matrix
// follows its new parent at the next Update, unless the child is static.
void Object::AddChild(Object* pChild)
{
    if (Object* pOldParent = pChild->m_pParent)
        pOldParent->RemoveChild(pChild);
    m_bHasChildren = true;
    pChild->m_pParent = this;
    pChild->m_strParentName = m_strName;
    m_children.push_back(pChild);
}

// Only the list and its flag change here. The child's parent pointer is left to the caller, as
// Detach and AddChild do, so use Detach to take a node out of the tree.
void Object::RemoveChild(Object* pChild)
{
    auto it = std::find(m_children.begin(), m_children.end(), pChild);
    if (it != m_children.end())
        m_children.erase(it);
    m_bHasChildren = !m_children.empty();
}

void Object::Detach()
{
    if (m_pParent)
        m_pParent->RemoveChild(this);
    m_pParent = nullptr;
}

Object* Object::GetChild(int iIndex) const
{
    return iIndex >= 0 && iIndex < GetChildCount() ? m_children[iIndex] : nullptr;
}

bool Object::HasChild(const Object* pNode) const
{
    return std::find(m_children.begin(), m_children.end(), pNode) != m_children.end();
}

// Visits the direct children before any of their subtrees, and not this node. The function must
// not add or remove children, which would invalidate the iterators of these loops.
void Object::ForEachDescendant(const std::function<void(Object*)>& function)
{
    for (Object* pChild : m_children)
        function(pChild);
    for (Object* pChild : m_children)
        pChild->ForEachDescendant(function);
}

void Object::DumpHierarchy(const std::string& strIndent)
{
    g_log.Printf("%s%s\n", strIndent.c_str(), m_strName.c_str());
    for (Object* pChild : m_children)
        pChild->DumpHierarchy(strIndent + "\t");
}

const D3DXVECTOR3* Object::GetPosition()
{
    return &Row(m_worldMatrix, 3);
}

const D3DXVECTOR3* Object::GetLocalPosition()
{
    return &Row(m_localMatrix, 3);
}

// Goes through the whole subtree, because a static child would ignore the new world matrix of its
// parent.
void Object::MakeDynamic()
{
    m_bStatic = false;
    for (Object* pChild : m_children)
        pChild->MakeDynamic();
}

bool Object::SetDebugAxesVisible(bool bVisible)
{
    m_bDebugAxes = bVisible;
    return true;
}

void Object::SetLocalMatrix(const D3DXMATRIX& matrix)
{
    // While an animation plays, the next Update in which its clock has moved overwrites this
    // matrix.
    m_localMatrix = matrix;
    if (m_bStatic)
        MakeDynamic();
}

void Object::SetLocalPosition(float x, float y, float z)
{
    m_localMatrix._41 = x;
    m_localMatrix._42 = y;
    m_localMatrix._43 = z;
    // Like SetLocalMatrix: a static geometry node must leave the octree, whose box would cull it,
    // and its children must move with it.
    if (m_bStatic)
        MakeDynamic();
}

float Object::GetDistanceTo(const D3DXVECTOR3& point)
{
    const D3DXVECTOR3 offset = Row(m_worldMatrix, 3) - point;
    return FastSqrt(D3DXVec3Dot(&offset, &offset));
}

float Object::GetLocalDistanceTo(const D3DXVECTOR3& point)
{
    const D3DXVECTOR3 offset = Row(m_localMatrix, 3) - point;
    return FastSqrt(D3DXVec3Dot(&offset, &offset));
}

void Object::SetBillboardCamera(Camera* pCamera)
{
    s_pBillboardCamera = pCamera;
}

Camera* Object::GetBillboardCamera()
{
    return s_pBillboardCamera;
}

// Takes the modifier out of the list without deleting it, and does not search the pending ones.
// When called from an Apply, the later modifiers move down one index, so the update loop can pass
// over one of them in that round.
void Object::RemoveModifier(ObjectModifier* pModifier)
{
    auto it = std::find(m_modifiers.begin(), m_modifiers.end(), pModifier);
    if (it != m_modifiers.end())
        m_modifiers.erase(it);
}

ObjectModifier* Object::GetModifier(int iIndex) const
{
    return iIndex >= 0 && iIndex < GetModifierCount() ? m_modifiers[iIndex] : nullptr;
}

ObjectModifier* Object::FindModifier(const std::string& strName, int iIndex) const
{
    // The index counts only modifiers of this name, since it is decremented after the name has
    // matched: index 1 gives the second namesake.
    for (ObjectModifier* pModifier : m_modifiers)
        if (pModifier->GetName() == strName && iIndex-- == 0)
            return pModifier;
    return nullptr;
}

const nlohmann::json& Object::GetMetadata() const
{
    return m_pMetadata ? *m_pMetadata : s_nullMetadata;
}

// Modifiers see the world matrix this node's parent walk just finished; indices rather than
// iterators, since an Apply may add deferred modifiers to this very node.
void Object::UpdateHierarchy()
{
    // Drawn before the modifiers run, so the arrows show the matrix without this round's modifier
    // changes.
    if (m_bDebugAxes)
        DrawDebugAxes();
    for (size_t i = 0; i < m_modifiers.size(); ++i)
        m_modifiers[i]->Apply(this);
    // Pending modifiers join after the loop, so their first Apply comes with the next update.
    if (!m_pendingModifiers.empty())
    {
        m_modifiers.insert(m_modifiers.end(), m_pendingModifiers.begin(), m_pendingModifiers.end());
        m_pendingModifiers.clear();
    }
    // The children come after the modifiers because they multiply by this world matrix, and so
    // inherit what the modifiers did to it.
    if (!m_bHasChildren)
        return;
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        Object* pChild = m_children[i];
        pChild->PreUpdate();
        pChild->Update(&m_worldMatrix);
        pChild->UpdateHierarchy();
    }
}

void Object::Update(const D3DXMATRIX* pParentWorld)
{
    if (m_bStatic)
        return;
    // The order matters: animation writes the local matrix, the product below uses it, and a
    // billboard needs the finished world matrix to place the camera relative to the node.
    UpdateAnimation();
    if (pParentWorld)
        D3DXMatrixMultiply(&m_worldMatrix, &m_localMatrix, pParentWorld);
    else
        m_worldMatrix = m_localMatrix;
    if (m_bBillboard && s_pBillboardCamera)
        TurnBillboard(s_pBillboardCamera);
}

void Object::TurnBillboard(Camera* pCamera)
{
    if (m_bCameraUpBillboard)
        TurnCameraUp(pCamera);
    else if (m_bAxisBillboard)
        TurnAboutAxis(pCamera);
    else
        TurnFull(pCamera);
}

// Turns about the node's own Z so that its Y axis points against the camera's up direction
// projected into the node's XY plane.
void Object::TurnCameraUp(Camera* pCamera)
{
    D3DXMATRIX inverse;
    // A matrix without an inverse, such as one with a zero scale, leaves the node unturned.
    if (!D3DXMatrixInverse(&inverse, nullptr, &m_worldMatrix))
        return;
    const D3DXVECTOR3 position = Row(*pCamera->GetWorldMatrix(), 3);
    const D3DXMATRIX& view = *pCamera->GetViewMatrix();
    // The second column of a view matrix is the camera's up direction in world space.
    const D3DXVECTOR3 up(view._12, view._22, view._32);
    const D3DXVECTOR3 above = position + D3DXVec3Length(&position) * up;
    D3DXVECTOR3 localPosition, localAbove;
    // Two points go through the inverse and are then subtracted, which cancels the translation and
    // leaves only the up direction in node space.
    D3DXVec3TransformCoord(&localPosition, &position, &inverse);
    D3DXVec3TransformCoord(&localAbove, &above, &inverse);
    const D3DXVECTOR3 localUp = Normalised(localAbove - localPosition);
    const D3DXVECTOR3 zAxis(0.0f, 0.0f, 1.0f);
    // With a local up of (0, 1, 0), a is (-1, 0, 0) and b is (0, -1, 0): a half turn about Z.
    const D3DXVECTOR3 a = Normalised(D3DXVECTOR3(-localUp.y, localUp.x, 0.0f));
    const D3DXVECTOR3 b = Normalised(Cross(zAxis, a));
    const D3DXMATRIX rotation = RotationFromRows(a, b, zAxis);
    m_worldMatrix = rotation * m_worldMatrix;
}

// Turns about the node's own Z so that its local +Y faces the camera.
void Object::TurnAboutAxis(Camera* pCamera)
{
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &m_worldMatrix))
        return;
    const D3DXMATRIX cameraInNode = *pCamera->GetWorldMatrix() * inverse;
    const D3DXVECTOR3 c = Row(cameraInNode, 3);
    // Dropping z keeps the turn about Z alone, however high the camera is. A camera at (3, 4, z)
    // gives facing (0.6, 0.8, 0) and side (0.8, -0.6, 0).
    const D3DXVECTOR3 facing = Normalised(D3DXVECTOR3(c.x, c.y, 0.0f));
    const D3DXVECTOR3 side = Normalised(D3DXVECTOR3(c.y, -c.x, 0.0f));
    const D3DXMATRIX rotation = RotationFromRows(side, facing, D3DXVECTOR3(0.0f, 0.0f, 1.0f));
    m_worldMatrix = rotation * m_worldMatrix;
}

// Keeps position and per-axis scale; local Y towards the camera, X and Z from its up vector.
void Object::TurnFull(Camera* pCamera)
{
    const D3DXVECTOR3 toCamera = Normalised(Row(*pCamera->GetWorldMatrix(), 3) - Row(m_worldMatrix, 3));
    const D3DXVECTOR3 up = pCamera->GetUpVector();
    const D3DXVECTOR3 side = Normalised(Cross(toCamera, up));
    // Crossing again makes top perpendicular to the view line even when the camera's up vector is
    // not.
    const D3DXVECTOR3 top = Normalised(Cross(side, toCamera));
    D3DXMATRIX translation, scale, rotation;
    // Only the scale and translation are used again; the old rotation is discarded.
    DecomposeMatrix(m_worldMatrix, &translation, &scale, &rotation);
    m_worldMatrix = RotationFromRows(side, toCamera, top) * scale * translation;
}

void Object::DrawDebugAxes()
{
    CDebugInfo* pDebug = CDebugInfo::Instance();
    static const D3DXCOLOR colours[3] = {D3DXCOLOR(1.0f, 0.0f, 0.0f, 1.0f), D3DXCOLOR(0.0f, 1.0f, 0.0f, 1.0f),
                                         D3DXCOLOR(0.0f, 0.0f, 1.0f, 1.0f)};
    const D3DXVECTOR3 position = Row(m_worldMatrix, 3);
    for (int axis = 0; axis < 3; ++axis)
    {
        // Normalising first makes the arrows 10 units long whatever the node's scale.
        const D3DXVECTOR3 tip = position + Normalised(Row(m_worldMatrix, axis)) * 10.0f;
        pDebug->AddArrow(&position, &tip, &colours[axis]);
    }
    IDirect3DDevice9* pDevice = CDeviceManager::GetInstance()->GetDevice();
    if (!pDevice)
        return;
    D3DXVECTOR4 screen;
    ProjectPointToViewport(pDevice, &m_worldMatrix, &screen);
    const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
    // A w of 0 or less belongs to a point that is not in front of the camera, whose projected x
    // and y could still fall inside the viewport.
    if (screen.w > 0.0f && IsPointInViewport(pDevice, &screen))
        pDebug->DrawText(static_cast<unsigned>(screen.x), static_cast<unsigned>(screen.y), m_strName.c_str(), &white);
    else
        DrawNameAtEdge();
}

// The current camera's view direction turned about Z towards the node, 1000 units out,
// projected and held inside the viewport.
void Object::DrawNameAtEdge()
{
    Camera* pCamera = Camera::GetCurrentCamera();
    IDirect3DDevice9* pDevice = CDeviceManager::GetInstance()->GetDevice();
    D3DVIEWPORT9 viewport;
    // An empty viewport would make the fractions at the end divide by zero.
    if (!pCamera || FAILED(DX_CHECK(pDevice->GetViewport(&viewport))) || viewport.Width == 0 || viewport.Height == 0)
        return;
    const D3DXVECTOR3 eye = Row(*pCamera->GetWorldMatrix(), 3);
    const D3DXVECTOR3 view = pCamera->GetViewDirection();
    float viewYaw = 0.0f, nodeYaw = 0.0f;
    DirectionToAngles(view, &viewYaw, nullptr);
    DirectionToAngles(Row(m_worldMatrix, 3) - eye, &nodeYaw, nullptr);
    D3DXMATRIX turn;
    // Only the yaw changes, so the view's own slope is kept: yaws of 0.5 and 1.7 radians give a
    // turn of 1.2.
    D3DXMatrixRotationZ(&turn, nodeYaw - viewYaw);
    D3DXVECTOR3 direction;
    D3DXVec3TransformNormal(&direction, &view, &turn);
    D3DXMATRIX target;
    D3DXMatrixTranslation(&target, eye.x + direction.x * 1000.0f, eye.y + direction.y * 1000.0f,
                          eye.z + direction.z * 1000.0f);
    D3DXVECTOR4 screen;
    ProjectPointToViewport(pDevice, &target, &screen);
    const float left = float(viewport.X), top = float(viewport.Y);
    // These are the last pixels inside: an X of 100 and a width of 800 give 899.
    const float right = left + float(viewport.Width - 1), bottom = top + float(viewport.Height - 1);
    // A point the projection cannot place (w of 0 gives NaN) goes to the top-left corner.
    const float x = screen.x >= left ? std::min(screen.x, right) : left;
    // NaN fails the comparison and so takes the top edge instead of reaching the unsigned
    // conversion below.
    const float y = screen.y >= top ? std::min(screen.y, bottom) : top;
    const D3DXCOLOR colour(1.0f, 0.7f, 0.7f, 1.0f);
    CDebugInfo::Instance()->DrawTextAligned(static_cast<unsigned>(x), static_cast<unsigned>(y),
                                            (x - left) / float(viewport.Width), (y - top) / float(viewport.Height),
                                            m_strName.c_str(), &colour, true);
}
