/*
 * Parses effect text into techniques, picks one the device can run and sends its passes to the
 * device. ParseBody reads tokens and hands state words to ParseStatement, which adds an entry to
 * the last pass and, for a value in angle brackets, a variable that remembers the pass and entry
 * numbers. SetVariable and SetTextureVariable later write through those numbers into the pass, and
 * ApplyPass sends the entries on. The parsing functions report errors as a string, empty for
 * success. A technique owns its variables, so copies clone them.
 */
#include "Engine/ControlTechnique.h"

#include "Engine/ControlStateNames.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

#include <algorithm>

namespace
{
// Classified by ASCII rules whatever the C library's locale: bytes from 128 up are single-character
// tokens.
bool IsAsciiSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsAsciiAlnum(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char ToUpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// The leading decimal digits as a number, 0 without any; saturates instead of overflowing.
DWORD DecimalValue(const std::string& s)
{
    // Wider than DWORD, so the test after each digit sees the excess: 4294967296 gives 0xFFFFFFFF.
    // "12ab" gives 12 and "x" gives 0.
    unsigned long long value = 0;
    for (char c : s)
    {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + unsigned(c - '0');
        if (value > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return DWORD(value);
}

const char* const c_szEndOfText = "unexpected end of text";
const char* const c_szOutsidePass = "statement outside a pass";
const char* const c_szIndexRange = "stage or sampler out of range";

// Comment lines are read into a buffer of this size; a longer one fails the read and ends the text.
const std::streamsize CommentBufferSize = 2048;

enum EStatement
{
    StatementRender,
    StatementStage,
    StatementSampler,
    StatementTexture
};

// The value counts too: the same state with a new value is a separate entry, sent after the
// earlier one.
bool Equal(const ControlPass::TRenderState& a, const ControlPass::TRenderState& b)
{
    return a.state == b.state && a.dwValue == b.dwValue;
}

bool Equal(const ControlPass::TStageState& a, const ControlPass::TStageState& b)
{
    return a.dwStage == b.dwStage && a.type == b.type && a.dwValue == b.dwValue;
}

bool Equal(const ControlPass::TSamplerState& a, const ControlPass::TSamplerState& b)
{
    return a.dwSampler == b.dwSampler && a.type == b.type && a.dwValue == b.dwValue;
}

bool Equal(const ControlPass::TTexture& a, const ControlPass::TTexture& b)
{
    return a.dwStage == b.dwStage && a.pTexture == b.pTexture;
}

// With -1 an entry equal in every field is reused, otherwise the new one is appended; the result
// is its position. Any other index overwrites that entry in place, which keeps the positions held
// by variables valid, and an index outside the list changes nothing.
template <class T>
int SetEntry(std::vector<T>& entries, const T& entry, int iIndex)
{
    if (iIndex == -1)
    {
        for (size_t i = 0; i < entries.size(); ++i)
            if (Equal(entries[i], entry))
                return int(i);
        entries.push_back(entry);
        return int(entries.size() - 1);
    }
    if (iIndex >= 0 && size_t(iIndex) < entries.size())
        entries[size_t(iIndex)] = entry;
    return iIndex;
}
} // namespace

// Returns a run of letters and digits or a single other character; an empty string means the end
// of the text. "ColorOp[0]=Add;" comes out as ColorOp, then [, 0, ], =, Add and the semicolon.
// Comments from // to the end of the line are skipped.
std::string ReadToken(std::istream& stream)
{
    typedef std::istream::traits_type Traits;
    for (;;)
    {
        std::string token;
        int c = stream.get();
        while (c != Traits::eof() && IsAsciiSpace(c))
            c = stream.get();
        if (c == Traits::eof())
            return token;
        if (IsAsciiAlnum(c))
        {
            do
            {
                token += char(c);
                c = stream.get();
            } while (c != Traits::eof() && IsAsciiAlnum(c));
            // The character that ended the word may be a token of its own, such as a bracket or
            // semicolon, so it goes back; white space is just dropped.
            if (c != Traits::eof() && !IsAsciiSpace(c))
                stream.unget();
            return token;
        }
        if (c == '/' && stream.peek() == '/')
        {
            char buffer[CommentBufferSize];
            stream.getline(buffer, CommentBufferSize);
            continue;
        }
        token += char(c);
        return token;
    }
}

// Gives -1, 0 or 1. A string that begins the longer one sorts first, so "tech" comes before
// "technique".
int CompareNoCase(const std::string& a, const std::string& b)
{
    const size_t uCommon = std::min(a.size(), b.size());
    for (size_t i = 0; i < uCommon; ++i)
    {
        // Unsigned, so that bytes from 128 up sort after the ASCII ones even where char is signed.
        const unsigned char ca = static_cast<unsigned char>(ToUpperAscii(a[i]));
        const unsigned char cb = static_cast<unsigned char>(ToUpperAscii(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string ToUpperCopy(const std::string& s)
{
    std::string result(s);
    for (char& c : result)
        c = ToUpperAscii(c);
    return result;
}

// The parser passes -1 to add an entry; SetVariable passes the entry number kept in the variable
// to replace its value. The setters below take iIndex the same way.
int ControlPass::SetRenderState(D3DRENDERSTATETYPE state, DWORD dwValue, int iIndex)
{
    return SetEntry(m_renderStates, TRenderState{state, dwValue}, iIndex);
}

int ControlPass::SetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type, DWORD dwValue, int iIndex)
{
    return SetEntry(m_stageStates, TStageState{dwStage, type, dwValue}, iIndex);
}

int ControlPass::SetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type, DWORD dwValue, int iIndex)
{
    return SetEntry(m_samplerStates, TSamplerState{dwSampler, type, dwValue}, iIndex);
}

int ControlPass::SetTexture(DWORD dwStage, IDirect3DBaseTexture9* pTexture, int iIndex)
{
    return SetEntry(m_textures, TTexture{dwStage, pTexture}, iIndex);
}

// States go through the device manager, textures straight to the device, so a null pDevice drops
// only the textures. Within each list entries are sent in the order they were added, so the later
// of two for the same state wins.
void ControlPass::Apply(IDirect3DDevice9* pDevice) const
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    for (const TRenderState& entry : m_renderStates)
        pManager->SetRenderState(entry.state, entry.dwValue);
    for (const TStageState& entry : m_stageStates)
        pManager->SetTextureStageState(entry.dwStage, entry.type, entry.dwValue);
    for (const TSamplerState& entry : m_samplerStates)
        pManager->SetSamplerState(entry.dwSampler, entry.type, entry.dwValue);
    if (!pDevice)
        return;
    for (const TTexture& entry : m_textures)
        DX_CHECK(pDevice->SetTexture(entry.dwStage, entry.pTexture));
}

CVariable* FindVariable(const std::string& strName, const std::vector<CVariable*>& variables)
{
    for (CVariable* pVariable : variables)
        if (pVariable->GetName() == strName)
            return pVariable;
    return nullptr;
}

// Clones the variables because each technique deletes its own in Clear. The pass and entry numbers
// inside them stay right, as the passes are copied in the same order.
ControlTechnique::ControlTechnique(const ControlTechnique& other)
    : m_passes(other.m_passes), m_strName(other.m_strName), m_bComplete(other.m_bComplete)
{
    m_variables.reserve(other.m_variables.size());
    for (const CVariable* pVariable : other.m_variables)
        m_variables.push_back(pVariable->Clone());
}

// Replaces the variables rather than adding the source's to them: a class's chosen technique is
// assigned again at each construction until one is complete, and an added list would grow each
// time and keep variables of a technique it no longer holds.
ControlTechnique& ControlTechnique::operator=(const ControlTechnique& other)
{
    if (this == &other)
        return *this;
    // Made before Clear, so an exception while copying leaves this technique as it was. After the
    // swaps the copy holds empty lists, and its destructor deletes none of the variables.
    ControlTechnique copy(other);
    Clear();
    m_passes.swap(copy.m_passes);
    m_variables.swap(copy.m_variables);
    m_strName.swap(copy.m_strName);
    m_bComplete = copy.m_bComplete;
    return *this;
}

ControlTechnique::~ControlTechnique()
{
    Clear();
}

void ControlTechnique::Clear()
{
    for (CVariable* pVariable : m_variables)
        delete pVariable;
    m_variables.clear();
    m_passes.clear();
    m_strName.clear();
    m_bComplete = false;
}

std::string ControlTechnique::ParseBody(std::istream& stream)
{
    m_strName = ReadToken(stream);
    if (ReadToken(stream) != "{")
        return "\"{\" not found";
    // The technique's own opening brace is already read. A pass raises the depth to 2 and back to
    // 1, and the closing brace of the technique brings it to 0.
    int iDepth = 1;
    for (;;)
    {
        const std::string token = ReadToken(stream);
        // The end of the text inside the braces: the stream gives nothing more.
        if (token.empty())
            return c_szEndOfText;
        const std::string upper = ToUpperCopy(token);
        if (token == "{")
            ++iDepth;
        else if (token == "}")
            --iDepth;
        else if (upper == "PASS")
            m_passes.emplace_back();
        else
        {
            // Names of passes arrive here too, as words that fit no state. A pass named like a
            // state, say "lighting", would be read as a statement and fail for want of "=".
            const std::string error = ParseStatement(stream, upper);
            if (!error.empty())
                return error;
        }
        if (iDepth == 0)
        {
            // Set only at the matching brace, so a text that breaks off or contains an error
            // leaves the technique incomplete.
            m_bComplete = true;
            return std::string();
        }
    }
}

std::string ControlTechnique::ReadIndex(std::istream& stream, DWORD* pIndex)
{
    if (ReadToken(stream) != "[")
        return "\"[\" not found";
    *pIndex = DecimalValue(ReadToken(stream));
    if (ReadToken(stream) != "]")
        return "\"]\" not found";
    // Stages and samplers index the wrapper's caches and the device's stages.
    if (*pIndex >= CDeviceManager::TextureStageCount)
        return c_szIndexRange;
    return std::string();
}

// Reads "=", one value and ";". A placeholder yields its name, and the value 0 that stands until
// the variable is set. For a texture any other word, NULL for instance, is accepted and ignored,
// so the entry stays null.
std::string ControlTechnique::ReadValue(std::istream& stream, DWORD dwState, bool bTexture, std::string* pName,
                                        bool* pbPlaceholder, DWORD* pValue)
{
    if (ReadToken(stream) != "=")
        return "\"=\" not found";
    const std::string value = ReadToken(stream);
    *pbPlaceholder = value == "<";
    *pValue = 0;
    if (*pbPlaceholder)
    {
        *pName = ReadToken(stream);
        if (ReadToken(stream) != ">")
            return "\">\" not found";
    }
    else if (!bTexture)
    {
        // Names first, then digits: for ColorOp, Modulate2x gives 5 and 12 gives 12. A word that
        // is neither gives 0. A value such as 1.5 ends in an error, because the point is a token
        // where ";" is expected.
        if (!FindStateValue(ToUpperCopy(value), dwState, pValue))
            *pValue = DecimalValue(value);
    }
    if (ReadToken(stream) != ";")
        return "\";\" not found";
    return std::string();
}

// Unknown words consume nothing further, so the tokens after them go through ParseBody one by one.
// For "TextureFactor=<ATF>;" render state 60 is added with value 0, and a variable ATF keeps the
// pass and entry numbers.
std::string ControlTechnique::ParseStatement(std::istream& stream, const std::string& strUpper)
{
    D3DRENDERSTATETYPE renderState = D3DRENDERSTATETYPE(0);
    D3DTEXTURESTAGESTATETYPE stageType = D3DTEXTURESTAGESTATETYPE(0);
    D3DSAMPLERSTATETYPE samplerType = D3DSAMPLERSTATETYPE(0);
    EStatement statement;
    DWORD dwState = 0;
    if (FindRenderStateName(strUpper, &renderState))
        statement = StatementRender, dwState = renderState;
    else if (FindTextureStageStateName(strUpper, &stageType))
        statement = StatementStage, dwState = stageType;
    else if (FindSamplerStateName(strUpper, &samplerType))
        statement = StatementSampler, dwState = samplerType;
    else if (strUpper == "TEXTURE")
        statement = StatementTexture;
    else
        return std::string(); // pass names, unknown words and stray punctuation
    if (m_passes.empty())
        return c_szOutsidePass;

    DWORD dwIndex = 0;
    std::string error;
    if (statement != StatementRender)
    {
        error = ReadIndex(stream, &dwIndex);
        if (!error.empty())
            return error;
    }
    std::string strName;
    bool bPlaceholder = false;
    DWORD dwValue = 0;
    error = ReadValue(stream, dwState, statement == StatementTexture, &strName, &bPlaceholder, &dwValue);
    if (!error.empty())
        return error;

    // A number rather than a pointer, since m_passes may move its elements when another pass is
    // added, and since a copied technique has passes of its own.
    const int iPass = int(m_passes.size() - 1);
    ControlPass& pass = m_passes.back();
    switch (statement)
    {
    case StatementRender:
    {
        const int iEntry = pass.SetRenderState(renderState, dwValue, -1);
        if (bPlaceholder)
            m_variables.push_back(new CVariableRenderState(strName, iPass, iEntry, renderState));
        break;
    }
    case StatementStage:
    {
        const int iEntry = pass.SetTextureStageState(dwIndex, stageType, dwValue, -1);
        if (bPlaceholder)
            m_variables.push_back(new CVariableTextureStageState(strName, iPass, iEntry, stageType, dwIndex));
        break;
    }
    case StatementSampler:
    {
        const int iEntry = pass.AddSamplerState(dwIndex, samplerType, dwValue);
        if (bPlaceholder)
            m_variables.push_back(new CVariableSamplerState(strName, iPass, iEntry, samplerType, dwIndex));
        break;
    }
    case StatementTexture:
    {
        const int iEntry = pass.SetTexture(dwIndex, nullptr, -1);
        if (bPlaceholder)
            m_variables.push_back(new CVariableTexture(strName, iPass, iEntry, dwIndex));
        break;
    }
    }
    return std::string();
}

// Applies each pass and asks the driver whether it can draw with it. One refusal ends the check,
// and SelectTechnique goes on to the next technique.
bool ControlTechnique::Validate(IDirect3DDevice9* pDevice)
{
    if (!pDevice)
    {
        g_log.Printf("ValidateDevice on tech %s: no device\n", m_strName.c_str());
        return false;
    }
    D3DCAPS9 caps = {};
    if (FAILED(DX_CHECK(pDevice->GetDeviceCaps(&caps))))
        return false;
    // The passes' states are set only to be validated: the save level takes them off again, so
    // that what draws next does not inherit a texture factor or stages of a technique.
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->PushStates();
    bool bValid = true;
    for (const ControlPass& pass : m_passes)
    {
        if (pass.GetTextureCount() > caps.MaxSimultaneousTextures)
        {
            g_log.Printf("Validation technique failed\n");
            bValid = false;
            // Leaves the loop instead of the method, so that PopStates still undoes the push.
            break;
        }
        pass.Apply(pDevice);
        DWORD dwPasses = 0;
        const HRESULT hr = pDevice->ValidateDevice(&dwPasses);
        if (FAILED(hr))
        {
            g_log.Printf("ValidateDevice on tech %s failed(Error: %s)\n", m_strName.c_str(), GetDXErrorName(hr));
            bValid = false;
            break;
        }
    }
    pManager->PopStates();
    return bValid;
}

void ControlTechnique::SetVariable(int iIndex, DWORD dwValue)
{
    // GetVariableIndex returns the number of variables for an unknown name, so this test also
    // turns such an index into a call without effect.
    if (iIndex < 0 || size_t(iIndex) >= m_variables.size())
        return;
    CVariable* pVariable = m_variables[size_t(iIndex)];
    ControlPass& pass = m_passes[size_t(pVariable->GetPassIndex())];
    switch (pVariable->GetKind())
    {
    case CVariable::KindTextureStageState:
    {
        CVariableTextureStageState* pStage = static_cast<CVariableTextureStageState*>(pVariable);
        pStage->m_dwValue = dwValue;
        pass.SetTextureStageState(pStage->GetStage(), pStage->GetType(), dwValue, pStage->GetEntryIndex());
        break;
    }
    case CVariable::KindRenderState:
    {
        CVariableRenderState* pRender = static_cast<CVariableRenderState*>(pVariable);
        pRender->m_dwValue = dwValue;
        pass.SetRenderState(pRender->GetState(), dwValue, pRender->GetEntryIndex());
        break;
    }
    case CVariable::KindSamplerState:
    {
        CVariableSamplerState* pSampler = static_cast<CVariableSamplerState*>(pVariable);
        pSampler->m_dwValue = dwValue;
        pass.SetSamplerState(pSampler->GetSampler(), pSampler->GetType(), dwValue, pSampler->GetEntryIndex());
        break;
    }
    // Texture variables have no DWORD value; SetTextureVariable handles them.
    default:
        break;
    }
}

void ControlTechnique::SetTextureVariable(int iIndex, IDirect3DBaseTexture9* pTexture)
{
    if (iIndex < 0 || size_t(iIndex) >= m_variables.size())
        return;
    CVariable* pVariable = m_variables[size_t(iIndex)];
    if (pVariable->GetKind() != CVariable::KindTexture)
        return;
    const CVariableTexture* pTextureVariable = static_cast<const CVariableTexture*>(pVariable);
    m_passes[size_t(pVariable->GetPassIndex())].SetTexture(pTextureVariable->GetStage(), pTexture,
                                                             pVariable->GetEntryIndex());
}

// A missing name gives one past the last index, not -1. If a name occurs twice, only its first
// variable can be reached this way.
int ControlTechnique::GetVariableIndex(const std::string& strName) const
{
    for (size_t i = 0; i < m_variables.size(); ++i)
        if (m_variables[i]->GetName() == strName)
            return int(i);
    return int(m_variables.size());
}

void ControlTechnique::ApplyPass(IDirect3DDevice9* pDevice, int iPass) const
{
    if (iPass >= 0 && size_t(iPass) < m_passes.size())
        m_passes[size_t(iPass)].Apply(pDevice);
}

// After an error the scan goes on to the next "tech" word, so one bad technique does not hide
// those behind it. An empty result means that no technique reported an error.
std::string ControlEffectParser::Parse(std::istream& stream)
{
    std::string errors;
    for (;;)
    {
        const std::string token = ReadToken(stream);
        if (token.empty())
            return errors;
        if (CompareNoCase(token, "tech") != 0)
            continue;
        m_techniques.emplace_back();
        errors += m_techniques.back().ParseBody(stream);
        if (!errors.empty())
            errors += "\n";
    }
}

ControlTechnique ControlEffectParser::SelectTechnique(IDirect3DDevice9* pDevice)
{
    if (!pDevice)
    {
        g_log.Printf("ControlEffectParser: no device to validate the techniques on\n");
        return ControlTechnique();
    }
    // Text order is order of preference. Validation comes first, so excluded techniques are also
    // tried on the device. The returned copy stays usable after the parser is gone.
    for (ControlTechnique& technique : m_techniques)
        if (technique.Validate(pDevice) && m_excluded.count(technique.GetName()) == 0)
            return technique;
    return ControlTechnique();
}
