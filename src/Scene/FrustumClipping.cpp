/*
 * Clips an indexed triangle list against the six planes of the camera frustum on the CPU and
 * writes the result to its own vertex and index buffers. Init sizes those buffers and copies the
 * source indices; Clip then rebuilds the output for a given world matrix and returns the number of
 * indices written. Triangles wholly inside pass through unchanged, while the others go through
 * ClipPolygon, which appends new vertices behind the copied source ones. The work lists are shared
 * by all instances, so two clips must not run at the same time.
 */
#include "Engine/FrustumClipping.h"

#include "Engine/Camera.h"
#include "Engine/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The two polygon work lists, used alternately plane by plane.
WORD s_workLists[2][30];

// The position has to be the first 12 bytes of the vertex. A positive result means the inner side
// of the plane.
float PlaneValue(const D3DXPLANE& plane, const BYTE* pVertex)
{
    D3DXVECTOR3 p;
    std::memcpy(&p, pVertex, sizeof(p));
    return PlaneDotCoord(plane, p);
}

// A weight of 0 gives r and 1 gives s: with r = 2, s = 6 and w = 0.75 the result is 5.
void LerpFloats(BYTE* pOut, const BYTE* pR, const BYTE* pS, unsigned uCount, float w)
{
    for (unsigned i = 0; i < uCount; ++i)
    {
        float r, s;
        std::memcpy(&r, pR + 4 * i, 4);
        std::memcpy(&s, pS + 4 * i, 4);
        const float v = r + (s - r) * w;
        std::memcpy(pOut + 4 * i, &v, 4);
    }
}
}  // namespace

void CFrustumClipping::Init(const std::shared_ptr<CManagedVertexBuffer>& pVertices,
                            const std::shared_ptr<CManagedIndexBuffer>& pIndices)
{
    m_pSource = pVertices;
    // Cleared before the arguments are checked, so that after an early return Clip finds no
    // triangles and reports 0 indices.
    m_sourceIndices.clear();
    m_iSourceVertexCount = m_iSourceIndexCount = m_iVertexCapacity = m_iIndexCapacity = 0;
    m_iNextFreeVertex = m_iOutIndexCount = 0;
    if (!pVertices || !pIndices || pVertices->GetStride() == 0)
        return;
    m_layout = GetFVFLayout(pVertices->GetFormat());
    m_iStride = int32_t(pVertices->GetStride());
    m_iSourceVertexCount = int32_t(pVertices->GetSize() / pVertices->GetStride());
    m_iSourceIndexCount = int32_t(pIndices->GetSize() / sizeof(WORD));
    // Half as much again as the source leaves room for cut vertices: 100 source vertices give a
    // capacity of 150, unless MaxVertices is lower.
    m_iVertexCapacity = std::min(int32_t(double(m_iSourceVertexCount) * 1.5), int32_t(MaxVertices));
    m_iIndexCapacity = int32_t(double(m_iSourceIndexCount) * 1.5);
    m_pOutVertices = CVertexBufferManager::GetInstance()->CreateBuffer(
        DWORD(m_iVertexCapacity * m_iStride), pVertices->GetFormat(), D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true,
        "FrustumClipping");
    m_pOutIndices = CIndexBufferManager::GetInstance()->CreateBuffer(
        DWORD(m_iIndexCapacity * 2), D3DFMT_INDEX16, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true, "FrustumClipping");
    const BYTE* pSourceIndices = pIndices->GetData(false);
    if (pSourceIndices)
    {
        m_sourceIndices.resize(size_t(m_iSourceIndexCount));
        std::memcpy(m_sourceIndices.data(), pSourceIndices, m_sourceIndices.size() * sizeof(WORD));
    }
}

int CFrustumClipping::Clip(const D3DXMATRIX& world)
{
    // New vertices start right after the copied source vertices, so the source indices stay valid
    // in the output buffer.
    m_iNextFreeVertex = std::min(m_iSourceVertexCount, m_iVertexCapacity);
    m_iOutIndexCount = 0;
    const BYTE* pSource = m_pSource ? m_pSource->GetData(false) : nullptr;
    if (!pSource || !m_pCamera || !m_pOutVertices || !m_pOutIndices)
        return 0;
    // With the world matrix included, the planes come out in the object's own space and the source
    // vertices can be tested untransformed.
    const D3DXMATRIX m = world * *m_pCamera->GetViewMatrix() * *m_pCamera->GetProjectionMatrix();
    D3DXPLANE planes[6];
    ExtractFrustumPlanes(planes, m);
    BYTE* pVertices = m_pOutVertices->GetData(true);
    WORD* pIndices = reinterpret_cast<WORD*>(m_pOutIndices->GetData(true));
    std::memcpy(pVertices, pSource, size_t(m_iNextFreeVertex) * size_t(m_iStride));
    int iDropped = 0;
    for (size_t t = 0; t + 2 < m_sourceIndices.size(); t += 3)
    {
        const WORD* pTriangle = &m_sourceIndices[t];
        bool bInside = true;
        for (int k = 0; k < 3 && bInside; ++k)
        {
            if (pTriangle[k] >= std::min(m_iSourceVertexCount, m_iVertexCapacity))
                bInside = false;
            else
                for (const D3DXPLANE& plane : planes)
                    bInside = bInside && PlaneValue(plane, pVertices + size_t(pTriangle[k]) * size_t(m_iStride)) >= 0.0f;
        }
        // A vertex exactly on a plane counts as inside here, so a triangle that merely touches the
        // frustum boundary from within is not cut.
        if (bInside)
        {
            if (m_iOutIndexCount + 3 > m_iIndexCapacity)
            {
                ++iDropped;
                continue;
            }
            std::copy(pTriangle, pTriangle + 3, pIndices + m_iOutIndexCount);
            m_iOutIndexCount += 3;
            continue;
        }
        const bool bKnown = pTriangle[0] < m_iSourceVertexCount && pTriangle[1] < m_iSourceVertexCount &&
                            pTriangle[2] < m_iSourceVertexCount;
        if (!bKnown)
        {
            ++iDropped;
            continue;
        }
        // The clip writes its vertices as it goes and stops at the capacity; a triangle whose
        // vertices or fan do not fit is taken back whole.
        const int32_t iFirstNew = m_iNextFreeVertex;
        // Cleared for each triangle, so one that does not fit cannot cause later, smaller ones to
        // be rejected.
        m_bOutOfRoom = false;
        WORD polygon[30];
        const int n = ClipPolygon(polygon, pTriangle, planes, pVertices);
        if (m_bOutOfRoom || (n >= 3 && m_iOutIndexCount + 3 * (n - 2) > m_iIndexCapacity))
        {
            m_iNextFreeVertex = iFirstNew;
            ++iDropped;
            continue;
        }
        // Splits the convex polygon into a fan around its first corner. Five corners give the
        // triangles 0-1-2, 0-2-3 and 0-3-4, which are the 3 * (5 - 2) = 9 indices checked above;
        // fewer than three corners give none.
        for (int k = 1; k + 1 < n; ++k)
        {
            pIndices[m_iOutIndexCount++] = polygon[0];
            pIndices[m_iOutIndexCount++] = polygon[k];
            pIndices[m_iOutIndexCount++] = polygon[k + 1];
        }
    }
    if (iDropped)
        g_log.Printf("CFrustumClipping::Clip: no room for %d of %d triangles, they are left out\n", iDropped,
                     int(m_sourceIndices.size() / 3));
    return m_iOutIndexCount;
}

// Cuts the polygon by one plane after another, each pass reading the list the previous pass wrote.
// Returns the number of corners left, 0 when nothing remains. Vertices are made per triangle, so
// neighbours get separate copies along a shared edge.
int CFrustumClipping::ClipPolygon(WORD* pOut, const WORD* pTriangle, const D3DXPLANE* pPlanes, BYTE* pVertices)
{
    WORD* pCurrent = s_workLists[0];
    WORD* pNext = s_workLists[1];
    int n = 3;
    std::copy(pTriangle, pTriangle + 3, pCurrent);
    const size_t uStride = size_t(m_iStride);
    for (int p = 0; p < 6 && n > 0; ++p)
    {
        int m = 0;
        for (int i = 0; i < n; ++i)
        {
            const WORD r = pCurrent[i], s = pCurrent[(i + 1) % n];
            const float dr = PlaneValue(pPlanes[p], pVertices + r * uStride);
            const float ds = PlaneValue(pPlanes[p], pVertices + s * uStride);
            const bool bR = dr > 0.0f, bS = ds > 0.0f;
            // Each edge runs from r to s. An inner r is kept, and an edge whose ends lie on
            // different sides adds the crossing point after it, which preserves the winding.
            if (bR)
                pNext[m++] = r;
            if (bR == bS)
                continue;
            if (m >= 30 || m_iNextFreeVertex >= m_iVertexCapacity)
            {
                m_bOutOfRoom = true;
                continue;
            }
            // Equals |dr| / (|dr| + |ds|), the fraction of the way from r to s: dr = 3 and ds = -1
            // give 0.75. If r lies exactly on the plane, the division gives infinity and w becomes
            // 0, so the new vertex sits on r.
            const float w = 1.0f / (1.0f + std::fabs(ds / dr));
            const WORD v = WORD(m_iNextFreeVertex++);
            BYTE* pNew = pVertices + v * uStride;
            const BYTE* pR = pVertices + r * uStride;
            const BYTE* pS = pVertices + s * uStride;
            // Colours are not interpolated: the new vertex keeps r's.
            std::memcpy(pNew, pR, uStride);
            LerpFloats(pNew, pR, pS, 3, w);
            if (m_layout.hasNormal)
                LerpFloats(pNew + m_layout.normalOffset, pR + m_layout.normalOffset, pS + m_layout.normalOffset, 3, w);
            for (unsigned t = 0; t < m_layout.textureCount; ++t)
            {
                const unsigned uOffset = m_layout.textureOffset + 8u * t;
                if (uOffset + 8 <= uStride)
                    LerpFloats(pNew + uOffset, pR + uOffset, pS + uOffset, 2, w);
            }
            pNext[m++] = v;
        }
        std::swap(pCurrent, pNext);
        n = m;
    }
    // The result is copied out because the next call overwrites the shared lists.
    std::copy(pCurrent, pCurrent + n, pOut);
    return n;
}
