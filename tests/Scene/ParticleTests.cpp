// Particle systems and smoke on the recording device: stepping, emission, removal, the floor,
// the random sequence, the squares' corners and sizes, the smoke colours and each drawing style's
// states. The recording device makes no textures, so a test gives the map a stand-in pointer.
#include "Engine/DeviceManager.h"
#include "Engine/Map.h"
#include "Engine/Object.h"
#include "Engine/ParticleSystem.h"
#include "Graphics/RecordingDevice.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// Only the address counts: it is non-null and, being static, the same on each call. No COM object
// stands behind it, so calling a method through it, even AddRef or Release, would be undefined
// behaviour.
IDirect3DBaseTexture9* StandInTexture()
{
    static char s_byte;
    return reinterpret_cast<IDirect3DBaseTexture9*>(&s_byte);
}

// D3DX matrices work on row vectors, so the offset lands in the fourth row (_41, _42, _43). That
// is where a test below looks for the world's x.
D3DXMATRIX Translation(float x, float y, float z)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

// The device states each user-pointer draw saw.
class CDrawStateDevice : public CRecordingDevice
{
public:
    // Holds copies, not pointers, because the states are put back once the draw is over. A test
    // that looked at the device after Render would see the restored values.
    struct TUserDraw
    {
        UINT uVertices, uPrimitives, uStride;
        D3DFORMAT indexFormat;
        DWORD dwFVF;
        // The first index of textureStates is the stage, and the other indices are the D3DRS_ and
        // D3DTSS_ values themselves. D3DTSS_CONSTANT, the highest stage state, is 32, hence 33
        // entries.
        DWORD renderStates[256];
        DWORD textureStates[8][33];
    };
    std::vector<TUserDraw> m_userDraws;

    // Takes the snapshot first and then passes the call on unchanged, so the base class still
    // records the vertices and indices that Corner, SmokeColour and the index check read.
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT uMin, UINT uVertices, UINT uPrims,
                                                     const void* pIndices, D3DFORMAT format, const void* pData,
                                                     UINT uStride) override
    {
        TUserDraw draw;
        draw.uVertices = uVertices;
        draw.uPrimitives = uPrims;
        draw.uStride = uStride;
        draw.indexFormat = format;
        draw.dwFVF = m_dwFVF;
        // The byte counts come from the device's arrays, so the arrays in TUserDraw have to stay
        // at least as large as those. A change of size there needs the same change here.
        std::memcpy(draw.renderStates, m_renderStates, sizeof(m_renderStates));
        std::memcpy(draw.textureStates, m_textureStates, sizeof(m_textureStates));
        m_userDraws.push_back(draw);
        return CRecordingDevice::DrawIndexedPrimitiveUP(type, uMin, uVertices, uPrims, pIndices, format, pData,
                                                        uStride);
    }
};

class ParticleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager is a singleton shared by the tests, while the device belongs to one fixture
        // object, so each test hands over its own. The identity view makes unrotated squares lie
        // along the world's x and y axes.
        CDeviceManager::GetInstance()->SetDevice(&m_device);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        CDeviceManager::GetInstance()->SetTransform(D3DTS_VIEW, &identity);
    }
    // Runs before the fixture's members are destroyed, so the systems in m_systems are deleted
    // when the manager has already let go of the device.
    void TearDown() override { CDeviceManager::GetInstance()->SetDevice(nullptr); }

    // A system of capacity trunc(rate x life) at the origin, no velocity or gravity, drawable.
    template <class T = ParticleSystem>
    T* Make(float fRate, float fLive, float fBirth = 0.0f, float fHide = 0.0f,
            D3DXMATRIX velocity = Translation(0, 0, 0), D3DXMATRIX gravity = Translation(0, 0, 0))
    {
        T* p = new T(&m_device, "missing.dds", fRate, Translation(0, 0, 0), velocity, gravity, fLive, fBirth, fHide);
        p->GetMap()->AddTexture(StandInTexture());
        // The fixture owns the system from here on. The returned plain pointer stays good until
        // the end of the test and must not be deleted by it.
        m_systems.emplace_back(p);
        return p;
    }

    // Declared before m_systems, and so destroyed after it: the systems were built with a pointer
    // to this device.
    CDrawStateDevice m_device;
    std::vector<std::unique_ptr<ParticleSystem>> m_systems;
};

// The four vertices of particle i in the last draw (stride 32 for a system, 28 for smoke).
D3DXVECTOR3 Corner(const CRecordingDevice& device, UINT uStride, unsigned i, unsigned uCorner)
{
    // The vertex buffer is a run of bytes with the position first in each vertex. Corner 2 of
    // particle 1 in a smoke draw starts at (1 x 4 + 2) x 28 = 168. The last draw has to contain
    // particle i, as the index is not checked here.
    D3DXVECTOR3 v;
    std::memcpy(&v, &device.m_lastUserVertices[(size_t(i) * 4 + uCorner) * uStride], sizeof(v));
    return v;
}

DWORD SmokeColour(const CRecordingDevice& device, unsigned i)
{
    // The colour follows the three position floats, hence the 12 bytes. Only the particle's first
    // corner is read.
    DWORD dw;
    std::memcpy(&dw, &device.m_lastUserVertices[size_t(i) * 4 * 28 + 12], sizeof(dw));
    return dw;
}
} // namespace

TEST_F(ParticleTest, UpdateStepsAreAtMostATenthOfASecond)
{
    // Semi-implicit Euler under unit acceleration: the position tells the steps apart.
    ParticleSystem* p = Make(10.0f, 100.0f, 0.0f, 0.0f, Translation(0, 0, 0), Translation(0, 0, 1));
    // With the rate at 0 the emit count is the only source of particles, so exactly one is there
    // to be measured.
    p->SetParticlesPerSecond(0.0f);
    p->SetEmitCount(1);
    p->Update(0.0f);
    EXPECT_EQ(p->GetParticleCount(), 0u) << "an update of 0 emits nothing";
    // 0.35 s is cut into 0.1, 0.1, 0.1 and about 0.05. The particle comes out in the first of
    // these and moves in all four: z goes 0.01, 0.03, 0.06, 0.0775. One step of 0.35 would give
    // 0.1225.
    p->Update(0.35f);
    ASSERT_EQ(p->GetParticleCount(), 1u);
    float v = 0.0f, z = 0.0f;
    // The last step is written as a subtraction because the float remainder may differ in its last
    // bits from a literal 0.05.
    for (float dt : {0.1f, 0.1f, 0.1f, 0.35f - 0.1f - 0.1f - 0.1f})
    {
        v += dt;
        z += dt * v;
    }
    EXPECT_FLOAT_EQ(p->GetParticles()[0].position.z, z);
    EXPECT_FLOAT_EQ(p->GetParticles()[0].age, 0.35f);
}

TEST_F(ParticleTest, EmissionFollowsTheRateAndDropsTheRemainder)
{
    struct TCase
    {
        float fRate, fStep;
        std::vector<unsigned> counts; // live particles after each update
    };
    // At rate 10, a step of 0.05 s is worth half a particle, so time gathers over two updates
    // before one comes out. At rate 15, a step of 0.1 s is worth 1.5: one comes out and the half
    // is lost. Carrying it over would give 1, 3, 4, 6.
    const TCase cases[] = {
        {10.0f, 0.05f, {0, 1, 1, 2, 2, 3}},
        {15.0f, 0.1f, {1, 2, 3, 4}},
    };
    for (const TCase& c : cases)
    {
        // A life of 100 s keeps deaths out of the counts, and the capacities of 1000 and 1500 are
        // far from being reached.
        ParticleSystem* p = Make(c.fRate, 100.0f);
        for (size_t i = 0; i < c.counts.size(); ++i)
        {
            p->Update(c.fStep);
            EXPECT_EQ(p->GetParticleCount(), c.counts[i]) << "rate " << c.fRate << " update " << i;
        }
    }
}

TEST_F(ParticleTest, FullSystemBurstsWhenParticlesDie)
{
    // The capacity is fixed here by rate x life. The calls below change the rate and the life but
    // leave the room for 10 as it is.
    ParticleSystem* p = Make(10.0f, 1.0f); // room for 10
    p->SetParticlesPerSecond(5.0f);        // alone under one particle a step
    p->SetTimes(0.45f, 0.0f, 0.0f);
    p->SetEmitCount(10);
    p->Update(0.1f);
    ASSERT_EQ(p->GetParticleCount(), 10u);
    // Ages run 0.1 after the first update, then 0.2, 0.3, 0.4 and 0.5. The fifth pass finds 0.5
    // above the life of 0.45 and removes all ten. The count is 0 after it, so nothing new may come
    // out in that same update.
    for (int i = 0; i < 5; ++i)
        p->Update(0.1f);
    EXPECT_EQ(p->GetParticleCount(), 0u) << "all ten die together";
    p->Update(0.1f);
    // No time is lost while the system is full: six steps of 0.1 s have passed since the burst,
    // and 0.6 x 5 = 3.
    EXPECT_EQ(p->GetParticleCount(), 3u) << "0.6 s of rate 5 come out in one step";
}

TEST_F(ParticleTest, LifeZeroGoesTheStepAfterItsEmission)
{
    ParticleSystem* p = Make(10.0f, 1.0f);
    p->SetParticlesPerSecond(0.0f);
    p->SetTimes(0.0f, 0.0f, 0.0f);
    p->SetEmitCount(1);
    // The particle's age is already 0.1 after this update, above its life of 0, yet it has to
    // remain. Even a life of 0 can therefore be drawn once before the next update removes it.
    p->Update(0.1f);
    EXPECT_EQ(p->GetParticleCount(), 1u);
    p->Update(0.1f);
    EXPECT_EQ(p->GetParticleCount(), 0u);
}

TEST_F(ParticleTest, FloorDampsOnlyBelowItsHeight)
{
    // The particle moves along x only, so its height stays at the start value and each case lies
    // wholly on one side of the floor at 0.
    for (float fStartZ : {-1.0f, 1.0f})
    {
        ParticleSystem* p = Make(10.0f, 100.0f, 0.0f, 0.0f, Translation(1, 0, 0));
        p->SetParticlesPerSecond(0.0f);
        p->SetStartPosition(0.0f, 0.0f, fStartZ);
        p->SetFloor(0.0f, 0.5f, 0.25f, 1.0f);
        p->SetEmitCount(1);
        // The factor 0.5 applies once a step: 1 becomes 0.5 and then 0.25. The step that emits the
        // particle damps it too, otherwise 0.5 would be left.
        p->Update(0.1f);
        p->Update(0.1f);
        const D3DXVECTOR3& v = p->GetParticles()[0].velocity;
        const float fExpected = fStartZ < 0.0f ? 0.25f : 1.0f;
        EXPECT_FLOAT_EQ(v.x, fExpected) << "start z " << fStartZ;
    }
}

TEST_F(ParticleTest, EveryBirthTermTakesItsRandomNumber)
{
    // Spreads of 0 still draw: 13 numbers a particle, one more for the rate of a step.
    struct TCase
    {
        int iEmitCount;
        int iDraws;
    };
    // An emit count of 1 bypasses the rate, which leaves the 13 birth numbers. With 0 the rate
    // decides, 10 x 0.1 = 1 particle, and its own number makes 14.
    for (const TCase& c : {TCase{1, 13}, TCase{0, 14}})
    {
        srand(7);
        std::vector<int> reference;
        // Reads one number more than the update should use. The last entry, at index iDraws, is
        // the first number the update must leave untouched.
        for (int i = 0; i <= c.iDraws; ++i)
            reference.push_back(rand());
        ParticleSystem* p = Make(10.0f, 100.0f);
        p->SetEmitCount(c.iEmitCount);
        // Seeding again after the system is built puts the sequence back to its start, so nothing
        // done in between can shift the count.
        srand(7);
        p->Update(0.1f);
        ASSERT_EQ(p->GetParticleCount(), 1u);
        EXPECT_EQ(rand(), reference[size_t(c.iDraws)]) << "emit count " << c.iEmitCount;
    }
}

TEST_F(ParticleTest, CapacityIsHeldToSixteenBitIndices)
{
    CLogWatch log;
    ParticleSystem* p = Make(10.0f, 1.0f);
    // 20000 particles would need 80000 vertices, but a 16-bit index reaches 65536 at most, which
    // is 16384 squares of four.
    p->Reserve(20000);
    EXPECT_EQ(p->GetMaxParticles(), ParticleSystem::MaxParticles);
    EXPECT_EQ(log.Count("16-bit indices"), 1);
    // The limit has to hold in the constructor as well: 1000 x 100 asks for 100000 particles.
    ParticleSystem* q = Make(1000.0f, 100.0f);
    EXPECT_EQ(q->GetMaxParticles(), ParticleSystem::MaxParticles);
    // The product is -10. Turned straight into an unsigned count it could become a huge capacity,
    // so it has to end at 0.
    EXPECT_EQ(Make(-5.0f, 2.0f)->GetMaxParticles(), 0u) << "a negative rate has no room";
}

TEST_F(ParticleTest, OneIndexedDrawAndNoStateLeftBehind)
{
    // 30 x 0.1 gives three particles in one step, hence 12 vertices, 6 triangles and 18 indices in
    // the draw below.
    ParticleSystem* p = Make(30.0f, 10.0f);
    p->SetParticleSize(2);
    p->Update(0.1f);
    ASSERT_EQ(p->GetParticleCount(), 3u);
    DWORD renderStates[256], textureStates[8][33];
    // Copied after Update and just before Render, so that a difference found at the end of the
    // test can only come from Render.
    std::memcpy(renderStates, m_device.m_renderStates, sizeof(renderStates));
    std::memcpy(textureStates, m_device.m_textureStates, sizeof(textureStates));
    p->Render();
    ASSERT_EQ(m_device.m_userDraws.size(), 1u);
    const CDrawStateDevice::TUserDraw& draw = m_device.m_userDraws[0];
    EXPECT_EQ(draw.uVertices, 12u);
    EXPECT_EQ(draw.uPrimitives, 6u);
    EXPECT_EQ(draw.uStride, 32u);
    EXPECT_EQ(draw.indexFormat, D3DFMT_INDEX16);
    EXPECT_EQ(draw.dwFVF, DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    // Source alpha with a destination factor of one adds the squares to the picture. The sum does
    // not depend on their order, so no sorting is needed for it.
    EXPECT_EQ(draw.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(draw.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_ONE));
    EXPECT_EQ(draw.renderStates[D3DRS_CULLMODE], DWORD(D3DCULL_NONE));
    EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
    EXPECT_EQ(draw.renderStates[D3DRS_ZWRITEENABLE], DWORD(FALSE));
    // Each particle repeats 0, 1, 2, 3, 2, 1 with 4 added per particle. The two triangles share
    // the edge between corners 1 and 2, which leaves 0 and 3 as the opposite pair.
    const std::vector<WORD> pattern = {0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5, 8, 9, 10, 11, 10, 9};
    // The recorded indices are bytes as well, so 18 indices of two bytes make 36.
    ASSERT_EQ(m_device.m_lastUserIndices.size(), pattern.size() * 2);
    EXPECT_EQ(std::memcmp(m_device.m_lastUserIndices.data(), pattern.data(), pattern.size() * 2), 0);
    EXPECT_EQ(std::memcmp(renderStates, m_device.m_renderStates, sizeof(renderStates)), 0);
    EXPECT_EQ(std::memcmp(textureStates, m_device.m_textureStates, sizeof(textureStates)), 0);
}

TEST_F(ParticleTest, MissingTextureDrawsNothingButSetsTheWorld)
{
    CLogWatch log;
    ParticleSystem system(&m_device, "nowhere.dds", 10.0f, Translation(0, 0, 0), Translation(0, 0, 0),
                          Translation(0, 0, 0), 10.0f, 0.0f, 0.0f);
    // The offset of 5 marks the world matrix: finding it in the manager afterwards shows that
    // Render sets the transform even when it has nothing to draw.
    system.SetTransform(Translation(5, 0, 0));
    system.Update(0.5f);
    system.Render();
    // The second call checks that the missing file is reported once and not on each frame.
    system.Render();
    EXPECT_GT(system.GetParticleCount(), 0u);
    EXPECT_EQ(m_device.m_uDraws, 0u);
    EXPECT_EQ(CDeviceManager::GetInstance()->GetTransform(D3DTS_WORLD)->_41, 5.0f);
    EXPECT_EQ(log.Count("Can't load particle texture \"nowhere.dds\""), 1);
}

TEST_F(ParticleTest, UnrotatedDiagonalsFollowTheCamera)
{
    D3DXMATRIX view;
    // The eye lies off all the axes, so a mix-up of the view matrix's rows and columns, or of
    // right and up, changes the numbers.
    const D3DXVECTOR3 eye(3.0f, -4.0f, 2.0f), at(0.0f, 0.0f, 0.0f), up(0.0f, 0.0f, 1.0f);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    CDeviceManager::GetInstance()->SetTransform(D3DTS_VIEW, &view);
    ParticleSystem* p = Make(10.0f, 10.0f);
    p->ClearRotationRange();
    p->SetParticleSize(4);
    p->SetEmitCount(1);
    p->Update(0.1f);
    p->Render();
    // With row vectors, the camera's axes in world space are the columns of the view matrix: right
    // is the first and up the second.
    const D3DXVECTOR3 right(view._11, view._21, view._31), camUp(view._12, view._22, view._32);
    const D3DXVECTOR3 c0 = Corner(m_device, 32, 0, 0), c1 = Corner(m_device, 32, 0, 1);
    const D3DXVECTOR3 c2 = Corner(m_device, 32, 0, 2), c3 = Corner(m_device, 32, 0, 3);
    // A size of 4 is the length of the diagonal, so a quarter of it has length 1. Corner 0 to 3
    // runs to the right and corner 2 to 1 runs up: the unrotated square stands on its point.
    const D3DXVECTOR3 along = (c3 - c0) * 0.25f, across = (c1 - c2) * 0.25f;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(along[i], right[i], 1e-5f) << "axis " << i;
        EXPECT_NEAR(across[i], camUp[i], 1e-5f) << "axis " << i;
    }
}

TEST_F(ParticleTest, GrowInAndShrinkSizes)
{
    // Steps of 1/16 s keep ages exact. Birth 0.25 s, life 1 s, size 2: half-diagonal 1.
    struct TCase
    {
        bool bReduce;
        float fLive, fBirth;
        int iUpdates;
        float fHalfDiagonal;
    };
    // After birth the factor is (life - age) / (life - birth). Ten updates give an age of 0.625,
    // and 0.375 / 0.75 = 0.5. At 17 updates it would be negative, which would swap the corners, so
    // it is held at 0.
    const TCase cases[] = {
        {true, 1.0f, 0.25f, 2, 0.5f},   // grow-in at half the birth
        {true, 1.0f, 0.25f, 4, 1.0f},   // full at age = birth
        {true, 1.0f, 0.25f, 10, 0.5f},  // half-way from birth to life
        {true, 1.0f, 0.25f, 16, 0.0f},  // nothing at age = life
        {true, 1.0f, 0.25f, 17, 0.0f},  // past its life: still nothing, not turned over
        {false, 1.0f, 0.25f, 16, 1.0f}, // no shrink without reduceInTime
        {true, 0.5f, 0.5f, 9, 1.0f},    // life = birth: no shrink, no 0 / 0
    };
    for (const TCase& c : cases)
    {
        ParticleSystem* p = Make(10.0f, 10.0f, c.fBirth);
        p->ClearRotationRange();
        p->SetParticleSize(2);
        p->SetParticlesPerSecond(0.0f);
        p->SetTimes(c.fLive, c.fBirth, 0.0f, c.bReduce);
        p->SetEmitCount(1);
        for (int i = 0; i < c.iUpdates; ++i)
            p->Update(0.0625f);
        // Without this a Render that drew nothing would leave the vertices of the case before, and
        // the size check could pass on them. A square of size 0 still has to be drawn.
        m_device.m_lastUserVertices.clear();
        p->Render();
        ASSERT_EQ(m_device.m_lastUserVertices.size(), 4u * 32u) << c.iUpdates << " updates";
        const D3DXVECTOR3 c0 = Corner(m_device, 32, 0, 0), c1 = Corner(m_device, 32, 0, 1);
        // Under the identity view corner 0 lies at -x and corner 1 at +y, so each of the two
        // coordinates gives the half-diagonal by itself.
        EXPECT_FLOAT_EQ(-c0.x, c.fHalfDiagonal) << c.iUpdates << " updates, reduce " << c.bReduce;
        EXPECT_FLOAT_EQ(c1.y, c.fHalfDiagonal) << c.iUpdates << " updates, reduce " << c.bReduce;
    }
}

TEST_F(ParticleTest, NegativeOwnBirthHasNoGrowIn)
{
    // A seed whose birth draw (the second) makes birth 0.25 + r below 0.
    unsigned uSeed = 1;
    for (;; ++uSeed)
    {
        srand(uSeed);
        rand();
        // Maps 0..32767 to -1..1. Asking for less than -0.5, and not just less than -0.25, puts
        // the birth time below -0.25, well clear of 0.
        if (rand() * 2.0f / 32767.0f - 1.0f < -0.5f)
            break;
    }
    ParticleSystem* p = Make(10.0f, 10.0f, 0.25f);
    p->ClearRotationRange();
    p->SetParticleSize(2);
    p->SetNoiseBirthTime(1.0f);
    p->SetEmitCount(1);
    // The seed is set right before the update so that the second number drawn is the one the loop
    // tested. Anything that calls rand in between would spoil the choice.
    srand(uSeed);
    p->Update(0.0625f);
    ASSERT_LT(p->GetParticles()[0].birth, 0.0f);
    p->Render();
    // Age over birth would be negative here. A particle with such a birth time has its full size,
    // half-diagonal 1, from its first step.
    EXPECT_FLOAT_EQ(Corner(m_device, 32, 0, 3).x, 1.0f);
}

TEST_F(ParticleTest, EmitterDeletedFallsBackToTheStartPosition)
{
    ParticleSystem* p = Make(10.0f, 10.0f);
    p->SetParticlesPerSecond(0.0f);
    p->SetStartPosition(1.0f, 2.0f, 3.0f);
    {
        // The emitter dies at the end of this block while the system still has it set. Nothing
        // tells the system by hand, so it has to notice the deletion itself.
        Object emitter("Emitter");
        emitter.GetWorldMatrix()->_41 = 7.0f;
        p->SetEmitter(&emitter);
        p->SetEmitCount(1);
        p->Update(0.0625f);
        EXPECT_FLOAT_EQ(p->GetParticles()[0].position.x, 7.0f);
    }
    p->SetEmitCount(1);
    p->Update(0.0625f);
    // The first particle is still alive at index 0, so the new one is at index 1. Its x is the
    // start position's 1, not the emitter's 7.
    EXPECT_FLOAT_EQ(p->GetParticles()[1].position.x, 1.0f);
}

TEST_F(ParticleTest, SmokeAlphaTable)
{
    // Hide 2 s, life 10 s; steps of 1/16 s keep ages exact.
    struct TCase
    {
        bool bReduce;
        int iUpdates;
        DWORD dwAlpha;
    };
    // The fade covers the last 2 s of the life: 128 updates are 8 s and still opaque, 144 are 9 s
    // and half of 255 rounded to 128, 160 are 10 s and 0. Without reduceInTime the alpha stays at
    // 255.
    const TCase cases[] = {{true, 128, 255}, {true, 144, 128}, {true, 160, 0}, {false, 144, 255}};
    for (const TCase& c : cases)
    {
        Smoke* p = Make<Smoke>(10.0f, 20.0f, 0.0f, 2.0f);
        p->SetParticlesPerSecond(0.0f);
        p->SetTimes(10.0f, 0.0f, 2.0f, c.bReduce);
        p->SetEmitCount(1);
        for (int i = 0; i < c.iUpdates; ++i)
            p->Update(0.0625f);
        for (int iStyle = 0; iStyle < 3; ++iStyle)
        {
            m_device.m_lastUserVertices.clear();
            if (iStyle == 0)
                p->Render();
            else if (iStyle == 1)
                p->RenderBlended();
            else
                p->RenderBlendedFadeIn();
            ASSERT_EQ(m_device.m_lastUserVertices.size(), 4u * 28u);
            EXPECT_EQ(SmokeColour(m_device, 0) >> 24, c.dwAlpha)
                << "style " << iStyle << ", " << c.iUpdates << " updates, reduce " << c.bReduce;
        }
    }
}

TEST_F(ParticleTest, SmokeGrowInAndColour)
{
    // Birth 1 s, age 0.25 s: a quarter of the size in every style, alpha 64 only when fading in.
    Smoke* p = Make<Smoke>(10.0f, 20.0f, 1.0f, 0.0f);
    p->ClearRotationRange();
    p->SetParticleSize(8);
    p->SetParticlesPerSecond(0.0f);
    // Red and green are out of range on purpose: 1.5 is held to FF and -0.25 to 00, while 0.5
    // becomes 80. The colour's own alpha of 0.1 must not show up in the result.
    p->SetColor(D3DXCOLOR(1.5f, -0.25f, 0.5f, 0.1f));
    p->SetEmitCount(1);
    for (int i = 0; i < 4; ++i)
        p->Update(0.0625f);
    struct TCase
    {
        void (Smoke::*pDraw)();
        DWORD dwColour;
    };
    // The fade-in alpha is a quarter of 255, 63.75, rounded to 64, which is 0x40.
    const TCase cases[] = {{&Smoke::Render, 0xFFFF0080},
                           {&Smoke::RenderBlended, 0xFFFF0080},
                           {&Smoke::RenderLocal, 0xFFFF0080},
                           {&Smoke::RenderBlendedFadeIn, 0x40FF0080}};
    for (const TCase& c : cases)
    {
        (p->*c.pDraw)();
        EXPECT_EQ(SmokeColour(m_device, 0), c.dwColour);
        EXPECT_FLOAT_EQ(Corner(m_device, 28, 0, 3).x, 1.0f) << "a quarter of the half-diagonal 4";
    }
}

TEST_F(ParticleTest, SmokeStylesStates)
{
    struct TCase
    {
        void (Smoke::*pDraw)();
        DWORD dwAlphaArg1, dwAlphaArg2, dwAlphaOp, dwDestBlend;
        bool bAmbientWhite;
    };
    // The diffuse effect's first technique leaves texture x factor in stage 0's alpha.
    const TCase cases[] = {
        {&Smoke::Render, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTOP_MODULATE, D3DBLEND_ONE, true},
        {&Smoke::RenderBlended, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE2X, D3DBLEND_INVSRCALPHA, false},
        {&Smoke::RenderBlendedFadeIn, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DBLEND_INVSRCALPHA, false},
    };
    Smoke* p = Make<Smoke>(10.0f, 20.0f);
    // 0.2 s is two steps of one particle each, hence the 8 vertices below.
    p->Update(0.2f);
    // Set before the copies are taken, and to a value other than the D3DCULL_NONE a plain system
    // draws with, so a style that changed the cull mode would be noticed.
    CDeviceManager::GetInstance()->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    DWORD renderStates[256], textureStates[8][33];
    std::memcpy(renderStates, m_device.m_renderStates, sizeof(renderStates));
    std::memcpy(textureStates, m_device.m_textureStates, sizeof(textureStates));
    for (const TCase& c : cases)
    {
        m_device.m_userDraws.clear();
        (p->*c.pDraw)();
        ASSERT_EQ(m_device.m_userDraws.size(), 1u);
        const CDrawStateDevice::TUserDraw& draw = m_device.m_userDraws[0];
        EXPECT_EQ(draw.uStride, 28u);
        EXPECT_EQ(draw.uVertices, 8u);
        EXPECT_EQ(draw.dwFVF, DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1));
        EXPECT_EQ(draw.textureStates[0][D3DTSS_ALPHAARG1], c.dwAlphaArg1);
        EXPECT_EQ(draw.textureStates[0][D3DTSS_ALPHAARG2], c.dwAlphaArg2);
        EXPECT_EQ(draw.textureStates[0][D3DTSS_ALPHAOP], c.dwAlphaOp);
        EXPECT_EQ(draw.renderStates[D3DRS_DESTBLEND], c.dwDestBlend);
        // Compares two truth values: the additive style needs a white ambient, and the blended
        // ones must not have it.
        EXPECT_EQ(draw.renderStates[D3DRS_AMBIENT] == 0xFFFFFFFF, c.bAmbientWhite);
        EXPECT_EQ(draw.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
        EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
        EXPECT_EQ(draw.renderStates[D3DRS_ZWRITEENABLE], DWORD(FALSE));
        EXPECT_EQ(draw.renderStates[D3DRS_CULLMODE], DWORD(D3DCULL_CW)) << "smoke keeps the cull mode";
        // D3DMCS_COLOR1 takes the material colours from the diffuse colour in the vertex, which is
        // where the smoke's colour and alpha are stored.
        for (D3DRENDERSTATETYPE state :
             {D3DRS_AMBIENTMATERIALSOURCE, D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_EMISSIVEMATERIALSOURCE})
            EXPECT_EQ(draw.renderStates[state], DWORD(D3DMCS_COLOR1));
        // Checked inside the loop, as a state left behind by one style would otherwise be taken
        // for the next one's work.
        EXPECT_EQ(std::memcmp(renderStates, m_device.m_renderStates, sizeof(renderStates)), 0);
        EXPECT_EQ(std::memcmp(textureStates, m_device.m_textureStates, sizeof(textureStates)), 0);
    }
}

TEST_F(ParticleTest, SmokeDrawsBeforeItsFirstReserve)
{
    Smoke* p = Make<Smoke>(10.0f, 2.0f);
    p->Update(0.5f);
    ASSERT_EQ(p->GetParticleCount(), 5u);
    p->RenderBlended();
    ASSERT_EQ(m_device.m_userDraws.size(), 1u);
    EXPECT_EQ(m_device.m_userDraws[0].uVertices, 20u);
    // Grows the room from 10 x 2 = 20 to 30 while five particles are alive, and the next draw must
    // fit the new size.
    p->Reserve(30);
    p->Update(1.0f);
    p->RenderBlended();
    // Compared with the live count, not a fixed number, because cutting 1.0 s into float steps of
    // 0.1 may leave a tiny extra step.
    EXPECT_EQ(m_device.m_userDraws.back().uVertices, 4u * p->GetParticleCount());
    EXPECT_GT(p->GetParticleCount(), 5u);
}
