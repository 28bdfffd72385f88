// The shader elements of a pass: vertex and pixel shaders compiled or assembled from their code
// and created on the device while the document loads, shaders linked by name from earlier
// elements of the document, and the match that picks one of several variants.
#include "Graphics/Effects/EffectXmlLoader.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/WinUtils.h"
#include "Graphics/Effects/ShaderCompiler.h"

#include <tinyxml.h>

#include <cstdio>

namespace
{
// Room left in a formatted message for the compiler's text: a longer text is cut, so that the
// message keeps its first lines instead of coming out empty.
const size_t MaxCompilerTextLength = 3800;

// Takes over the reference a creation call returned.
template <class T>
CCountedRef<T> Adopt(T* p)
{
    CCountedRef<T> ref(p);
    // Released only after ref holds the object: in the reverse order the count could fall to zero
    // and destroy the object before ref took it.
    if (p)
        p->Release();
    return ref;
}

IDirect3DDevice9* GetShaderDevice()
{
    // The result can be null. Both callers test it and turn a null device into D3DERR_INVALIDCALL,
    // so it takes the same path as a failed creation.
    return CDeviceManager::GetInstance()->GetDevice();
}

// What the compiler said, laid out for the message list; never empty.
std::string DescribeFailure(const std::string& strSubmitted, const TShaderCompileResult& result)
{
    std::string strText = FormatCompilerMessages(strSubmitted, result.strMessages);
    if (strText.empty())
        strText = FormatString("%s and no compiler message\n", GetDXErrorName(result.hr));
    // The cut keeps the start of the text: 5000 characters come out as 3804, the first 3800 plus
    // three dots and a newline.
    if (strText.size() > MaxCompilerTextLength)
        strText = strText.substr(0, MaxCompilerTextLength) + "...\n";
    return strText;
}
} // namespace

// The name and match live in loader members that the Code and Match children read and write.
// Clearing them at the start of each shader element keeps one element's match from selecting the
// next element's shader. A default of -1 means that no default is set.
void EffectXmlLoader::ResetShaderElement(const TiXmlElement* pElement)
{
    const char* szName = pElement->Attribute("Name");
    m_strShaderName = szName ? szName : "";
    m_strMatchVariable.clear();
    m_dwMatchValue = 0;
    m_iMatchDefault = -1;
}

// Children are handled in document order, and each Code uses the declaration and match read so
// far, so Declaration and Match have to stand before the Code they belong to. Several Match and
// Code pairs in one element add several variants to the pass. The Link attribute is handled after
// the loop and so uses the last Match of the element.
void EffectXmlLoader::ParseVertexShader(const TiXmlElement* pElement)
{
    ResetShaderElement(pElement);
    for (const TiXmlElement* p = pElement->FirstChildElement(); p; p = p->NextSiblingElement())
    {
        if (IsSameName(p->Value(), "Declaration"))
            ParseDeclaration(p);
        else if (IsSameName(p->Value(), "Code"))
            CompileVertexShaderCode(p);
        else if (IsSameName(p->Value(), "Match"))
            ParseMatch(p);
    }
    const char* szLink = pElement->Attribute("Link");
    if (!szLink)
        return;
    // CompileVertexShaderCode fills this map while the document is read, so a link finds named
    // shaders compiled earlier and not ones that follow. The linked shader brings its own
    // declaration and semantics with it.
    const auto it = m_vertexLinks.find(szLink);
    if (it == m_vertexLinks.end())
        return AddMessage(FormatString("Can't find link to vertex shader %s\n", Quote(szLink).c_str()));
    const EffectVariablePtr pMatch = BindMatch();
    m_pass.AddVertexShader(it->second.shader.Get(), it->second.declaration.Get(), pMatch ? m_dwMatchValue : 0, pMatch);
    m_pass.SetStreamSemantics(it->second.semantics);
}

void EffectXmlLoader::ParsePixelShader(const TiXmlElement* pElement)
{
    ResetShaderElement(pElement);
    for (const TiXmlElement* p = pElement->FirstChildElement(); p; p = p->NextSiblingElement())
    {
        if (IsSameName(p->Value(), "Code"))
            CompilePixelShaderCode(p);
        else if (IsSameName(p->Value(), "Match"))
            ParseMatch(p);
    }
    const char* szLink = pElement->Attribute("Link");
    if (!szLink)
        return;
    // As with vertex shaders, only a name registered before this element is found; the entry holds
    // just the shader, with no declaration.
    const auto it = m_pixelLinks.find(szLink);
    if (it == m_pixelLinks.end())
        return AddMessage(FormatString("Can't find link to pixel shader %s\n", Quote(szLink).c_str()));
    const EffectVariablePtr pMatch = BindMatch();
    m_pass.AddPixelShader(it->second.Get(), pMatch ? m_dwMatchValue : 0, pMatch);
}

void EffectXmlLoader::ParseMatch(const TiXmlElement* pMatch)
{
    const char* szValue = pMatch->Attribute("Value");
    std::string strName;
    if (!szValue || !ParseVariableReference(szValue, strName))
        return AddMessage("Expected variable in 'Value' attribute\n");
    m_strMatchVariable = strName;
    const char* szEqual = pMatch->Attribute("Equal");
    unsigned uEqual = 0;
    if (!szEqual || sscanf(szEqual, "%u", &uEqual) != 1)
        return AddMessage("Expected integer in 'Equal' attribute\n");
    m_dwMatchValue = uEqual;
    const char* szDefault = pMatch->Attribute("Default");
    int iDefault = -1;
    // A missing or unreadable default becomes -1, which BindMatch takes as leaving the variable's
    // value alone. The %i format detects the base, so "0x10" gives 16.
    m_iMatchDefault = (szDefault && sscanf(szDefault, "%i", &iDefault) == 1) ? iDefault : -1;
}

// Returns null when the element has no Match; callers then add the shader with value 0 and no
// variable. It runs once for each shader added, so a default is applied again each time.
EffectVariablePtr EffectXmlLoader::BindMatch()
{
    if (m_strMatchVariable.empty())
        return nullptr;
    const std::string strNone;
    // Declared before the lookup, so that the match variable exists even if nothing else in the
    // document has mentioned it.
    m_technique.DeclareVariable(m_strMatchVariable, m_iPassIndex, strNone, strNone, strNone, strNone);
    const EffectVariablePtr pVariable = m_technique.GetVariable(m_strMatchVariable);
    // A variable that already holds something else keeps it: SetDWORD follows the kind rule.
    if (m_iMatchDefault >= 0)
        pVariable->SetDWORD(DWORD(m_iMatchDefault));
    return pVariable;
}

// Fills code only on success. An element without text returns false silently, while a compiler
// failure also adds a message; neither throws, so loading goes on without this shader.
bool EffectXmlLoader::CompileCode(const TiXmlElement* pCode, bool bPixel, std::vector<DWORD>& code)
{
    // Only the first child node counts: an XML comment placed before the code makes the element
    // read as having no text.
    const TiXmlNode* pText = pCode->FirstChild();
    if (!pText || !pText->ToText())
        return false;
    const char* szType = pCode->Attribute("Type");
    IShaderCompiler* pCompiler = IShaderCompiler::GetInstance();
    std::string strSubmitted;
    TShaderCompileResult result;
    // Any other Type, or none at all, sends the text to the assembler unchanged.
    if (szType && IsSameName(szType, "hlsl"))
    {
        // The submitted text is kept because DescribeFailure needs exactly what the compiler saw,
        // not the bare text of the element.
        strSubmitted = bPixel ? BuildPixelShaderHeader(pText->Value()) : BuildVertexShaderHeader(pText->Value());
        const char* szEntry = pCode->Attribute("Entry");
        const char* szProfile = pCode->Attribute("Profile");
        result = pCompiler->Compile(strSubmitted, szEntry ? szEntry : "main",
                                    szProfile ? szProfile : (bPixel ? "ps_2_0" : "vs_2_0"));
    }
    else
    {
        strSubmitted = pText->Value();
        result = pCompiler->Assemble(strSubmitted);
    }
    // Some compilers answer S_OK and still name an error; their code is not usable.
    if (SUCCEEDED(result.hr) && !HasCompilerError(result.strMessages) && !result.code.empty())
    {
        code.swap(result.code);
        return true;
    }
    const std::string strText = DescribeFailure(strSubmitted, result);
    AddMessage(
        FormatString(bPixel ? "Error in pixel shader: \n%s\n" : "Error in vertex shader: %s\n", strText.c_str()));
    return false;
}

// A compile error just returns, but a failure on the device throws and ends the normal flow.
// Nothing reaches the pass or the link map until both the declaration and the shader exist.
void EffectXmlLoader::CompileVertexShaderCode(const TiXmlElement* pCode)
{
    std::vector<DWORD> code;
    if (!CompileCode(pCode, false, code))
        return;
    IDirect3DDevice9* pDevice = GetShaderDevice();
    IDirect3DVertexDeclaration9* pNewDeclaration = nullptr;
    // The call takes no element count and reads up to the D3DDECL_END entry, so m_declaration has
    // to end with one.
    HRESULT hr = pDevice ? DX_CHECK(pDevice->CreateVertexDeclaration(m_declaration.data(), &pNewDeclaration))
                         : D3DERR_INVALIDCALL;
    // Held before the result is checked, so that either throw below releases the declaration.
    const CCountedRef<IDirect3DVertexDeclaration9> declaration = Adopt(pNewDeclaration);
    if (FAILED(hr) || !declaration.Get())
    {
        AddMessage(FormatString("Effect %s: Failed to create vertex declaration: %s\n",
                                Quote(m_pEffect->GetName().c_str()).c_str(), GetDXErrorName(hr)));
        throw ErrorVertexShaderLoading();
    }
    IDirect3DVertexShader9* pNewShader = nullptr;
    // The device is not null here: a null one gave a failed result above and has already thrown.
    hr = DX_CHECK(pDevice->CreateVertexShader(code.data(), &pNewShader));
    const CCountedRef<IDirect3DVertexShader9> shader = Adopt(pNewShader);
    if (FAILED(hr) || !shader.Get())
    {
        AddMessage(FormatString("Effect %s: Failed to create vertex shader: %s\n",
                                Quote(m_pEffect->GetName().c_str()).c_str(), GetDXErrorName(hr)));
        throw ErrorVertexShaderLoading();
    }
    const EffectVariablePtr pMatch = BindMatch();
    m_pass.AddVertexShader(shader.Get(), declaration.Get(), pMatch ? m_dwMatchValue : 0, pMatch);
    m_pass.SetStreamSemantics(m_semantics);
    // The map keeps its own references for later links. A repeated name replaces the earlier
    // entry, so of several variants in one named element a link gets the last.
    if (!m_strShaderName.empty())
        m_vertexLinks[m_strShaderName] = {shader, m_semantics, declaration};
}

// Follows the steps of CompileVertexShaderCode without a declaration or semantics: a compile error
// returns, a device failure throws, and the pass and link map change only after success.
void EffectXmlLoader::CompilePixelShaderCode(const TiXmlElement* pCode)
{
    std::vector<DWORD> code;
    if (!CompileCode(pCode, true, code))
        return;
    IDirect3DDevice9* pDevice = GetShaderDevice();
    IDirect3DPixelShader9* pNewShader = nullptr;
    const HRESULT hr = pDevice ? DX_CHECK(pDevice->CreatePixelShader(code.data(), &pNewShader)) : D3DERR_INVALIDCALL;
    const CCountedRef<IDirect3DPixelShader9> shader = Adopt(pNewShader);
    if (FAILED(hr) || !shader.Get())
    {
        AddMessage(FormatString("Effect %s: Failed to create pixel shader: %s\n",
                                Quote(m_pEffect->GetName().c_str()).c_str(), GetDXErrorName(hr)));
        throw ErrorPixelShaderLoading();
    }
    const EffectVariablePtr pMatch = BindMatch();
    m_pass.AddPixelShader(shader.Get(), pMatch ? m_dwMatchValue : 0, pMatch);
    if (!m_strShaderName.empty())
        m_pixelLinks[m_strShaderName] = shader;
}
