// Control effects: fixed-function effects for what draws outside the material system (halos,
// particle systems, the sea surface). Each class carries a technique text (Engine/
// ControlTechnique.h) whose placeholders it fills from the texture maps it was given, and applies
// a pass of its chosen technique before its owner draws.
//
// CDiffuseEffect chooses its technique once for the whole process: the first construction that
// finds a valid one keeps it, and until then every construction tries again (and logs that none
// validated). CSeaEffect chooses for each object. The maps belong to the owner and must outlive
// the effect; the effects hold no device resources, so device loss does not touch them. Main
// thread only.
#pragma once

#include "Engine/ControlTechnique.h"

#include <d3d9.h>

class Map;
class DiffuseMap;

class CControlEffect
{
public:
    CControlEffect() = default;
    CControlEffect(const CControlEffect&) = delete;
    CControlEffect& operator=(const CControlEffect&) = delete;
    virtual ~CControlEffect() = default;

    // Fills the placeholders from the maps and applies pass iPass (below GetPassCount); nothing
    // without a complete technique.
    virtual void ApplyPass(IDirect3DDevice9* pDevice, int iPass) = 0;
    // Passes of the chosen technique; 0 while none is chosen.
    virtual int GetPassCount() = 0;
};

// One diffuse map: its texture on stage 0 with the map's alpha as the texture factor's alpha
// ("t0"), or the texture's own alpha on devices that refuse that.
class CDiffuseEffect : public CControlEffect
{
public:
    // The map is not owned.
    CDiffuseEffect(IDirect3DDevice9* pDevice, DiffuseMap* pMap);

    void ApplyPass(IDirect3DDevice9* pDevice, int iPass) override;
    int GetPassCount() override;

    static const char* GetTechniqueText();
    // The process's chosen technique (empty until one validated).
    static const ControlTechnique& GetChosenTechnique();

private:
    DiffuseMap* m_pMap;
};

// The sea: the diffuse texture and the reflection (environment) texture on two stages, the
// environment map's alpha as the texture factor's alpha.
class CSeaEffect : public CControlEffect
{
public:
    // The maps are not owned.
    CSeaEffect(IDirect3DDevice9* pDevice, Map* pDiffuse, DiffuseMap* pEnvironment);

    void ApplyPass(IDirect3DDevice9* pDevice, int iPass) override;
    int GetPassCount() override { return m_technique.IsComplete() ? m_technique.GetPassCount() : 0; }

    static const char* GetTechniqueText();
    const ControlTechnique& GetTechnique() const { return m_technique; }

private:
    ControlTechnique m_technique;
    Map* m_pDiffuse;
    DiffuseMap* m_pEnvironment;
    DWORD m_dwDiffuseStage = 0;
    DWORD m_dwEnvironmentStage = 0;
    int m_iFactor = 0;
    int m_iDiffuse = 0;
    int m_iEnvironment = 0;
    int m_iDiffuseCoords = 0;
    int m_iEnvironmentCoords = 0;
};
