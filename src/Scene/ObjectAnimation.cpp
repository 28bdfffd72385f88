// Key-frame animation of a node's local matrix: the pack's matrix frames resampled onto a
// uniform grid of frame slots at load, evaluated every frame on the node's own clock.
#include "Engine/Object.h"

#include "Engine/Log.h"
#include "Scene/ScenePackConversion.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace
{
// Nodes whose grid of 33 ms slots would need more than about nine hours of slots are refused:
// such a table only comes from faulty frame times.
const int64_t MaxFrameSlots = 1 << 20;
// Pack frames 33 ms apart (give or take 1 ms) are 30 frames a second.
const float ThirtyHertzStep = 33.333332f;
// A play request at a new time is always evaluated, whatever the clock read before.
const float NoTimerTime = -3.0e38f;

// Shared by all nodes: the reference from GetFirstMatrixFrame holds its value only until the next
// call on any node, so copy what you need at once.
Object::TMatrixFrame s_firstFrame;

D3DXMATRIX MatrixOfFrame(const ScenePack::MatrixFrame& frame, const std::string& strNode)
{
    D3DXMATRIX matrix;
    D3DXMatrixIdentity(&matrix);
    // A malformed frame still becomes a key, which keeps the keys in step with the frame times.
    if (frame.matrix().values_size() != 16)
        g_log.Printf("Object %s: a matrix frame at %d ms has %d values, not 16; identity used\n", strNode.c_str(),
                     frame.time(), frame.matrix().values_size());
    else
        ToD3DMatrix(matrix, frame.matrix());
    return matrix;
}

// The frames whose times rise; a frame not later than the last kept one is dropped.
std::vector<const ScenePack::MatrixFrame*> RisingFrames(const ScenePack::ObjectProperties& properties)
{
    // These pointers refer into the pack properties and must not outlive them.
    std::vector<const ScenePack::MatrixFrame*> frames;
    for (const ScenePack::MatrixFrame& frame : properties.matrixframe())
    {
        // Comparing with the last kept frame means that times 0, 40, 30, 50 keep 0, 40 and 50.
        if (!frames.empty() && frame.time() <= frames.back()->time())
        {
            g_log.Printf("Object %s: matrix frame at %d ms is not later than the one before (%d ms), dropped\n",
                         properties.name().c_str(), frame.time(), frames.back()->time());
            continue;
        }
        frames.push_back(&frame);
    }
    return frames;
}
}

// Builds the keys and a table that gives, for each time slot, the latest key reached. Frames at 0,
// 33 and 100 ms have a smallest gap of 33, so the step is 33.33 ms and the gaps take 1 and 2
// slots. That makes four slots holding keys 0, 1, 1, 2 and key times of 0, 0.033 and 0.1 s.
void Object::ConvertMatrixFrames(const ScenePack::ObjectProperties& properties)
{
    const std::vector<const ScenePack::MatrixFrame*> frames = RisingFrames(properties);
    const size_t n = frames.size();
    if (n == 0)
        return;
    // The first frame also serves as the pose before anything plays. Its key time is 0 whatever
    // its frame time, and later key times count from there.
    m_localMatrix = MatrixOfFrame(*frames[0], m_strName);
    m_pKeyMatrices->assign(1, m_localMatrix);
    m_pKeyTimes->assign(1, 0.0f);
    if (n == 1)
        return;

    int64_t smallest = INT64_MAX;
    // Gaps are taken in 64 bits, so that distant frame times cannot overflow an int. They are
    // positive because RisingFrames dropped the others.
    for (size_t i = 1; i < n; ++i)
        smallest = std::min<int64_t>(smallest, int64_t(frames[i]->time()) - frames[i - 1]->time());
    const float step = std::llabs(smallest - 33) <= 1 ? ThirtyHertzStep : float(smallest);
    std::vector<int64_t> slotsToFrame(n, 0);
    int64_t slots = 1;
    // No gap is below the smallest, so each rounds to at least one slot and the total is at least
    // 2, which the division by slots - 1 relies on.
    for (size_t i = 1; i < n; ++i)
        slots += slotsToFrame[i] = std::llround(float(int64_t(frames[i]->time()) - frames[i - 1]->time()) / step);
    // Tested before the table is allocated. The keys still hold just the first frame, so the node
    // stands in that pose.
    if (slots > MaxFrameSlots)
    {
        g_log.Printf("Object %s: matrix frames need %lld frame slots, animation dropped\n", m_strName.c_str(),
                     static_cast<long long>(slots));
        return;
    }
    // For other spacings the end time is spread evenly over the slots: 1000 ms over 21 slots gives
    // 50 ms each.
    if (smallest == 33)
        m_fFrameDuration = ThirtyHertzStep;
    else
        m_fFrameDuration = float(m_uAnimTimeEnd) / float(slots - 1);

    m_frameSlots.assign(size_t(slots), 0u);
    m_pKeyMatrices->resize(n);
    m_pKeyTimes->resize(n);
    // Slot 0 already holds key 0, so filling starts at slot 1, whose time is one frame duration.
    size_t slot = 1;
    float accumulated = m_fFrameDuration;
    for (size_t i = 1; i < n; ++i)
    {
        // Slots between two keys repeat the earlier key, so that EvaluateKeys blends from it
        // towards the next.
        for (int64_t r = 1; r < slotsToFrame[i]; ++r)
        {
            m_frameSlots[slot++] = unsigned(i - 1);
            accumulated += m_fFrameDuration;
        }
        m_frameSlots[slot++] = unsigned(i);
        (*m_pKeyMatrices)[i] = MatrixOfFrame(*frames[i], m_strName);
        (*m_pKeyTimes)[i] = float(std::lround(accumulated)) * 0.001f;
        accumulated += m_fFrameDuration;
    }
}

// Run-time keys lie wherever their times say: the slots take the smallest key spacing as their
// duration and each holds the last key at or before its time.
void Object::RebuildFrameSlots()
{
    const TKeyTimes& times = *m_pKeyTimes;
    // Done first, so that both early returns below leave a valid table with the single entry for
    // key 0.
    m_frameSlots.assign(1, 0u);
    if (times.size() < 2)
        return;
    float smallest = times[1] - times[0];
    for (size_t i = 2; i < times.size(); ++i)
        smallest = std::min(smallest, times[i] - times[i - 1]);
    m_fFrameDuration = smallest * 1000.0f;
    // Keys at 0, 0.1 and 0.3 s give slots of 100 ms and four of them, holding keys 0, 1, 1, 2.
    const double slots = std::floor(double(times.back()) * 1000.0 / m_fFrameDuration + 0.5) + 1.0;
    // The negated comparison also catches a NaN duration.
    if (!(m_fFrameDuration > 0.0f) || slots > double(MaxFrameSlots))
    {
        g_log.Printf("Object %s: key times cannot be put on frame slots\n", m_strName.c_str());
        return;
    }
    m_frameSlots.assign(size_t(slots), 0u);
    // Slot times and key times both rise, so the key only moves forward and one pass is enough.
    size_t key = 0;
    for (size_t s = 0; s < m_frameSlots.size(); ++s)
    {
        // Half a millisecond of slack: pack key times are rounded to whole milliseconds.
        const double slotTime = double(s) * m_fFrameDuration * 0.001 + 0.0005;
        while (key + 1 < times.size() && times[key + 1] <= slotTime)
            ++key;
        m_frameSlots[s] = unsigned(key);
    }
}

// Starts this node alone and returns false, with its state untouched, when there is nothing to
// play. The range and offset are in milliseconds and are stored in seconds. For an end before the
// start, 1500 to 500 ms with the last key at 2.0 s gives a duration of 1.0 s.
bool Object::StartAnimation(unsigned uStart, unsigned uEnd, float fSpeed, float fOffset, int iCount,
                            bool bResetToStart)
{
    if (!HasAnimation() || uStart == uEnd)
        return false;
    // A wrapped range ends at the last key; one that wraps past the first key has no duration.
    const float duration = uEnd > uStart ? float(uEnd - uStart) * 0.001f
                                         : m_pKeyTimes->back() - float(uStart - uEnd) * 0.001f;
    if (!(duration > 0.0f))
        return false;
    m_iRepeatCount = iCount;
    m_fStartTime = float(uStart) * 0.001f;
    m_fDuration = duration;
    m_timer.SetSpeed(fSpeed);
    m_bPlaying = true;
    m_timer.SetTime(fOffset * 0.001f);
    m_bResetToStart = bResetToStart;
    // Starting from the range start, not the offset, lets the first evaluation also fire the
    // events that the offset jumped over.
    m_fLastEventTime = m_fStartTime;
    m_bBlending = false;
    m_fBlendDuration = 0.0f;
    m_fLastTimerTime = NoTimerTime;
    return true;
}

void Object::PlayAnimation(unsigned uStart, unsigned uEnd, float fSpeed, float fOffset, int iCount, bool bRecursive,
                           bool bResetToStart)
{
    // The result is ignored because a node without keys may still have animated children. A child
    // with animation disabled is passed over together with its whole subtree, while this node's
    // own flag is not tested.
    StartAnimation(uStart, uEnd, fSpeed, fOffset, iCount, bResetToStart);
    if (bRecursive)
        for (Object* pChild : m_children)
            if (pChild->m_bAnimationEnabled)
                pChild->PlayAnimation(uStart, uEnd, fSpeed, fOffset, iCount, true, bResetToStart);
    // Update returns before the animation step for static nodes, so a static node would never
    // move.
    if (m_bStatic)
        MakeDynamic();
}

void Object::PlayAnimationBlended(unsigned uStart, unsigned uEnd, float fSpeed, float fBlendDuration, float fOffset,
                                  int iCount, bool bRecursive, bool bResetToStart)
{
    // The blend duration is in seconds, unlike the range and offset. Very short blends are played
    // directly, which keeps EvaluateKeys from dividing by a value near zero.
    if (fBlendDuration < 0.005f)
    {
        PlayAnimation(uStart, uEnd, fSpeed, fOffset, iCount, bRecursive, bResetToStart);
        return;
    }
    if (StartAnimation(uStart, uEnd, fSpeed, fOffset, iCount, bResetToStart))
    {
        // Set after StartAnimation, which clears the blend fields. The blend leaves from whatever
        // pose the node has now.
        m_blendStartMatrix = m_localMatrix;
        m_bBlending = true;
        m_fBlendDuration = fBlendDuration;
    }
    if (bRecursive)
        for (Object* pChild : m_children)
            if (pChild->m_bAnimationEnabled)
                pChild->PlayAnimationBlended(uStart, uEnd, fSpeed, fBlendDuration, fOffset, iCount, true,
                                             bResetToStart);
    if (m_bStatic)
        MakeDynamic();
}

// Without bReset the node holds the pose it has reached. Unlike PlayAnimation, the recursion also
// enters children with animation disabled.
void Object::StopAnimation(bool bRecursive, bool bReset)
{
    if (HasAnimation())
    {
        if (bReset)
        {
            m_localMatrix = GetFirstMatrixFrame().matrix;
            if (m_bStatic)
                MakeDynamic();
        }
        m_bPlaying = false;
    }
    if (bRecursive)
        for (Object* pChild : m_children)
            pChild->StopAnimation(true, bReset);
}

void Object::SetAnimationSpeed(float fSpeed)
{
    m_timer.SetSpeed(fSpeed);
    ForEachDescendant([fSpeed](Object* pNode) { pNode->m_timer.SetSpeed(fSpeed); });
}

// The flag only decides whether a parent's recursive play reaches the node; an animation already
// running goes on.
void Object::SetAnimationEnabled(bool bEnabled, bool bRecursive)
{
    m_bAnimationEnabled = bEnabled;
    if (bRecursive)
        ForEachDescendant([bEnabled](Object* pNode) { pNode->m_bAnimationEnabled = bEnabled; });
}

bool Object::IsAnimationPlaying() const
{
    if (m_bPlaying)
        return true;
    for (const Object* pChild : m_children)
        if (pChild->IsAnimationPlaying())
            return true;
    return false;
}

float Object::GetAnimationTime()
{
    if (!m_bPlaying || !(m_fDuration > 0.0f))
        return 0.0f;
    // Adding the start puts the result on the key timeline: a clock at 2.5 s, a duration of 1 s
    // and a start of 3 s give 3500 ms.
    return (std::fmod(float(m_timer.GetTime()), m_fDuration) + m_fStartTime) * 1000.0f;
}

float Object::GetAnimationProgress()
{
    if (!m_bPlaying || !(m_fDuration > 0.0f))
        return 0.0f;
    const float t = std::fmod(float(m_timer.GetTime()), m_fDuration) + m_fStartTime;
    // fmod keeps the sign of a negative clock, so the clamp is needed to hold the result at 0 or
    // above.
    return std::min(std::max((t - m_fStartTime) / m_fDuration, 0.0f), 1.0f);
}

const Object::TMatrixFrame& Object::GetFirstMatrixFrame()
{
    if (m_pKeyMatrices->empty())
    {
        s_firstFrame.time = 0.0f;
        D3DXMatrixIdentity(&s_firstFrame.matrix);
    }
    else
    {
        s_firstFrame.time = m_pKeyTimes->front();
        s_firstFrame.matrix = m_pKeyMatrices->front();
    }
    return s_firstFrame;
}

// Mirrors the key times about the last one, so 0, 0.1, 0.3 s become 0, 0.2, 0.3 s. The key arrays
// may be shared with copies of this node, whose flags and slot tables are not updated here; call
// MakeKeyFramesUnique first to reverse one node alone.
void Object::SetAnimationReversed(bool bReversed)
{
    if (bReversed == m_bReversed)
        return;
    TKeyTimes& times = *m_pKeyTimes;
    std::reverse(m_pKeyMatrices->begin(), m_pKeyMatrices->end());
    if (!times.empty())
    {
        const float last = times.back();
        std::reverse(times.begin(), times.end());
        for (float& time : times)
            time = last - time;
    }
    m_bReversed = bReversed;
    RebuildFrameSlots();
}

// Keys can only be appended in rising time order, which the slot table depends on. The arrays may
// be shared with copies, as in SetAnimationReversed.
void Object::AddMatrixFrame(float fTimeMs, const D3DXMATRIX& matrix)
{
    const float time = fTimeMs * 0.001f;
    if (!m_pKeyTimes->empty() && time <= m_pKeyTimes->back())
    {
        g_log.Printf("Object %s: matrix frame at %f ms is not later than the last key, dropped\n", m_strName.c_str(),
                     double(fTimeMs));
        return;
    }
    m_pKeyMatrices->push_back(matrix);
    m_pKeyTimes->push_back(time);
    // The end time only grows. A negative time is raised to 0 first, because converting it to
    // unsigned would be undefined.
    m_uAnimTimeEnd = std::max(m_uAnimTimeEnd, unsigned(std::max(fTimeMs, 0.0f)));
    RebuildFrameSlots();
}

void Object::ClearMatrixFrames()
{
    m_pKeyMatrices->clear();
    m_pKeyTimes->clear();
    // Keys added after this are in forward order again.
    m_bReversed = false;
    m_frameSlots.assign(1, 0u);
}

// Gives the node its own copies of the two shared arrays. The slot table and frame duration are
// already its own.
void Object::MakeKeyFramesUnique()
{
    m_pKeyMatrices = std::make_shared<TKeyMatrices>(*m_pKeyMatrices);
    m_pKeyTimes = std::make_shared<TKeyTimes>(*m_pKeyTimes);
}

// The time is on the key timeline, not relative to a play range; events outside the range being
// played are passed over.
void Object::AddAnimationEvent(float fTimeMs, const TEventCallback& callback, int iValue)
{
    m_events.push_back(TAnimationEvent{fTimeMs * 0.001f, callback, iValue});
}

void Object::UpdateAnimation()
{
    if (!m_bPlaying)
        return;
    double dTime = m_timer.GetTime();
    float t = float(dTime);
    // A clock that has not moved is not evaluated again, so a second Update at the same time fires
    // no event twice.
    if (std::fabs(m_fLastTimerTime - t) <= 0.00001f)
        return;
    m_fLastTimerTime = t;
    if (m_bBlending && t > m_fBlendDuration)
    {
        // The blend ran on the same clock, so its length is taken off and the rest carries over: a
        // 0.2 s blend found at 0.25 s starts the animation at 0.05 s.
        m_timer.SetTime(t - m_fBlendDuration);
        m_bBlending = false;
        m_fBlendDuration = 0.0f;
        D3DXMatrixIdentity(&m_blendStartMatrix);
        dTime = m_timer.GetTime();
        m_fLastTimerTime = t = float(dTime);
    }
    float position = 0.0f;
    if (!m_bBlending)
    {
        position = std::fmod(t, m_fDuration);
        // A clock running backwards gives a negative remainder: -0.25 s in a 1 s range becomes
        // 0.75 s.
        if (position < 0.0f)
            position += m_fDuration;
        // A count of -1 repeats without end. With a count of 2 and a duration of 1 s, play stops
        // once the clock reaches 2 s; the position is set explicitly because the remainder would
        // have wrapped past the end.
        if (m_iRepeatCount != -1 && std::floor(t / m_fDuration) >= float(m_iRepeatCount))
        {
            m_bPlaying = false;
            position = m_bResetToStart ? 0.0f : m_fDuration;
        }
    }
    // During a blend the position stays 0, so the animation waits at its range start.
    const float animationTime = m_fStartTime + position;
    FireEvents(animationTime);
    EvaluateKeys(animationTime, dTime);
}

// An event fires once as the animation time passes it, also when the time wrapped round since
// the last evaluation. Indices, since a callback may add events.
void Object::FireEvents(float fAnimationTime)
{
    const float last = m_fLastEventTime;
    const float m = fAnimationTime;
    for (size_t i = 0; i < m_events.size(); ++i)
    {
        const float e = m_events[i].time;
        if (e < m_fStartTime || e > m_fStartTime + m_fDuration)
            continue;
        // After a wrap from 0.9 to 0.1, events at 0.95 and 0.05 fire while one at 0.5 does not.
        const bool bFire = (m > last && e > last && m >= e) || (last > m && (e > last || m >= e)) || m == e;
        if (bFire && m_events[i].callback)
            m_events[i].callback(m_events[i].value, this, m);
    }
    m_fLastEventTime = m;
}

// Looks up the slot for the time, takes its key and blends towards the next one. It needs at least
// one key, since the last index is the key count minus one.
void Object::EvaluateKeys(float fAnimationTime, double dTimerTime)
{
    const TKeyMatrices& keys = *m_pKeyMatrices;
    const TKeyTimes& times = *m_pKeyTimes;
    const size_t last = keys.size() - 1;
    if (fAnimationTime >= float(m_uAnimTimeEnd) * 0.001f)
    {
        m_localMatrix = keys[last];
        return;
    }
    // The slot index is held inside the table: a last animation time beyond the slots' reach
    // (30 Hz grids) or a time before the first key would read outside it.
    const double slot = m_fFrameDuration > 0.0f ? std::trunc(double(fAnimationTime / m_fFrameDuration) * 1000.0) : 0.0;
    const double lastSlot = double(m_frameSlots.size() - 1);
    const size_t k = m_frameSlots[size_t(std::min(std::max(slot, 0.0), lastSlot))];
    // The last key has no successor to blend with.
    if (k >= last)
    {
        m_localMatrix = keys[last];
        return;
    }
    if (!m_bBlending)
    {
        const float span = times[k + 1] - times[k];
        // With keys at 0.033 and 0.1 s, a time of 0.05 s gives about 0.25. Equal key times take
        // the later key instead of dividing by zero.
        const float f = span > 0.0f ? (fAnimationTime - times[k]) / span : 1.0f;
        MatrixLerp(keys[k], keys[k + 1], f, &m_localMatrix);
        return;
    }
    // The blend runs from the saved pose straight to the key after the range start: 0.05 s into a
    // 0.2 s blend gives 0.25. The clamp holds a negative clock at the saved pose.
    const double a = std::min(std::max(dTimerTime / double(m_fBlendDuration), 0.0), 1.0);
    MatrixLerp(m_blendStartMatrix, keys[k + 1], float(a), &m_localMatrix);
}
