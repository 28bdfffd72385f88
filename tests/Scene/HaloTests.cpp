// Halos on the recording device with a scripted occlusion query: the query's answers (late,
// hidden, a lost device, none at all), the fades frame by frame on the fixed-step clock, the
// sizes by display width and the index setters.
#include "Engine/DeviceManager.h"
#include "Engine/HaloSystem.h"
#include "Engine/Timer.h"
#include "Graphics/RecordingDevice.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A query whose GetData answers come from the test.
class CScriptedQuery : public IDirect3DQuery9
{
public:
    // Called with the number of the GetData call (from 0); writes the pixel count.
    std::function<HRESULT(unsigned, DWORD*)> m_answer;
    // The number of GetData calls so far. QueryAnswers sets it back to 0 before each case, because
    // the scripts take it as their position.
    unsigned m_uGetDataCalls = 0;
    // Starts at 1, the share of the device that holds the query as a member, so a balanced AddRef
    // and Release bring it back to 1.
    ULONG m_uRefs = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_uRefs; }
    // Only counts down. The query is a member of CQueryDevice, so reaching 0 must not delete it.
    ULONG STDMETHODCALLTYPE Release() override { return --m_uRefs; }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return D3DERR_INVALIDCALL; }
    D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return D3DQUERYTYPE_OCCLUSION; }
    DWORD STDMETHODCALLTYPE GetDataSize() override { return sizeof(DWORD); }
    HRESULT STDMETHODCALLTYPE Issue(DWORD) override { return D3D_OK; }
    HRESULT STDMETHODCALLTYPE GetData(void* pData, DWORD dwSize, DWORD) override
    {
        // The script writes into this local, so it may store a count along with any result; the
        // caller's buffer is touched only on S_OK and when it has room for a DWORD.
        DWORD dwPixels = 0;
        const HRESULT hr = m_answer(m_uGetDataCalls++, &dwPixels);
        if (hr == S_OK && pData && dwSize >= sizeof(DWORD))
            *static_cast<DWORD*>(pData) = dwPixels;
        return hr;
    }
};
#pragma GCC diagnostic pop

// Hands out its one scripted query for every successful CreateQuery, so reference and GetData
// counts add up over all of them, and counts what the halo code asks for before passing draws on
// to the recording base.
class CQueryDevice : public CRecordingDevice
{
public:
    // A failure code makes CreateQuery return it with a null query and no reference added.
    HRESULT m_hrCreateQuery = D3D_OK;
    CScriptedQuery m_query;
    unsigned m_uQueries = 0;
    unsigned m_uPointDraws = 0;

    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE, IDirect3DQuery9** ppQuery) override
    {
        // Counted before the result is looked at, so failed creations count too.
        ++m_uQueries;
        *ppQuery = SUCCEEDED(m_hrCreateQuery) ? &m_query : nullptr;
        // The caller gets a reference of its own, as COM expects of a returned interface: the
        // count goes from 1 to 2, and the caller's Release takes it back.
        if (*ppQuery)
            m_query.AddRef();
        return m_hrCreateQuery;
    }
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT uCount, const void* pData,
                                              UINT uStride) override
    {
        // Point lists are counted apart from the other primitives;
        // OutOfViewAndDisabledHalosAskNothing expects one for each halo that is queried in a
        // frame.
        if (type == D3DPT_POINTLIST)
            ++m_uPointDraws;
        return CRecordingDevice::DrawPrimitiveUP(type, uCount, pData, uStride);
    }
};

class HaloTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_device.m_viewport = {0, 0, 1024, 768, 0.0f, 1.0f};
        CDeviceManager* pManager = CDeviceManager::GetInstance();
        pManager->SetDevice(&m_device);
        D3DXMATRIX view, projection;
        // An identity view with the left-handed projection puts the eye at the origin looking
        // along +z: z = 10 is in view between the planes at 1 and 1000, and z = -10 is behind the
        // eye.
        D3DXMatrixIdentity(&view);
        D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 4.0f / 3.0f, 1.0f, 1000.0f);
        pManager->SetTransform(D3DTS_VIEW, &view);
        pManager->SetTransform(D3DTS_PROJECTION, &projection);
        D3DXMatrixTranslation(&m_inView, 0.0f, 0.0f, 10.0f);
        // Answers at the first call. It reads m_bVisible when called, not when set up, so a test
        // can flip the flag between frames.
        m_device.m_query.m_answer = [this](unsigned, DWORD* pPixels) {
            *pPixels = m_bVisible ? 1 : 0;
            return S_OK;
        };
        // With a step of 1/60 s, frame counts stand for exact times, such as 30 frames for 0.5 s,
        // however fast the test runs.
        GetGlobalTimer()->SetSpeed(1.0f / 60.0f);
    }
    // The manager is a singleton that outlives the fixture, so it must drop its pointer before
    // m_device is destroyed. The halo systems are locals of the test bodies and are gone by now.
    void TearDown() override { CDeviceManager::GetInstance()->SetDevice(nullptr); }

    // Frames of 1/60 s on the fixed-step clock.
    void Frames(HaloSystem& system, int iFrames)
    {
        for (int i = 0; i < iFrames; ++i)
        {
            GetGlobalTimer()->Update();
            system.Render(nullptr);
        }
    }

    CQueryDevice m_device;
    D3DXMATRIX m_inView;
    bool m_bVisible = true;
};
} // namespace

TEST_F(HaloTest, QueryAnswers)
{
    struct TCase
    {
        const char* szName;
        HRESULT hrCreate;
        // Null only where creation fails: calling an empty std::function would throw, so that case
        // also shows that no GetData is made.
        std::function<HRESULT(unsigned, DWORD*)> answer;
        bool bVisible;
        unsigned uGetDataCalls;
    };
    // The late script says S_FALSE to calls 0, 1 and 2 and S_OK to call 3, hence 4 calls. A lost
    // device must end the wait at its first answer instead of being polled again.
    const TCase cases[] = {
        {"creation fails", D3DERR_NOTAVAILABLE, nullptr, false, 0},
        {"late answer", D3D_OK, [](unsigned u, DWORD* p) { *p = 3; return u < 3 ? S_FALSE : S_OK; }, true, 4},
        {"hidden", D3D_OK, [](unsigned, DWORD* p) { *p = 0; return S_OK; }, false, 1},
        {"lost device", D3D_OK, [](unsigned, DWORD*) { return D3DERR_DEVICELOST; }, false, 1},
    };
    HaloSystem system(&m_device);
    system.AddHalo("glow.dds", 64, m_inView, 500, 500);
    Halo* pHalo = system.GetHalo(0);
    // QueryVisibility is called directly here and not through Render, so the test works out the
    // screen position itself.
    ASSERT_TRUE(pHalo->UpdateScreenPosition());
    for (const TCase& c : cases)
    {
        m_device.m_hrCreateQuery = c.hrCreate;
        m_device.m_query.m_answer = c.answer;
        // All cases share one query; without this the hidden case would count 4 + 1 = 5 calls.
        m_device.m_query.m_uGetDataCalls = 0;
        EXPECT_EQ(HaloSystem::QueryVisibility(&m_device, *pHalo), c.bVisible) << c.szName;
        EXPECT_EQ(m_device.m_query.m_uGetDataCalls, c.uGetDataCalls) << c.szName;
        EXPECT_EQ(m_device.m_query.m_uRefs, 1u) << c.szName << ": the query is released";
    }
}

TEST_F(HaloTest, QueryThatNeverAnswersEndsHidden)
{
    HaloSystem system(&m_device);
    system.AddHalo("glow.dds", 64, m_inView, 500, 500);
    ASSERT_TRUE(system.GetHalo(0)->UpdateScreenPosition());
    // S_FALSE forever: the test can return only if QueryVisibility gives up by itself. More than
    // one call shows that it does poll first; the exact limit is left open.
    m_device.m_query.m_answer = [](unsigned, DWORD*) { return S_FALSE; };
    EXPECT_FALSE(HaloSystem::QueryVisibility(&m_device, *system.GetHalo(0)));
    EXPECT_GT(m_device.m_query.m_uGetDataCalls, 1u);
}

TEST_F(HaloTest, FadesFrameByFrame)
{
    // At 60 frames a second a frame moves alpha by less than 1 unit for hide times above 4.25 s:
    // the remainder is carried, so the halo still fades in its time.
    struct TCase
    {
        // Times in milliseconds for a full fade between 255 and 0.
        unsigned uHide, uShow;
        int iHiddenFrames, iAlphaHidden;
        int iShownFrames, iAlphaShown;
    };
    // A frame moves alpha by 255 / (60 * seconds): 4.25 for 1000 ms, 0.85 for 5000 and about 0.07
    // for 60000, where dropping the fractions would spoil the fade. The 302 frames are two more
    // than the 300 that 5 s take.
    const TCase cases[] = {
        {5000, 1000, 150, 128, 30, 255},  // half-way out in 2.5 s; 128 + 127.5 back in 0.5 s
        {5000, 1000, 302, 0, 30, 127},    // out after 5 s, half-way back in 0.5 s
        {0, 0, 1, 0, 1, 255},             // times of 0 switch at once
        {60000, 60000, 600, 213, 60, 217}, // a minute: 10 s take 42.5 units, 1 s 4.25
    };
    for (const TCase& c : cases)
    {
        // A new system for each case, since the expected values count down from a fresh halo's
        // 255.
        HaloSystem system(&m_device);
        system.AddHalo("glow.dds", 64, m_inView, c.uHide, c.uShow);
        system.DisableJitter(0);
        m_bVisible = false;
        Frames(system, c.iHiddenFrames);
        EXPECT_NEAR(system.GetHalo(0)->GetAlpha(), c.iAlphaHidden, 1) << "hide " << c.uHide;
        m_bVisible = true;
        Frames(system, c.iShownFrames);
        EXPECT_NEAR(system.GetHalo(0)->GetAlpha(), c.iAlphaShown, 1) << "show " << c.uShow;
    }
}

TEST_F(HaloTest, OutOfViewAndDisabledHalosAskNothing)
{
    HaloSystem system(&m_device);
    D3DXMATRIX behind;
    D3DXMatrixTranslation(&behind, 0.0f, 0.0f, -10.0f);
    system.AddHalo("glow.dds", 64, behind, 500, 500);
    system.AddHalo("glow.dds", 64, m_inView, 500, 500);
    system.SetHaloEnabled(1, false);
    system.AddHalo("glow.dds", 1, m_inView, 500, 500); // one pixel: too small to ask
    // Halo 0 is behind the eye, 1 is disabled and 2 is too small, so three frames must leave both
    // counters at 0. Enabling halo 1 then accounts for the single query and point draw.
    Frames(system, 3);
    EXPECT_EQ(m_device.m_uQueries, 0u);
    EXPECT_EQ(m_device.m_uPointDraws, 0u);
    system.SetHaloEnabled(1, true);
    Frames(system, 1);
    EXPECT_EQ(m_device.m_uQueries, 1u);
    EXPECT_EQ(m_device.m_uPointDraws, 1u);
}

TEST_F(HaloTest, SizeFollowsTheDisplayWidth)
{
    const struct
    {
        UINT uWidth;
        // The scaled size is size * width / 1024, so 64 at a width of 800 gives 50.
        unsigned uSize, uScaled;
    } cases[] = {{1024, 64, 64}, {2048, 64, 128}, {800, 64, 50}, {1024, 1, 1}};
    for (const auto& c : cases)
    {
        m_device.m_displayMode.Width = c.uWidth;
        HaloSystem system(&m_device);
        system.AddHalo("glow.dds", c.uSize, m_inView, 500, 500);
        EXPECT_EQ(system.GetHalo(0)->GetScaledSize(), c.uScaled) << c.uWidth;
        EXPECT_FLOAT_EQ(system.GetShowRadius(0), 30.0f * float(c.uSize));
        // Setting even the same size replaces the radius: AddHalo gives 30 times the unscaled
        // size, SetHaloSize 10 times the scaled one. At a width of 2048 it goes from 1920 to 1280.
        system.SetHaloSize(0, c.uSize);
        EXPECT_FLOAT_EQ(system.GetShowRadius(0), 10.0f * float(c.uScaled));
    }
}

TEST_F(HaloTest, IndexSettersIgnoreBadIndices)
{
    CLogWatch log;
    HaloSystem system(&m_device);
    system.AddHalo("glow.dds", 64, m_inView, 500, 500);
    // With one halo, index 1 is the first bad one, which catches a bound that is off by one; 5
    // lies well past the end.
    system.SetHaloSize(1, 10);
    system.SetShowRadius(5, 1.0f);
    system.SetHaloEnabled(5, false);
    system.DisableJitter(5);
    system.SetJitterSize(5, 1.0f);
    system.EnableDistanceFade(5);
    // The getter answers 0 for a missing halo.
    EXPECT_EQ(system.GetShowRadius(5), 0.0f);
    EXPECT_EQ(log.Count("HaloSystem::SetHaloSize: no halo 1"), 1);
    EXPECT_EQ(system.GetHalo(0)->GetScaledSize(), 64u);
    system.Clear();
    EXPECT_EQ(system.GetHaloCount(), 0u);
    EXPECT_EQ(system.GetTextureCount(), 0u);
}
