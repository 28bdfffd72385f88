// Mesh-frame animation of geometry objects: the animation clock, the frame search, the mesh
// events and the blending of two vertex snapshots into the meshes.
#include "Engine/GeomObject.h"

#include "Engine/Log.h"
#include "Engine/Mesh.h"
#include "Engine/SoftwareMesh.h"

#include <algorithm>
#include <cmath>

namespace
{
const float s_fSecondsPerMs = 0.001f;
}

bool GeomObject::PlayMeshAnimation(unsigned uStartMs, unsigned uEndMs, float fOffsetMs, float fSpeed, int iCount,
                                   bool bResetToStart)
{
    if (uStartMs >= uEndMs)
        return false;
    if (!PlayMeshAnimation(float(uStartMs) * s_fSecondsPerMs, float(uEndMs) * s_fSecondsPerMs,
                           fOffsetMs * s_fSecondsPerMs, fSpeed, iCount, bResetToStart))
        return false;
    // The blend rewrites the vertices every frame: a static buffer would stall each upload.
    if (IsStatic())
        MakeDynamic();
    for (Mesh* pMesh : m_meshes)
        pMesh->SetVertexBufferUsage(pMesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
    return true;
}

bool GeomObject::PlayMeshAnimation(float fStart, float fEnd, float fOffset, float fSpeed, int iCount,
                                   bool bResetToStart)
{
    // A reversed range would give a negative duration and a time running backwards off the frames.
    if (m_meshFrameTimes.size() < 2 || !(fStart < fEnd))
        return false;
    m_iMeshAnimCount = iCount;
    m_fMeshAnimStart = fStart;
    m_fMeshAnimDuration = fEnd - fStart;
    m_meshAnimTimer.SetSpeed(fSpeed);
    m_bMeshAnimResetToStart = bResetToStart;
    m_bMeshAnimPlaying = true;
    m_meshAnimTimer.SetTime(fOffset);
    m_fLastMeshEventTime = fStart;
    m_bMeshEventsFromStart = true;
    return true;
}

float GeomObject::GetMeshFrameTime(bool bLast) const
{
    if (m_meshFrameTimes.empty())
        return 0.0f;
    return (bLast ? m_meshFrameTimes.back() : m_meshFrameTimes.front()) / s_fSecondsPerMs;
}

void GeomObject::AddMeshFrame(float fTimeMs, const std::vector<SoftwareMesh*>& meshes)
{
    if (std::find(meshes.begin(), meshes.end(), nullptr) != meshes.end())
    {
        g_log.Printf("GeomObject %s: mesh frame at %.0f ms with a missing snapshot left out\n",
                     Object::GetName().c_str(), double(fTimeMs));
        return;
    }
    TMeshFrame frame{fTimeMs * s_fSecondsPerMs, meshes};
    for (SoftwareMesh* pSnapshot : frame.meshes)
        pSnapshot->AddRef();
    m_meshFrames.push_back(std::move(frame));
    m_meshFrameTimes.push_back(fTimeMs * s_fSecondsPerMs);
}

void GeomObject::AddMeshAnimationEvent(float fTime, const TMeshEventCallback& callback, int iValue)
{
    m_meshEvents.push_back(TMeshEvent{fTime, callback, iValue});
}

// The pack holds the times only with its frames; without them here its animation could not start.
void GeomObject::FillFrameTimes()
{
    m_meshFrameTimes.clear();
    for (const TMeshFrame& frame : m_meshFrames)
        m_meshFrameTimes.push_back(frame.fTime);
}

void GeomObject::PreUpdate()
{
    if (IsStatic() || !m_bMeshAnimPlaying)
        return;
    EvaluateMeshTime();
    FindMeshFrame(m_fCurrentMeshTime, &m_iMeshFrame, &m_fMeshFrameFactor);
    FireMeshEvents(m_fCurrentMeshTime);
    BlendMeshFrames();
}

void GeomObject::EvaluateMeshTime()
{
    const float t = float(m_meshAnimTimer.GetTime());
    float position = std::fmod(t, m_fMeshAnimDuration);
    if (position < 0.0f)
        position += m_fMeshAnimDuration;
    if (m_iMeshAnimCount != -1 && std::floor(t / m_fMeshAnimDuration) >= float(m_iMeshAnimCount))
    {
        m_bMeshAnimPlaying = false;
        position = m_bMeshAnimResetToStart ? 0.0f : m_fMeshAnimDuration;
    }
    m_fCurrentMeshTime = m_fMeshAnimStart + position;
}

// A guess from evenly spaced times, then steps in one direction only, so the walk ends whatever
// the times hold.
void GeomObject::FindMeshFrame(float fTime, int* pFrame, float* pFactor) const
{
    *pFrame = 0;
    *pFactor = 0.0f;
    const int n = GetMeshFrameTimeCount();
    if (n < 2)
        return;
    const std::vector<float>& times = m_meshFrameTimes;
    const float first = times.front(), last = times.back();
    if (!(last > first) || !(fTime > first))
        return;
    if (fTime >= last)
    {
        *pFrame = n - 2;
        *pFactor = 1.0f;
        return;
    }
    int k = std::min(n - 2, std::max(0, int((fTime - first) * float(n - 1) / (last - first))));
    if (fTime < times[size_t(k)])
        while (k > 0 && fTime < times[size_t(k)])
            --k;
    else
        while (k < n - 2 && fTime > times[size_t(k) + 1])
            ++k;
    const float span = times[size_t(k) + 1] - times[size_t(k)];
    if (!(fTime >= times[size_t(k)] && fTime <= times[size_t(k) + 1]) || !(span > 0.0f))
        return;
    *pFrame = k;
    *pFactor = (fTime - times[size_t(k)]) / span;
}

// An event fires once as the time passes it: in (last, now], or after a wrap beyond the last
// time or up to now. The first step after a play also takes an event at the start itself; a
// time that stands still fires nothing again. Indices, since a callback may add events.
void GeomObject::FireMeshEvents(float fTime)
{
    const float last = m_fLastMeshEventTime;
    const float m = fTime;
    const bool bFirst = m_bMeshEventsFromStart;
    m_bMeshEventsFromStart = false;
    for (size_t i = 0; i < m_meshEvents.size(); ++i)
    {
        const float e = m_meshEvents[i].fTime;
        if (e < m_fMeshAnimStart || e > m_fMeshAnimStart + m_fMeshAnimDuration)
            continue;
        const bool bFire = (bFirst && e <= m) || (m > last && e > last && m >= e) || (last > m && (e > last || m >= e));
        if (bFire && m_meshEvents[i].callback)
            m_meshEvents[i].callback(m_meshEvents[i].iValue, this, m);
    }
    m_fLastMeshEventTime = m;
}

void GeomObject::BlendMeshFrames()
{
    const size_t k = size_t(m_iMeshFrame);
    if (k + 1 >= m_meshFrames.size())
    {
        if (!m_bBlendFaultLogged)
            g_log.Printf("GeomObject %s: mesh frame %u has no snapshots (%u frames), not blended\n",
                         Object::GetName().c_str(), unsigned(k + 1), unsigned(m_meshFrames.size()));
        m_bBlendFaultLogged = true;
        return;
    }
    const TMeshFrame& from = m_meshFrames[k];
    const TMeshFrame& to = m_meshFrames[k + 1];
    bool bFault = false;
    const size_t uParts = std::max(m_meshes.size(), to.meshes.size());
    for (size_t i = 0; i < uParts; ++i)
        bFault = !BlendPart(int(i), from, to) || bFault;
    m_bBlendFaultLogged = m_bBlendFaultLogged || bFault;
}

// False (logged the first time) when the part or one of its snapshots is missing or too short.
bool GeomObject::BlendPart(int iPart, const TMeshFrame& from, const TMeshFrame& to)
{
    Mesh* pMesh = GetMesh(iPart);
    const SoftwareMesh* pFrom = size_t(iPart) < from.meshes.size() ? from.meshes[size_t(iPart)] : nullptr;
    const SoftwareMesh* pTo = size_t(iPart) < to.meshes.size() ? to.meshes[size_t(iPart)] : nullptr;
    if (pMesh && pFrom && pTo && pMesh->InterpolateFrames(*pFrom, *pTo, m_fMeshFrameFactor))
        return true;
    if (!m_bBlendFaultLogged)
        g_log.Printf("GeomObject %s: part %d has no fitting snapshots between frames %d and %d, not blended\n",
                     Object::GetName().c_str(), iPart, m_iMeshFrame, m_iMeshFrame + 1);
    return false;
}
