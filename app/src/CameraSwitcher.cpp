#include "CameraSwitcher.h"

#include "Engine/Camera.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A camera that is cut is held nearly still where it is, so a continuous one carries on from
// there when it is shown again.
const float HeldSpeed = 0.0001f;
// A moving camera whose animation ends sooner than this is restarted rather than cut early.
const float MinRemainingSeconds = 5.0f;
}

bool CameraSwitcherBase::Add(const CameraRecord& record)
{
    if (!record.pCamera)
    {
        if (!m_bReportedNoCamera)
            g_log.Printf("Camera switcher: a record without a camera is not added\n");
        m_bReportedNoCamera = true;
        return false;
    }
    Append(record);
    return true;
}

bool CameraSwitcherBase::AddCamera(Scene& scene, const std::string& strName, const CameraRecord& settings)
{
    CameraRecord record = settings;
    record.pCamera = scene.GetCamera(strName);
    if (!record.pCamera)
    {
        if (m_reportedNames.insert(strName).second)
            g_log.Printf("Camera switcher: no camera \"%s\" in the scene, it is not shown\n", strName.c_str());
        return false;
    }
    Append(record);
    return true;
}

bool CameraSwitcherBase::IsSwitchDue(float fSecondsAhead)
{
    // In float, as Step compares: a double just under the switch time that rounds onto it would
    // never be due while Step cuts on it, and a state waiting for the due switch would never end.
    return float(m_timer.GetTime()) + fSecondsAhead >= m_fSwitchTime;
}

Camera* CameraSwitcherBase::Step(bool bEntered, float fLimit)
{
    // Nothing to cut to: the state keeps whatever camera it shows, unfaded.
    if (IsEmpty())
    {
        if (!m_bReportedEmpty)
            g_log.Printf("Camera switcher: no cameras to show\n");
        m_bReportedEmpty = true;
        m_fBlend = 1.0f;
        return nullptr;
    }
    m_bReportedEmpty = false;
    if (m_fSwitchTime - float(m_timer.GetTime()) > fLimit)
        m_fSwitchTime = float(m_timer.GetTime()) + fLimit;
    if (bEntered)
    {
        m_timer.SetTime(0.0f);
        m_fSwitchTime = 0.0f;
    }
    if (float(m_timer.GetTime()) >= m_fSwitchTime)
        Cut();

    const float t = float(m_timer.GetTime());
    const float x = t <= 1.0f ? t : std::min(m_fSwitchTime - t, 1.0f);
    m_fBlend = (std::sin(x * 3.1415927f - 1.5707964f) + 1.0f) * 0.5f;
    return m_current.pCamera;
}

void CameraSwitcherBase::Cut()
{
    Camera* pOld = m_current.pCamera;
    if (pOld && !m_current.bFixed && pOld->IsAnimationPlaying())
        pOld->SetAnimationSpeed(HeldSpeed);
    m_timer.SetTime(0.0f);
    m_current = ChooseNext();
    const float fPeriod = float(m_current.iSwitchPeriod);
    Camera* pCamera = m_current.pCamera;
    if (!pCamera)
    {
        m_fSwitchTime = fPeriod;
        return;
    }

    // A speed of 0 (or an animation at its end with it) gives no finite remaining time: the
    // period decides, and the camera stands still.
    float fRemaining = (float(pCamera->GetAnimTimeEnd()) - pCamera->GetAnimationTime()) / m_current.fSpeed / 1000.0f;
    if (!std::isfinite(fRemaining))
        fRemaining = std::numeric_limits<float>::infinity();
    const bool bCutAtEnd = !m_current.bFixed && !m_current.bContinuous && fRemaining < fPeriod &&
                           fRemaining >= MinRemainingSeconds;
    m_fSwitchTime = bCutAtEnd ? fRemaining : fPeriod;
    if (!m_current.bFixed)
        StartAnimation(fRemaining);
    SetUpCamera();
}

void CameraSwitcherBase::StartAnimation(float fRemaining)
{
    Camera* pCamera = m_current.pCamera;
    if (!pCamera->IsAnimationPlaying() || (!m_current.bContinuous && fRemaining < MinRemainingSeconds))
        pCamera->PlayAnimation(unsigned(std::max(pCamera->GetAnimTimeStart(), 0)), pCamera->GetAnimTimeEnd(),
                               m_current.fSpeed, 0.0f, -1, true, false);
    else
        pCamera->SetAnimationSpeed(m_current.fSpeed);
}

void CameraSwitcherBase::SetUpCamera()
{
    Camera* pCamera = m_current.pCamera;
    // Also clears the look-at point.
    pCamera->SetTargetObject(m_current.pTarget);
    if (m_current.bHoldHeight)
    {
        pCamera->EnableHeightLock();
        pCamera->ForgetCapturedHeight();
    }
    else
        pCamera->DisableHeightLock();
}

void NearestCameraSwitcher::Append(const CameraRecord& record)
{
    m_records.push_back(record);
    m_iCurrentIndex = -1;
}

CameraRecord NearestCameraSwitcher::ChooseNext()
{
    int iBest = -1;
    float fBest = 0.0f;
    for (size_t i = 0; i < m_records.size(); ++i)
    {
        const CameraRecord& record = m_records[i];
        if (int(i) == m_iCurrentIndex || !record.bFixed || !record.pTarget || !record.pCamera)
            continue;
        const D3DXMATRIX& target = *record.pTarget->GetWorldMatrix();
        const float fDistance = record.pCamera->GetDistanceTo(D3DXVECTOR3(target._41, target._42, target._43));
        if (iBest < 0 || fDistance < fBest)
        {
            iBest = int(i);
            fBest = fDistance;
        }
    }
    if (iBest < 0)
    {
        if (m_records.empty())
            return CameraRecord();
        iBest = 0;
    }
    m_iCurrentIndex = iBest;
    return m_records[size_t(iBest)];
}
