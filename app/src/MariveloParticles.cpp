// The 23 particle systems of the main pack: splashes, bow waves, bubbles, streams, fountains and
// plankton, each a Smoke at a dummy of the pack, tuned once by its group of the main set.
#include "MariveloApp.h"

#include "TuningConversions.h"

#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Object.h"
#include "Engine/ParticleSystem.h"
#include "Engine/Scene.h"

#include <cstring>

namespace
{
// Builds one Smoke per table row at start-up. InitParticleSystems calls MakeParticleSystem for
// each slot, which places the system at its dummy, reads its tuning by group name plus suffix and
// runs it forward with PreWarmParticles, so that it is already filled when first seen. A second
// pass sets the map alphas. The main scene and the main tuning set must be loaded before; a
// missing dummy leaves a null slot, which users of m_pParticles must expect.
struct TParticleSlot
{
    const char* szDummy;
    const char* szTexture;
    const char* szGroup;
    bool bMirrored;    // the twin at the partner dummy: Y components negated
    float fPreWarm;    // seconds
};
// The row number is the index in m_pParticles and must agree with c_planktonSlot, so a row
// inserted above the plankton moves that constant too. ParticleSlots has to match the number of
// rows: with fewer rows the rest would hold null names.
const TParticleSlot c_particleSlots[CMariveloApp::ParticleSlots] = {
    {"Dummy_splash01", "splash.jpg", "PSplash01", false, 3.0f},
    {"Dummy_splash02", "splash.jpg", "PSplash01", true, 3.0f},
    {"Dummy_splash03", "splash.jpg", "PSplash_S03", false, 3.0f},
    {"Dummy_splash03", "bubble.jpg", "PSplash_B03", false, 3.0f},
    {"Dummy_burun01", "splash.jpg", "PBurun_S01", false, 3.0f},
    {"Dummy_burun02", "splash.jpg", "PBurun_S01", true, 4.0f},
    {"Dummy_burun01", "bubble.jpg", "PBurun_B01", false, 3.0f},
    {"Dummy_burun02", "bubble.jpg", "PBurun_B01", true, 4.0f},
    {"Dummy_bubble01", "bubble.jpg", "PBubble01", false, 3.0f},
    {"Dummy_bubble02", "bubble.jpg", "PBubble01", true, 3.0f},
    {"Dummy_bubble03", "bubble.jpg", "PBubble03", false, 3.0f},
    {"Dummy_bubble04", "bubble.jpg", "PBubble03", true, 3.0f},
    {"Dummy_bubble05", "bubble.jpg", "PBubble05", false, 3.0f},
    {"Dummy_bubble06", "bubble.jpg", "PBubble06", false, 3.0f},
    {"Dummy_streamdown01", "bubble2.jpg", "PStreamDown_S01", false, 3.0f},
    {"Dummy_streamdown02", "bubble2.jpg", "PStreamDown_S01", true, 4.0f},
    {"Dummy_streamdown01", "bubble.jpg", "PStreamDown_B01", false, 3.0f},
    {"Dummy_streamdown02", "bubble.jpg", "PStreamDown_B01", true, 4.0f},
    {"Dummy_fountain01", "splash.jpg", "PFountain_S01", false, 3.0f},
    {"Dummy_fountain02", "splash.jpg", "PFountain_S01", true, 4.0f},
    {"Dummy_fountain01", "bubble.jpg", "PFountain_B01", false, 3.0f},
    {"Dummy_fountain02", "bubble.jpg", "PFountain_B01", true, 4.0f},
    {"Dummy_plankton", "plankton.jpg", "PPlankton01", false, 25.0f},
};
// The plankton drifts where its dummy was at set-up, in its own white.
const int c_planktonSlot = 22;

// A block whose last row is (x, y, z, 0), the rest 0: the form start velocity and gravity take.
D3DXMATRIX LastRow(float x, float y, float z)
{
    D3DXMATRIX block(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, x, y, z, 0.0f);
    return block;
}
} // namespace

// Updates in fixed steps of 0.1 seconds and returns how many were made. The loop tests at its end,
// so even zero seconds give one update.
int PreWarmParticles(ParticleSystem* pSystem, float fSeconds)
{
    // The counts the systems are tuned to come from a single-precision counter: 31 updates for
    // 3 s, 41 for 4 s, 250 for 25 s.
    float fLeft = fSeconds;
    int iUpdates = 0;
    do
    {
        pSystem->Update(0.1f);
        ++iUpdates;
        // Rounding leaves a small positive rest after thirty subtractions from 3.0, hence the 31st
        // update. Dividing once, or counting in double, could change the number.
        fLeft = fLeft - 0.1f;
    } while (fLeft > 0.0f);
    return iUpdates;
}

// Returns a new Smoke that the caller takes over, or null without the dummy.
Smoke* CMariveloApp::MakeParticleSystem(int iSlot)
{
    const TParticleSlot& slot = c_particleSlots[iSlot];
    Object* pDummy = m_pMainScene ? m_pMainScene->GetObject(slot.szDummy, Object::KindNode) : nullptr;
    if (!pDummy)
    {
        g_log.Printf("Object \"%s\" is not in the main scene: particle system %d skipped\n", slot.szDummy, iSlot);
        return nullptr;
    }
    const std::string strGroup = slot.szGroup;
    auto value = [&](const char* szSuffix) { return MainValue((strGroup + szSuffix).c_str()); };
    // Twins share one tuning group, and only the Y parts of velocity, gravity and noise change
    // sign: a StartVelY of 2 becomes -2 for the mirrored one.
    const float fY = slot.bMirrored ? -1.0f : 1.0f;
    Smoke* pSmoke = new Smoke(m_pd3dDevice, slot.szTexture, 0.0f, *pDummy->GetWorldMatrix(), LastRow(0, 0, 0),
                              LastRow(0, 0, 0), 0.0f, 0.0f, 0.0f);
    pSmoke->SetStartVelocity(LastRow(value("StartVelX"), fY * value("StartVelY"), value("StartVelZ")));
    pSmoke->SetGravity(LastRow(value("GravityX"), fY * value("GravityY"), value("GravityZ")));
    const float fLive = value("LiveTime");
    const float fRate = value("ParticlesPerSecond");
    pSmoke->SetTimes(fLive, value("BirthTime"), value("HideTime"), value("ReduceinTime") > 0.0f);
    // Lifetime times birth rate is the number alive at once in steady flow: 2 seconds at 50 per
    // second need room for 100.
    const float fCapacity = fLive * fRate;
    pSmoke->Reserve(TuningToCount(fCapacity));
    pSmoke->SetParticlesPerSecond(fRate);
    pSmoke->SetParticleSize(TuningToCount(value("ParticleSize")));
    pSmoke->SetNoiseParticlesPerSecond(value("NoiseParticlesPerSecond"));
    pSmoke->SetNoiseParticleSize(value("NoiseParticleSize"));
    pSmoke->SetNoiseStartPos(value("NoiseStartPosX"), fY * value("NoiseStartPosY"), value("NoiseStartPosZ"));
    pSmoke->SetNoiseStartVel(value("NoiseStartVelX"), fY * value("NoiseStartVelY"), value("NoiseStartVelZ"));
    // Without an emitter the plankton keeps the matrix given to its constructor; the other systems
    // are tied to their dummy.
    if (iSlot != c_planktonSlot)
    {
        pSmoke->SetColor(D3DXCOLOR(value("ColorR"), value("ColorG"), value("ColorB"), 0.0f));
        pSmoke->SetEmitter(pDummy);
    }
    // An exact comparison, so the streams with "bubble2.jpg" keep their rotation range.
    if (strcmp(slot.szTexture, "bubble.jpg") == 0)
        pSmoke->ClearRotationRange();
    // Reset comes after the tuning and before the pre-warm; the other way round it would undo the
    // updates just made.
    pSmoke->Reset();
    PreWarmParticles(pSmoke, slot.fPreWarm);
    return pSmoke;
}

void CMariveloApp::InitParticleSystems()
{
    g_log.Printf("Setting particle systems...\n");
    for (int i = 0; i < ParticleSlots; ++i)
        m_pParticles[i] = MakeParticleSystem(i);
    for (int i = 0; i < ParticleSlots; ++i)
    {
        // Both twins read the same Alpha value. The mask keeps the low eight bits, so 256 would
        // become 0.
        const int iAlpha = TuningToInt(MainValue((std::string(c_particleSlots[i].szGroup) + "Alpha").c_str()));
        if (m_pParticles[i] && m_pParticles[i]->GetMap())
            m_pParticles[i]->GetMap()->SetAlpha(BYTE(iAlpha & 0xFF));
    }
    g_log.Printf("Setting particle systems completed\n");
}
