/*
 * Sets up the device for control maps with fixed-function techniques that are written as text.
 * ChooseTechnique parses a text and keeps the first technique the device validates; the
 * constructors then look up the index of each placeholder, and ApplyPass fills those placeholders
 * from the maps before it sends the pass to the device. The diffuse effect shares one technique
 * among its objects for the whole process, while each sea effect holds its own. An effect without
 * a complete technique does nothing in ApplyPass.
 */
#include "Engine/ControlEffect.h"

#include "Engine/Log.h"
#include "Engine/Map.h"

#include <sstream>

namespace
{
// Techniques are tried from top to bottom, so the preferred one comes first. t0 multiplies texture
// by diffuse colour, and texture alpha by the texture factor, in one stage; t1 spreads this over
// two stages; t2 leaves the factor out; atirage128 takes the texture alone. Words in angle
// brackets are placeholders, whose names must match those looked up in the constructor.
const char c_szDiffuseText[] =
    "tech t0\n{\n\tpass p0\n\t{\n"
    "\t\tTextureFactor=<ATF>;\n"
    "\t\tColorArg1[0]=Texture;\t\tColorArg2[0]=Diffuse;\t\tColorOp[0]=Modulate;\n"
    "\t\tAlphaArg1[0]=Texture;\t\tAlphaArg2[0]=TFactor;\t\tAlphaOp[0]=Modulate;\n"
    "\t\tTexture[0]=<Diff>;\t\tTexCoordIndex[0]=<DTCC>;\n"
    "\t\tAddressU[0]=Wrap;\t\tAddressV[0]=Wrap;\n"
    "\t\tColorOp[1]=Disable;\t\tAlphaOp[1]=Disable;\t\tTexture[1]=NULL;\n"
    "\t}\n}\n"
    "tech t1\n{\n\tpass p0\n\t{\n"
    "\t\tColorArg1[0]=Texture;\t\tColorOp[0]=SelectArg1;\n"
    "\t\tAlphaArg1[0]=Texture;\t\tAlphaOp[0]=SelectArg1;\n"
    "\t\tTexture[0]=<Diff>;\t\tTexCoordIndex[0]=<DTCC>;\n"
    "\t\tAddressU[0]=Wrap;\t\tAddressV[0]=Wrap;\n"
    "\t\tColorArg1[1]=Diffuse;\t\tColorArg2[1]=Current;\t\tColorOp[1]=Modulate;\n"
    "\t\tAlphaArg1[1]=Current;\t\tAlphaArg2[1]=TFactor;\t\tAlphaOp[1]=Modulate;\n"
    "\t\tTexture[1]=NULL;\n"
    "\t\tColorOp[2]=Disable;\t\tAlphaOp[2]=Disable;\n"
    "\t}\n}\n"
    "tech t2\n{\n\tpass p0\n\t{\n"
    "\t\tColorArg1[0]=Texture;\t\tColorOp[0]=SelectArg1;\n"
    "\t\tAlphaArg1[0]=Texture;\t\tAlphaOp[0]=SelectArg1;\n"
    "\t\tTexture[0]=<Diff>;\t\tTexCoordIndex[0]=<DTCC>;\n"
    "\t\tAddressU[0]=Wrap;\t\tAddressV[0]=Wrap;\n"
    "\t\tColorArg1[1]=Diffuse;\t\tColorArg2[1]=Current;\t\tColorOp[1]=Modulate;\n"
    "\t\tAlphaArg2[1]=Current;\t\tAlphaOp[1]=SelectArg2;\n"
    "\t\tTexture[1]=NULL;\n"
    "\t\tColorOp[2]=Disable;\t\tAlphaOp[2]=Disable;\n"
    "\t}\n}\n"
    "tech atirage128\n{\n\tpass p0\n\t{\n"
    "\t\tTextureFactor=<ATF>;\n"
    "\t\tColorArg1[0]=Texture;\t\tColorOp[0]=SelectArg1;\n"
    "\t\tAlphaArg1[0]=Texture;\t\tAlphaOp[0]=SelectArg1;\n"
    "\t\tTexture[0]=<Diff>;\t\tTexCoordIndex[0]=<DTCC>;\n"
    "\t\tColorOp[1]=Disable;\t\tAlphaOp[1]=Disable;\t\tTexture[1]=NULL;\n"
    "\t}\n}\n";

// Fills stages 0 to 2: diffuse texture, environment texture combined by op1, then the vertex
// colour; stage 3 ends the chain. op1 has to be a string literal, because it is joined to its
// neighbours at compile time.
#define SEA_TWO_STAGE(op1)                                                                          \
    "\t\tTextureFactor=<ATF>;\n"                                                                     \
    "\t\tColorArg1[0]=Texture;\t\tColorOp[0]=SelectArg1;\n"                                         \
    "\t\tAlphaArg1[0]=Texture;\t\tAlphaOp[0]=SelectArg1;\n"                                         \
    "\t\tTexture[0]=<Diff>;\t\tTexCoordIndex[0]=<DTCC>;\n"                                          \
    "\t\tAddressU[0]=Wrap;\t\tAddressV[0]=Wrap;\n"                                                  \
    "\t\tColorArg1[1]=Texture;\t\tColorArg2[1]=Current;\t\tColorOp[1]=" op1 ";\n"                   \
    "\t\tAlphaArg2[1]=Current;\t\tAlphaOp[1]=SelectArg2;\n"                                         \
    "\t\tTexture[1]=<Env>;\t\tTexCoordIndex[1]=<LTCC>;\n"                                           \
    "\t\tColorArg1[2]=Diffuse;\t\tColorArg2[2]=Current;\t\tColorOp[2]=Modulate;\n"                  \
    "\t\tAlphaArg2[2]=Current;\t\tAlphaOp[2]=SelectArg2;\n"                                         \
    "\t\tColorOp[3]=Disable;\t\tAlphaOp[3]=Disable;\n"

const char c_szSeaText[] =
    "tech t0\n{\n\tpass p0\n\t{\n"
    "\t\tTextureFactor=<ATF>;\n"
    "\t\tColorArg1[0]=Texture;\t\tColorArg2[0]=Diffuse;\t\tColorOp[0]=Modulate;\n"
    "\t\tAlphaArg2[0]=TFactor;\t\tAlphaOp[0]=SelectArg2;\n"
    "\t\tTexture[0]=<Diff>;\t\tTexCoordIndex[0]=<DTCC>;\n"
    "\t\tAddressU[0]=Wrap;\t\tAddressV[0]=Wrap;\n"
    "\t\tColorArg1[1]=Texture;\t\tColorArg2[1]=Current;\t\tColorOp[1]=Modulate2x;\n"
    "\t\tAlphaArg2[1]=Current;\t\tAlphaOp[1]=SelectArg2;\n"
    "\t\tTexture[1]=<Env>;\t\tTexCoordIndex[1]=<LTCC>;\n"
    "\t\tColorOp[2]=Disable;\t\tAlphaOp[2]=Disable;\n"
    "\t}\n}\n"
    "tech t1\n{\n\tpass p0\n\t{\n" SEA_TWO_STAGE("Modulate2x") "\t}\n}\n"
    "tech t2\n{\n\tpass p0\n\t{\n" SEA_TWO_STAGE("Modulate") "\t}\n}\n";

#undef SEA_TWO_STAGE

// The diffuse effect's choice, shared by every object of the class for the whole process.
struct TDiffuseClassState
{
    // Its stored values are those of the object that applied a pass last, so ApplyPass has to set
    // them again before each use.
    ControlTechnique technique;
    DWORD dwDiffuseStage = 0;
    int iFactor = 0;
    int iDiffuse = 0;
    int iCoords = 0;
};

TDiffuseClassState& DiffuseClassState()
{
    static TDiffuseClassState s_state;
    return s_state;
}

// The result is a copy with its own variables, so it outlives the local parser. It is incomplete
// if the device is null or validates none of the techniques.
ControlTechnique ChooseTechnique(const char* szText, IDirect3DDevice9* pDevice)
{
    ControlEffectParser parser;
    std::istringstream stream(szText);
    parser.Parse(stream);
    return parser.SelectTechnique(pDevice);
}

// The stage of the texture placeholder named strName, or false.
bool FindTextureStage(const ControlTechnique& technique, const std::string& strName, DWORD* pStage)
{
    // The kind is checked before the cast, since a placeholder for a number could bear the same
    // name. On false *pStage keeps its value.
    const CVariable* pVariable = FindVariable(strName, technique.GetVariables());
    if (!pVariable || pVariable->GetKind() != CVariable::KindTexture)
        return false;
    *pStage = static_cast<const CVariableTexture*>(pVariable)->GetStage();
    return true;
}
} // namespace

CDiffuseEffect::CDiffuseEffect(IDirect3DDevice9* pDevice, DiffuseMap* pMap) : m_pMap(pMap)
{
    TDiffuseClassState& state = DiffuseClassState();
    // One successful choice serves all later objects, whatever device they pass. While none has
    // succeeded, each construction tries again.
    if (state.technique.IsComplete())
        return;
    state.technique = ChooseTechnique(c_szDiffuseText, pDevice);
    if (!state.technique.IsComplete())
    {
        g_log.Printf("DiffuseEffect: no techniques were validated!\n");
        return;
    }
    if (!FindTextureStage(state.technique, "Diff", &state.dwDiffuseStage))
        g_log.Printf("DiffuseEffect: Can't find \"Diffuse\" variable\n");
    // A name missing from the technique, such as ATF in t2, gets the number of variables as its
    // index, which SetVariable ignores.
    state.iFactor = state.technique.GetVariableIndex("ATF");
    state.iDiffuse = state.technique.GetVariableIndex("Diff");
    state.iCoords = state.technique.GetVariableIndex("DTCC");
}

void CDiffuseEffect::ApplyPass(IDirect3DDevice9* pDevice, int iPass)
{
    TDiffuseClassState& state = DiffuseClassState();
    if (!state.technique.IsComplete() || !m_pMap)
        return;
    // Alpha is the top byte of the factor: 128 becomes 0x80000000. The cast comes before the shift
    // so that 255 << 24 does not reach the sign bit of an int.
    state.technique.SetVariable(state.iFactor, DWORD(m_pMap->GetAlpha()) << 24);
    // An empty map binds no texture (null) rather than one past its list.
    state.technique.SetTextureVariable(state.iDiffuse, m_pMap->GetCurrentTexture());
    state.technique.SetVariable(state.iCoords, m_pMap->GetTexCoordIndex());
    state.technique.ApplyPass(pDevice, iPass);
    m_pMap->UpdateTransform();
}

int CDiffuseEffect::GetPassCount()
{
    // The count is 0 when no technique was chosen, so a loop over the passes does nothing.
    const ControlTechnique& technique = DiffuseClassState().technique;
    return technique.IsComplete() ? technique.GetPassCount() : 0;
}

const char* CDiffuseEffect::GetTechniqueText()
{
    return c_szDiffuseText;
}

const ControlTechnique& CDiffuseEffect::GetChosenTechnique()
{
    return DiffuseClassState().technique;
}

CSeaEffect::CSeaEffect(IDirect3DDevice9* pDevice, Map* pDiffuse, DiffuseMap* pEnvironment)
    : m_technique(ChooseTechnique(c_szSeaText, pDevice)), m_pDiffuse(pDiffuse), m_pEnvironment(pEnvironment)
{
    // The indices are not looked up in this case; ApplyPass tests the same condition before it
    // uses them.
    if (!m_technique.IsComplete())
        return;
    if (!FindTextureStage(m_technique, "Diff", &m_dwDiffuseStage))
        g_log.Printf("SeaEffect: Can't find \"Diffuse\" variable\n");
    if (!FindTextureStage(m_technique, "Env", &m_dwEnvironmentStage))
        g_log.Printf("SeaEffect: Can't find \"Env\" variable\n");
    m_iFactor = m_technique.GetVariableIndex("ATF");
    m_iDiffuse = m_technique.GetVariableIndex("Diff");
    m_iEnvironment = m_technique.GetVariableIndex("Env");
    m_iDiffuseCoords = m_technique.GetVariableIndex("DTCC");
    m_iEnvironmentCoords = m_technique.GetVariableIndex("LTCC");
}

void CSeaEffect::ApplyPass(IDirect3DDevice9* pDevice, int iPass)
{
    if (!m_technique.IsComplete() || !m_pDiffuse || !m_pEnvironment)
        return;
    // The environment map's alpha, not the diffuse map's, drives the factor.
    m_technique.SetVariable(m_iFactor, DWORD(m_pEnvironment->GetAlpha()) << 24);
    m_technique.SetTextureVariable(m_iDiffuse, m_pDiffuse->GetCurrentTexture());
    m_technique.SetVariable(m_iDiffuseCoords, m_pDiffuse->GetTexCoordIndex());
    m_technique.SetTextureVariable(m_iEnvironment, m_pEnvironment->GetCurrentTexture());
    m_technique.SetVariable(m_iEnvironmentCoords, m_pEnvironment->GetTexCoordIndex());
    m_technique.ApplyPass(pDevice, iPass);
    m_pDiffuse->UpdateTransform();
    m_pEnvironment->UpdateTransform();
}

const char* CSeaEffect::GetTechniqueText()
{
    return c_szSeaText;
}
