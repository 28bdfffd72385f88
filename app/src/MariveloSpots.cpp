// The five underwater lamps of the main pack: their glasses and light billboards hidden from the
// scene pass, the billboards' fade with the viewing angle, the boards' noise sway and the halo
// sprites on the glasses.
#include "MariveloApp.h"

#include "TuningConversions.h"

#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/HaloSystem.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/NoiseModifiers.h"
#include "Engine/ParticleSystem.h"
#include "Engine/Scene.h"

#include <cstdio>

namespace
{
// The prefix and the number in two digits: "Spot_glass01".
std::string Numbered(const char* szPrefix, int i)
{
    char szNumber[16];
    snprintf(szNumber, sizeof(szNumber), "%02i", i);
    return szPrefix + std::string(szNumber);
}

// Hides the object's geometry and the geometry below it; a plain node hides its geometry children.
void HideWithDescendants(Object* pObject)
{
    // The recursion stops at a geometry object, whose own descendants are left to the second
    // argument of SetVisible. Other nodes are only passed through.
    if (pObject->GetTypeId() == Object::KindGeometry)
    {
        static_cast<GeomObject*>(pObject)->SetVisible(false, true);
        return;
    }
    for (int i = 0; i < pObject->GetChildCount(); ++i)
        if (Object* pChild = pObject->GetChild(i))
            HideWithDescendants(pChild);
}

// Accepts null, so a lookup result can be passed straight in. A plain node is left alone and its
// children are not visited, unlike in HideWithDescendants.
void DisableDepthWrite(Object* pObject)
{
    if (pObject && pObject->GetTypeId() == Object::KindGeometry)
        static_cast<GeomObject*>(pObject)->DisableZWrite();
}
} // namespace

Object* CMariveloApp::FindMainObject(const std::string& strName)
{
    // Asks for any node, not only geometry, so callers must test GetTypeId before they cast. With
    // no main scene the result is null and the same line is logged as for an unknown name.
    Object* pObject = m_pMainScene ? m_pMainScene->GetObject(strName, Object::KindNode) : nullptr;
    if (!pObject)
        g_log.Printf("Object \"%s\" is not in the main scene\n", strName.c_str());
    return pObject;
}

void CMariveloApp::InitSpotLights()
{
    // Cleared before the early return, so a set-up without a main scene leaves no pointers to
    // objects of an earlier one.
    for (GeomObject*& pObject : m_pSpotObjects)
        pObject = nullptr;
    if (!m_pMainScene)
        return;
    // The slot advances for a missing name too, which keeps the layout fixed: glasses in 0 to 4,
    // billboards in 5 to 9. "Spot_glass03" goes to slot 2 and "bb_Spot_light02" to slot 6.
    // RenderLampsHalosAndParticles draws by these ranges and skips null slots.
    int iSlot = 0;
    for (const char* szPrefix : {"Spot_glass", "bb_Spot_light"})
        for (int i = 1; i <= 5; ++i, ++iSlot)
            if (Object* pObject = FindMainObject(Numbered(szPrefix, i)))
            {
                HideWithDescendants(pObject);
                // The render pass draws the geometry ones itself, every frame, without a lookup.
                if (pObject->GetTypeId() == Object::KindGeometry)
                    m_pSpotObjects[iSlot] = static_cast<GeomObject*>(pObject);
            }
    // Looks the billboards up in the scene directly, so a missing one is not logged a second time.
    for (int i = 1; i <= 5; ++i)
        DisableDepthWrite(m_pMainScene->GetObject(Numbered("bb_Spot_light", i), Object::KindNode));
}

void CMariveloApp::UpdateSpotFadeLimits()
{
    // The factor is pi / 180: a tuned 30 degrees becomes 0.5236 radians. Only modifiers already in
    // the vector are reached, so this has to run after InitSpotDisappearModifiers, which leaves
    // new ones at their default limits.
    const float fMin = *m_ShellTuning.GetValuePtr(m_strSpotLimitMin) * 0.017453292f;
    const float fMax = *m_ShellTuning.GetValuePtr(m_strSpotLimitMax) * 0.017453292f;
    for (CSpotDisappearModifier& modifier : m_SpotDisappearModifiers)
        modifier.SetLimits(fMax, fMin);
}

void CMariveloApp::HideSpotObjects()
{
    // RenderLampsHalosAndParticles leaves these objects visible when it ends, so they must be
    // hidden again before the next scene pass.
    for (GeomObject* pObject : m_pSpotObjects)
        if (pObject)
            pObject->SetVisible(false, true);
}

FogParams CMariveloApp::ReadAboveWaterFog()
{
    // Keeps the low eight bits, so a value past 255 wraps instead of being clamped: 300 gives 44.
    auto channel = [this](const char* szName) { return DWORD(TuningToInt(ShellValue(szName))) & 0xFFu; };
    return FogParams(D3DCOLOR_ARGB(255, channel("FogColorR"), channel("FogColorG"), channel("FogColorB")),
                     DWORD(TuningToInt(ShellValue("FogType"))), TuningToInt(ShellValue("FogUseRange")) != 0 ? TRUE : FALSE,
                     ShellValue("FogDensity"), ShellValue("FogStart"), ShellValue("FogEnd"));
}

void CMariveloApp::RenderLampsHalosAndParticles(CDeviceManager* pManager, Camera* pCamera)
{
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    for (GeomObject* pObject : m_pSpotObjects)
        if (pObject)
            pObject->SetVisible(true, true);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // A local copy, so its colour can be changed below without touching the tuned values.
    FogParams fog = m_bUnderwater ? ReadUnderwaterFog() : ReadAboveWaterFog();
    ApplyVertexFog(fog);
    for (int i = 0; i < 5; ++i)
        if (m_pSpotObjects[i])
            m_pSpotObjects[i]->Render(m_pd3dDevice, 0);
    // Additive blending: the source is scaled by its alpha and added to the frame. A billboard
    // faded to alpha 0 therefore adds nothing, and the order of the five does not matter.
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    // Added light fades to nothing in the fog instead of taking the fog's colour.
    fog.m_colour = 0xFF000000;
    ApplyVertexFog(fog);
    // Above water the billboards are made visible with the glasses but not drawn.
    if (m_bUnderwater)
        for (int i = 5; i < 10; ++i)
            if (m_pSpotObjects[i])
                m_pSpotObjects[i]->Render(m_pd3dDevice, 0);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    if (m_pHaloSystem)
        m_pHaloSystem->Render(pCamera);
    // The copy still carries the black set for the billboards, so the particles get that colour
    // too.
    ApplyVertexFog(fog);
    for (int i = 0; i < ParticleSlots; ++i)
        if (m_bParticlesEnabled[i] && m_pParticles[i])
        {
            // This step runs only for enabled slots, and it belongs to drawing: a second call in
            // the same frame would advance the particles again by the same frame time.
            m_pParticles[i]->Update(float(m_ParticleTimer.GetFrameTime()));
            m_pParticles[i]->Render();
        }
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

void CMariveloApp::InitSpotDisappearModifiers()
{
    if (!m_pMainScene)
        return;
    // The billboards keep pointers into the vector: it must never grow once one is attached. An
    // earlier set-up's modifiers belonged to objects deleted with their scene.
    m_SpotDisappearModifiers.clear();
    // Must cover every emplace_back below, one for each of the five billboards, found or not.
    m_SpotDisappearModifiers.reserve(5);
    for (int i = 1; i <= 5; ++i)
    {
        // Added before the lookup, so element i - 1 belongs to billboard i even if an earlier one
        // was missing. An unattached modifier merely receives limits.
        m_SpotDisappearModifiers.emplace_back();
        const std::string strName = Numbered("bb_Spot_light", i);
        GeomObject* pBoard = static_cast<GeomObject*>(m_pMainScene->GetObject(strName, Object::KindGeometry));
        if (!pBoard)
        {
            g_log.Printf("Object \"%s\" is not a geometry object of the main scene: it gets no fade\n",
                         strName.c_str());
            continue;
        }
        // Only the first mesh gets the copied material, because CSpotDisappearModifier::Apply sets
        // the alpha on the map of mesh 0.
        Mesh* pMesh = pBoard->GetMeshCount() > 0 ? pBoard->GetMesh(0) : nullptr;
        Material* pSource = pMesh ? pMesh->GetMaterial() : nullptr;
        if (!pSource)
        {
            g_log.Printf("Object \"%s\" has no material: it gets no fade\n", strName.c_str());
            continue;
        }
        // Each billboard fades on its own: the copy has maps of its own.
        const std::string strCopy = pSource->GetName() + "_" + strName;
        // The billboard's name in the copy's name keeps the five apart when they start from one
        // shared material.
        Material* pCopy = new Material(*pSource, strCopy);
        m_pMainScene->AddMaterial(strCopy, pCopy);
        pMesh->SetMaterial(pCopy);
        pBoard->AddModifier(&m_SpotDisappearModifiers.back());
    }
}

void CMariveloApp::InitSpotBoardNoise()
{
    if (!m_pMainScene)
        return;
    // Front boards come first, then rear ones, and the modifiers are stored in that order. With
    // all four found, entries 0 and 1 are front and 2 and 3 rear; a missing board moves the later
    // entries up.
    for (int iBoard : {1, 3, 2, 4})
    {
        Object* pBoard = FindMainObject(Numbered("Spot board ", iBoard));
        if (!pBoard)
            continue;
        const std::string strSide = iBoard == 1 || iBoard == 3 ? "SpotBoardNoiseFront" : "SpotBoardNoiseRear";
        // Builds a tuning name from side, quantity and axis, such as
        // "SpotBoardNoiseFrontFrequencyX".
        auto vector = [&](const char* szWhat) {
            const std::string strName = strSide + szWhat;
            return D3DXVECTOR3(ShellValue((strName + "X").c_str()), ShellValue((strName + "Y").c_str()),
                               ShellValue((strName + "Z").c_str()));
        };
        CNoiseRotation* pNoise = new CNoiseRotation;
        pNoise->SetFrequency(vector("Frequency"));
        pNoise->SetScale(vector("Scale"));
        pNoise->SetSeed(vector("Seed"));
        pNoise->SetStrength(vector("Strength"));
        pBoard->AddModifier(pNoise);
        m_SpotBoardModifiers.push_back(pNoise);
    }
}

void CMariveloApp::InitHaloSystem()
{
    g_log.Printf("Setting halo system...\n");
    // If the setting is 0 or there is no main scene, no halo system is made here; the render pass
    // tests the pointer before using it.
    if (MainValue("EnableHaloSystem") != 0.0f && m_pMainScene)
    {
        m_pHaloSystem = new HaloSystem(m_pd3dDevice);
        const unsigned uSize = TuningToCount(MainValue("HaloSize"));
        const unsigned uShowTime = TuningToCount(MainValue("HaloShowTime"));
        const unsigned uHideTime = TuningToCount(MainValue("HaloHideTime"));
        std::vector<Object*> glasses;
        for (int i = 1; i <= 5; ++i)
        {
            Object* pGlass = FindMainObject(Numbered("Spot_glass", i));
            if (!pGlass)
                continue;
            // The returned index is not the glass number: if glass 2 is missing, glass 3 gets the
            // second halo. The world matrix gives the starting place and the tracked object the
            // later ones.
            const unsigned uIndex =
                m_pHaloSystem->AddHalo("Spot_fx.jpg", uSize, *pGlass->GetWorldMatrix(), uHideTime, uShowTime);
            m_pHaloSystem->GetHalo(uIndex)->SetTrackedObject(pGlass);
            glasses.push_back(pGlass);
        }
        const unsigned uCount = m_pHaloSystem->GetHaloCount();
        const float fRotSpeed = MainValue("HaloRotSpeed");
        for (unsigned i = 0; i < uCount; ++i)
            m_pHaloSystem->GetHalo(i)->m_fRotationSpeed = fRotSpeed;
        for (unsigned i = 0; i < uCount; ++i)
            m_pHaloSystem->GetHalo(i)->SetDistanceFade(true);
        for (unsigned i = 0; i < uCount; ++i)
            m_pHaloSystem->GetHalo(i)->m_bJitter = false;
        // SetSize sets the show radius too: the tuned radius comes after it.
        for (unsigned i = 0; i < uCount; ++i)
            m_pHaloSystem->GetHalo(i)->SetSize(uSize);
        const float fShowRadius = MainValue("HaloShowRadius");
        for (unsigned i = 0; i < uCount; ++i)
            m_pHaloSystem->SetShowRadius(i, fShowRadius);
        // The glasses are drawn before the billboards and halos that sit at the same lamps;
        // without depth writes they cannot hide them in the depth test.
        for (Object* pGlass : glasses)
            DisableDepthWrite(pGlass);
    }
    g_log.Printf("Setting halo system completed\n");
}
