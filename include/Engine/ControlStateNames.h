// The words of the control-effect technique texts: render-state, texture-stage-state and
// sampler-state names, and the value names with the state number each serves.
//
// The tables are constant data, complete before any constructor of the program runs, so a
// control effect built during static initialisation finds them whole. Names are held in capitals
// and every lookup takes a word already upper-cased. They serve the technique texts only; the
// effect XML loader has tables of its own. Read-only, any thread.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <string>

struct StateNameEntry
{
    const char* szName; // upper-case
    DWORD dwState;
};

struct StateValueEntry
{
    const char* szName; // upper-case
    int iState;         // -1: any state
    DWORD dwValue;

    // The same name, for any state or for this state number.
    bool Matches(const std::string& strUpper, DWORD dwState) const;
};

const unsigned RenderStateNameCount = 20;
const unsigned TextureStageStateNameCount = 9;
const unsigned SamplerStateNameCount = 10;
const unsigned StateValueNameCount = 107;

// In the order of search.
extern const StateNameEntry g_RenderStateNames[RenderStateNameCount];
extern const StateNameEntry g_TextureStageStateNames[TextureStageStateNameCount];
extern const StateNameEntry g_SamplerStateNames[SamplerStateNameCount];
extern const StateValueEntry g_StateValueNames[StateValueNameCount];

// The first entry of the table named strUpper; false when the word names no state of the kind.
bool FindRenderStateName(const std::string& strUpper, D3DRENDERSTATETYPE* pState);
bool FindTextureStageStateName(const std::string& strUpper, D3DTEXTURESTAGESTATETYPE* pType);
bool FindSamplerStateName(const std::string& strUpper, D3DSAMPLERSTATETYPE* pType);
// The value of the first entry, in table order, that matches the word for the bare state number
// (render states, stage types and sampler types share one number space); false without one.
bool FindStateValue(const std::string& strUpper, DWORD dwState, DWORD* pValue);
