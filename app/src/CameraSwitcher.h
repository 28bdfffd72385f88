// The camera switchers of the camera tour. A switcher shows the cameras of one list in turn: it
// decides when the current camera is cut, which comes next, starts or carries on the next
// camera's key-frame animation at the camera's own speed, points it at its look-at target, and
// computes the fade value that darkens the picture in the last second before a cut and brightens
// it in the first second after it. Each camera state owns one and steps it once a frame, making
// the returned camera current and handing the blend to the shell.
//
// CameraSwitcher picks the next camera at random among the least-used ones; NearestCameraSwitcher
// (the island start's) takes the fixed camera nearest to its look-at target. Times are float
// seconds on the switcher's own local timer, which runs on while its state is inactive. The
// switchers point at the scene's cameras and targets without owning them. Main thread only.
#pragma once

#include "LeastUsedRandomSelector.h"

#include "Engine/Timer.h"

#include <set>
#include <string>
#include <vector>

class Camera;
class Object;
class Scene;

// One camera of a list; a plain value, copied in and out.
struct CameraRecord
{
    Camera* pCamera = nullptr;
    // Looked at while the camera is shown; null lets the camera keep its own orientation.
    Object* pTarget = nullptr;
    // The camera's world height stays at its value when it becomes current.
    bool bHoldHeight = false;
    // No animation of its own: never started, slowed or restarted; shown for its switch period.
    bool bFixed = false;
    // Speed of the camera's key-frame animation, 1 as authored.
    float fSpeed = 0.0f;
    // Seconds the camera is shown at most.
    int iSwitchPeriod = 0;
    // The animation carries on where it stopped last time; always shown for the whole period.
    bool bContinuous = false;
};

// What both switchers share: the timing rule, the animation handling and the fade.
class CameraSwitcherBase
{
public:
    virtual ~CameraSwitcherBase() = default;

    // Appends the record; one without a camera is refused (logged once per switcher).
    bool Add(const CameraRecord& record);
    // The record of settings with the scene's camera of that name; a camera the scene lacks
    // gives no record (logged once per name and switcher).
    bool AddCamera(Scene& scene, const std::string& strName, const CameraRecord& settings);

    // One frame: the current camera is shown at most fLimit seconds more; bEntered cuts at once.
    // Returns the current record's camera; with an empty list null, and the blend is 1.
    Camera* Step(bool bEntered, float fLimit);
    // The timer's time plus fSecondsAhead reaches the switch time.
    bool IsSwitchDue(float fSecondsAhead);
    // The fade of the last step, 0 (dark) to 1.
    float GetBlend() const { return m_fBlend; }
    const CameraRecord& GetCurrentRecord() const { return m_current; }
    // Seconds on the switcher's timer at which the current camera is cut.
    float GetSwitchTime() const { return m_fSwitchTime; }
    double GetTime() { return m_timer.GetTime(); }

protected:
    virtual void Append(const CameraRecord& record) = 0;
    virtual bool IsEmpty() const = 0;
    // The next record to show.
    virtual CameraRecord ChooseNext() = 0;

private:
    void Cut();
    // Starts or carries on the current camera's animation; R is its remaining animation time.
    void StartAnimation(float fRemaining);
    void SetUpCamera();

    CameraRecord m_current;
    CLocalTimer m_timer;
    float m_fSwitchTime = 0.0f;
    float m_fBlend = 0.0f;
    std::set<std::string> m_reportedNames;
    bool m_bReportedNoCamera = false;
    // Said once each time the list is found empty.
    bool m_bReportedEmpty = false;
};

class CameraSwitcher : public CameraSwitcherBase
{
public:
    void Clear() { m_records.Clear(); }
    void ResetUseCounts() { m_records.ResetUseCounts(); }
    // The next pick will not choose this index.
    void SetCurrentIndex(int iIndex) { m_records.SetCurrentIndex(iIndex); }
    size_t GetCount() const { return m_records.GetCount(); }
    const LeastUsedRandomSelector<CameraRecord>& GetRecords() const { return m_records; }

protected:
    void Append(const CameraRecord& record) override { m_records.Add(record); }
    bool IsEmpty() const override { return m_records.IsEmpty(); }
    CameraRecord ChooseNext() override { return m_records.Next(); }

private:
    LeastUsedRandomSelector<CameraRecord> m_records;
};

class NearestCameraSwitcher : public CameraSwitcherBase
{
public:
    void Clear() { m_records.clear(); }
    size_t GetCount() const { return m_records.size(); }
    int GetCurrentIndex() const { return m_iCurrentIndex; }

protected:
    void Append(const CameraRecord& record) override;
    bool IsEmpty() const override { return m_records.empty(); }
    // The fixed record, other than the current one, whose camera is nearest to its own target;
    // the earlier among equals; index 0 when none qualifies. Counts no uses.
    CameraRecord ChooseNext() override;

private:
    std::vector<CameraRecord> m_records;
    int m_iCurrentIndex = -1;
};
