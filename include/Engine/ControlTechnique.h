// Control-effect technique texts: a small language of techniques, passes and fixed-function
// state settings, in which a value written <Name> is a placeholder the effect fills before each
// pass. ControlEffectParser reads a text into techniques and picks the first one the device
// validates; the chosen technique is copied out and kept by its effect (Engine/ControlEffect.h).
//
// Words are read by ASCII rules: a run of letters and digits, or any other single character;
// "//" starts a comment to the end of its line. Keywords, state and value names match in any
// letter case, placeholder names exactly. A syntax error ends that technique with an error text
// (its complete flag stays clear) and reading goes on after it. States go to the device through
// the render device wrapper's caches, textures straight to the device given. Main thread only.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <istream>
#include <set>
#include <string>
#include <vector>

// The next word of the text; empty at its end (or once the stream has failed).
std::string ReadToken(std::istream& stream);
// 0 when equal ignoring ASCII case, else the sign of the first difference (a prefix first).
int CompareNoCase(const std::string& a, const std::string& b);
std::string ToUpperCopy(const std::string& s);

class ControlPass
{
public:
    struct TRenderState
    {
        D3DRENDERSTATETYPE state;
        DWORD dwValue;
    };
    struct TStageState
    {
        DWORD dwStage;
        D3DTEXTURESTAGESTATETYPE type;
        DWORD dwValue;
    };
    struct TSamplerState
    {
        DWORD dwSampler;
        D3DSAMPLERSTATETYPE type;
        DWORD dwValue;
    };
    struct TTexture
    {
        DWORD dwStage;
        IDirect3DBaseTexture9* pTexture; // not owned; null unbinds the stage
    };

    // iIndex -1 reuses the first entry equal in every field, else appends one; another index
    // overwrites that entry (an index outside the list is ignored). The entry's index.
    int SetRenderState(D3DRENDERSTATETYPE state, DWORD dwValue, int iIndex);
    int SetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type, DWORD dwValue, int iIndex);
    int SetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type, DWORD dwValue, int iIndex);
    int AddSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type, DWORD dwValue)
    {
        return SetSamplerState(dwSampler, type, dwValue, -1);
    }
    int SetTexture(DWORD dwStage, IDirect3DBaseTexture9* pTexture, int iIndex);

    // Render states, stage states and sampler states in list order through the wrapper's caches,
    // then the texture bindings on pDevice.
    void Apply(IDirect3DDevice9* pDevice) const;

    const std::vector<TRenderState>& GetRenderStates() const { return m_renderStates; }
    const std::vector<TStageState>& GetStageStates() const { return m_stageStates; }
    const std::vector<TSamplerState>& GetSamplerStates() const { return m_samplerStates; }
    const std::vector<TTexture>& GetTextures() const { return m_textures; }
    size_t GetTextureCount() const { return m_textures.size(); }

private:
    std::vector<TRenderState> m_renderStates;
    std::vector<TStageState> m_stageStates;
    std::vector<TSamplerState> m_samplerStates;
    std::vector<TTexture> m_textures;
};

// One placeholder: the setting it fills, by pass and entry of the pass's list of its kind.
class CVariable
{
public:
    enum EKind
    {
        KindTexture = 0,
        KindTextureStageState = 1,
        KindRenderState = 2,
        KindSamplerState = 3
    };

    CVariable(const std::string& strName, int iPass, int iEntry) : m_strName(strName), m_iPass(iPass), m_iEntry(iEntry)
    {
    }
    virtual ~CVariable() = default;
    virtual int GetKind() const = 0;
    virtual CVariable* Clone() const = 0;

    const std::string& GetName() const { return m_strName; }
    int GetPassIndex() const { return m_iPass; }
    int GetEntryIndex() const { return m_iEntry; }

private:
    std::string m_strName;
    int m_iPass;
    int m_iEntry;
};

class CVariableTexture : public CVariable
{
public:
    CVariableTexture(const std::string& strName, int iPass, int iEntry, DWORD dwStage)
        : CVariable(strName, iPass, iEntry), m_dwStage(dwStage)
    {
    }
    int GetKind() const override { return KindTexture; }
    CVariable* Clone() const override { return new CVariableTexture(*this); }
    DWORD GetStage() const { return m_dwStage; }

private:
    DWORD m_dwStage;
};

class CVariableTextureStageState : public CVariable
{
public:
    CVariableTextureStageState(const std::string& strName, int iPass, int iEntry, D3DTEXTURESTAGESTATETYPE type,
                               DWORD dwStage)
        : CVariable(strName, iPass, iEntry), m_type(type), m_dwStage(dwStage)
    {
    }
    int GetKind() const override { return KindTextureStageState; }
    CVariable* Clone() const override { return new CVariableTextureStageState(*this); }
    D3DTEXTURESTAGESTATETYPE GetType() const { return m_type; }
    DWORD GetStage() const { return m_dwStage; }
    DWORD m_dwValue = 0;

private:
    D3DTEXTURESTAGESTATETYPE m_type;
    DWORD m_dwStage;
};

class CVariableRenderState : public CVariable
{
public:
    CVariableRenderState(const std::string& strName, int iPass, int iEntry, D3DRENDERSTATETYPE state)
        : CVariable(strName, iPass, iEntry), m_state(state)
    {
    }
    int GetKind() const override { return KindRenderState; }
    CVariable* Clone() const override { return new CVariableRenderState(*this); }
    D3DRENDERSTATETYPE GetState() const { return m_state; }
    DWORD m_dwValue = 0;

private:
    D3DRENDERSTATETYPE m_state;
};

class CVariableSamplerState : public CVariable
{
public:
    CVariableSamplerState(const std::string& strName, int iPass, int iEntry, D3DSAMPLERSTATETYPE type,
                          DWORD dwSampler)
        : CVariable(strName, iPass, iEntry), m_type(type), m_dwSampler(dwSampler)
    {
    }
    int GetKind() const override { return KindSamplerState; }
    CVariable* Clone() const override { return new CVariableSamplerState(*this); }
    D3DSAMPLERSTATETYPE GetType() const { return m_type; }
    DWORD GetSampler() const { return m_dwSampler; }
    DWORD m_dwValue = 0;

private:
    D3DSAMPLERSTATETYPE m_type;
    DWORD m_dwSampler;
};

// The first variable named strName exactly, or null.
CVariable* FindVariable(const std::string& strName, const std::vector<CVariable*>& variables);

class ControlTechnique
{
public:
    ControlTechnique() = default;
    ControlTechnique(const ControlTechnique& other);
    ControlTechnique& operator=(const ControlTechnique& other);
    ~ControlTechnique();

    // Reads the body after the keyword "tech": the name, then the braces. Empty on success (the
    // complete flag set), else the error text; what was read before an error stays.
    std::string ParseBody(std::istream& stream);
    // Applies each pass (inside a save level of the wrapper's state cache) and asks the device;
    // a pass binding more textures than the device draws at once fails before that. A null
    // device validates nothing.
    bool Validate(IDirect3DDevice9* pDevice);

    // Render-state, stage-state and sampler-state placeholders; an index past the list, or one
    // of a texture placeholder, is ignored.
    void SetVariable(int iIndex, DWORD dwValue);
    void SetTextureVariable(int iIndex, IDirect3DBaseTexture9* pTexture);
    // The position of the variable named strName in the list; the list's length without one.
    int GetVariableIndex(const std::string& strName) const;

    // Applies pass iPass on pDevice; nothing for a pass outside the list.
    void ApplyPass(IDirect3DDevice9* pDevice, int iPass) const;
    std::string GetName() const { return m_strName; }
    bool IsComplete() const { return m_bComplete; }
    int GetPassCount() const { return static_cast<int>(m_passes.size()); }
    const ControlPass& GetPass(int iPass) const { return m_passes[size_t(iPass)]; }
    const std::vector<CVariable*>& GetVariables() const { return m_variables; }

private:
    std::string ParseStatement(std::istream& stream, const std::string& strUpper);
    std::string ReadIndex(std::istream& stream, DWORD* pIndex);
    // The value after "=": a placeholder's name (pbPlaceholder set) or a word looked up for the
    // state number; then ";".
    std::string ReadValue(std::istream& stream, DWORD dwState, bool bTexture, std::string* pName,
                          bool* pbPlaceholder, DWORD* pValue);
    void Clear();

    std::vector<ControlPass> m_passes;
    std::vector<CVariable*> m_variables;
    std::string m_strName;
    bool m_bComplete = false;
};

class ControlEffectParser
{
public:
    // Every technique of the text; the error texts of those that failed, one a line.
    std::string Parse(std::istream& stream);
    // A copy of the first technique, in text order, that validates on pDevice and is not
    // excluded; an empty technique without one.
    ControlTechnique SelectTechnique(IDirect3DDevice9* pDevice);
    void ExcludeTechnique(const std::string& strName) { m_excluded.insert(strName); }
    const std::vector<ControlTechnique>& GetTechniques() const { return m_techniques; }

private:
    std::vector<ControlTechnique> m_techniques;
    std::set<std::string> m_excluded;
};
