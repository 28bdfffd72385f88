// Skinning of meshes: the "BoneInfo" stream, the bones found by name and the bone rows uploaded to
// the technique's "BoneMatrices" each pass.
#include "Engine/Mesh.h"

#include "Engine/DXCheck.h"
#include "Engine/DebugInfo.h"
#include "Engine/Effect.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace
{
const char* const s_szBoneInfoName = "BoneInfo";
const char* const s_szBoneVariable = "BoneMatrices";
const DWORD s_dwBoneInfoFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
const UINT s_uBoneInfoStride = 16;
const BYTE s_noBone = 255;
const unsigned s_uRowsPerBone = 3;
const float s_fBoneBoxShare = 0.1f;
} // namespace

D3DXMATRIX BindPoseMatrix(Object* pObject)
{
    D3DXMATRIX pose;
    D3DXMatrixIdentity(&pose);
    for (Object* p = pObject; p; p = p->GetParent())
    {
        // The first frame is one record shared by every node: it is copied before the parent's
        // overwrites it.
        const D3DXMATRIX frame = p->GetFirstMatrixFrame().matrix;
        D3DXMatrixMultiply(&pose, &pose, &frame);
    }
    return pose;
}

void Mesh::SetSkinned(bool bSkinned)
{
    m_bSkinned = bSkinned;
    if (!bSkinned)
        return;
    if (!m_blendData.empty() && !m_pBoneInfoBuffer)
    {
        CreateBoneInfoBuffer();
        m_bBonesPrepared = false;
    }
    m_bVisibilityTest = false;
}

void Mesh::CreateBoneInfoBuffer()
{
    const DWORD dwSize = DWORD(m_blendData.size() * sizeof(TBlendRecord));
    m_pBoneInfoBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(dwSize, s_dwBoneInfoFVF, 0,
                                                                          D3DPOOL_DEFAULT, false, s_szBoneInfoName);
    if (dwSize == 0)
        return;
    TBlendRecord* pRecords = reinterpret_cast<TBlendRecord*>(m_pBoneInfoBuffer->GetData(true));
    const unsigned uBones = GetBoneCount();
    for (size_t i = 0; i < m_blendData.size(); ++i)
    {
        TBlendRecord record = m_blendData[i];
        // An index past the bone rows would read another bone's rows, or none: it counts as no bone.
        for (unsigned k = 0; k < 4; ++k)
        {
            if (record.bones[k] != s_noBone && record.bones[k] < uBones)
                continue;
            record.bones[k] = 0;
            if (k < 3)
                record.weights[k] = 0.0f;
        }
        pRecords[i] = record;
    }
}

void Mesh::PrepareBones()
{
    const unsigned uBones = GetBoneCount();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    m_boneObjects.assign(uBones, nullptr);
    m_bindMatrices.assign(uBones, identity);
    m_boneFound.assign(uBones, false);
    // Indices no bone claims follow the owner, as missing bones do, rather than collapse to zero.
    for (unsigned j = 0; j < uBones; ++j)
        SetBoneFallback(j);
    const D3DXMATRIX ownerPose = BindPoseMatrix(m_pOwner);
    for (const TBone& bone : m_bones)
    {
        if (bone.second >= uBones)
        {
            g_log.Printf("Mesh %s[%u]: bone %s has index %u, not below the bone count %u; it is skipped\n",
                         GetOwnerName().c_str(), m_uMeshIndex, bone.first.c_str(), unsigned(bone.second), uBones);
            continue;
        }
        Object* pObject = m_pScene ? m_pScene->GetObject(bone.first, Object::KindNode) : nullptr;
        D3DXMATRIX inverse;
        D3DXMATRIX bonePose = BindPoseMatrix(pObject);
        if (!pObject || !D3DXMatrixInverse(&inverse, nullptr, &bonePose))
        {
            g_log.Printf("Mesh %s[%u]: bone %s %s; it follows the owner\n", GetOwnerName().c_str(), m_uMeshIndex,
                         bone.first.c_str(), pObject ? "has a bind pose without inverse" : "names no scene object");
            continue;
        }
        m_boneObjects[bone.second] = pObject;
        D3DXMatrixMultiply(&m_bindMatrices[bone.second], &ownerPose, &inverse);
        m_boneFound[bone.second] = true;
    }
    m_bBonesPrepared = true;
}

// With an identity bind matrix the skinning matrix is the owner's world: those vertices stay
// where the unskinned mesh would draw them.
void Mesh::SetBoneFallback(unsigned uIndex)
{
    m_boneObjects[uIndex] = m_pOwner;
    D3DXMatrixIdentity(&m_bindMatrices[uIndex]);
    m_boneFound[uIndex] = false;
}

UINT Mesh::ApplySkinning(IDirect3DDevice9* pDevice, UINT uStream)
{
    if (!m_bBonesPrepared)
        PrepareBones();
    if (!FindBoneVariable())
        return uStream;
    std::shared_ptr<EffectVariable> pVariable = m_pBoneVariable.lock();
    FillBoneRows();
    pVariable->SetVectorArray(m_boneRows.data(), ClipBoneRowCount(*pVariable));
    return BindSkinStream(pDevice, uStream);
}

// Looks "BoneMatrices" up again when the material changed or the variable has gone.
bool Mesh::FindBoneVariable()
{
    if (!m_pMaterial)
        return false;
    if (m_pMaterial == m_pBoneMaterial && !m_pBoneVariable.expired())
        return true;
    if (m_pMaterial->IsDirty())
        m_pMaterial->UpdateEffect();
    Technique* pTechnique = m_pMaterial->GetTechnique();
    if (!pTechnique)
        return false;
    UnbindBoneRows(m_pBoneVariable.lock());
    m_pBoneMaterial = m_pMaterial;
    m_pBoneVariable = pTechnique->GetVariable(s_szBoneVariable);
    return !m_pBoneVariable.expired();
}

// A variable must not keep pointing into rows that are about to go away.
void Mesh::UnbindBoneRows(const std::shared_ptr<EffectVariable>& pVariable) const
{
    if (pVariable && !m_boneRows.empty() && pVariable->GetVectorArray() == m_boneRows.data())
        pVariable->SetVectorArray(nullptr, 0);
}

// Per bone the first three columns of bind x world, each as a row.
void Mesh::FillBoneRows()
{
    m_boneRows.resize(s_uRowsPerBone * m_boneObjects.size());
    D3DXMATRIX identity, m;
    D3DXMatrixIdentity(&identity);
    for (size_t j = 0; j < m_boneObjects.size(); ++j)
    {
        Object* pBone = m_boneObjects[j];
        D3DXMatrixMultiply(&m, &m_bindMatrices[j], pBone ? pBone->GetWorldMatrix() : &identity);
        D3DXVECTOR4* pRows = &m_boneRows[s_uRowsPerBone * j];
        pRows[0] = D3DXVECTOR4(m._11, m._21, m._31, m._41);
        pRows[1] = D3DXVECTOR4(m._12, m._22, m._32, m._42);
        pRows[2] = D3DXVECTOR4(m._13, m._23, m._33, m._43);
    }
}

// The variable would log a count above its capacity every pass: the mesh logs it once.
unsigned Mesh::ClipBoneRowCount(const EffectVariable& variable)
{
    const unsigned uRows = unsigned(m_boneRows.size());
    if (uRows <= variable.GetArrayCapacity())
        return uRows;
    if (!m_bBoneCapacityLogged)
        g_log.Printf("Mesh %s[%u]: \"%s\" holds %u rows, %u bones need %u; the last bones are left out\n",
                     GetOwnerName().c_str(), m_uMeshIndex, s_szBoneVariable, variable.GetArrayCapacity(),
                     unsigned(m_boneObjects.size()), uRows);
    m_bBoneCapacityLogged = true;
    return variable.GetArrayCapacity();
}

UINT Mesh::BindSkinStream(IDirect3DDevice9* pDevice, UINT uStream)
{
    IDirect3DVertexBuffer9* pBuffer = m_pBoneInfoBuffer ? m_pBoneInfoBuffer->GetBuffer() : nullptr;
    if (!pBuffer)
        return uStream;
    DX_CHECK(pDevice->SetStreamSource(uStream, pBuffer, m_pBoneInfoBuffer->GetOffset(), s_uBoneInfoStride));
    return uStream + 1;
}

void Mesh::AddBoneNameSuffix(const std::string& strSuffix)
{
    for (TBone& bone : m_bones)
        bone.first += strSuffix;
    m_bBonesPrepared = false;
}

void Mesh::RenameBone(const std::string& strOld, const std::string& strNew)
{
    for (TBone& bone : m_bones)
        if (bone.first == strOld)
            bone.first = strNew;
    m_bBonesPrepared = false;
}

void Mesh::DrawBoneBoxes()
{
    if (!m_bBonesPrepared)
        PrepareBones();
    const D3DXVECTOR3 extent = m_boundsMax - m_boundsMin;
    const float fSmallest = std::max(0.0f, std::min({extent.x, extent.y, extent.z}));
    for (size_t j = 0; j < m_boneObjects.size(); ++j)
        if (m_boneFound[j])
            AddBoneBox(m_boneObjects[j], s_fBoneBoxShare * fSmallest);
}

void Mesh::AddBoneBox(Object* pBone, float fMinimum) const
{
    const D3DXMATRIX& world = *pBone->GetWorldMatrix();
    D3DXVECTOR3 low(world._41, world._42, world._43), high = low;
    for (int i = 0; i < pBone->GetChildCount(); ++i)
    {
        const D3DXMATRIX& child = *pBone->GetChild(i)->GetWorldMatrix();
        const D3DXVECTOR3 p(child._41, child._42, child._43);
        D3DXVec3Minimize(&low, &low, &p);
        D3DXVec3Maximize(&high, &high, &p);
    }
    // Grows each thin side about its middle up to the minimum.
    for (float D3DXVECTOR3::*axis : {&D3DXVECTOR3::x, &D3DXVECTOR3::y, &D3DXVECTOR3::z})
    {
        const float fGrow = std::max(0.0f, fMinimum - (high.*axis - low.*axis)) * 0.5f;
        low.*axis -= fGrow;
        high.*axis += fGrow;
    }
    const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
    CDebugInfo* pDebug = CDebugInfo::Instance();
    for (unsigned a = 0; a < 8; ++a)
        for (unsigned bit = 1; bit < 8; bit <<= 1)
        {
            // Each edge once: from the corner whose bit is clear to the one where it is set.
            if (a & bit)
                continue;
            const unsigned b = a | bit;
            const D3DXVECTOR3 from((a & 1) ? high.x : low.x, (a & 2) ? high.y : low.y, (a & 4) ? high.z : low.z);
            const D3DXVECTOR3 to((b & 1) ? high.x : low.x, (b & 2) ? high.y : low.y, (b & 4) ? high.z : low.z);
            pDebug->AddLine(&from, &to, &white);
        }
}
