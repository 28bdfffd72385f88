// Reads one effect document (XML) into an Effect: its name, condition and techniques, each pass
// made of fixed-function state records bound to the technique's variables. Problems are collected
// in a message list instead of failing; the user logs it after the load. One loader per load,
// rendering thread only.
#pragma once

#include "Engine/Effect.h"

#include <cstddef>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

// Thrown by the shader parsers when the device refuses a shader or a declaration; the technique
// being read is dropped and loading goes on after it.
class ErrorShaderLoading : public std::exception
{
public:
    const char* what() const noexcept override { return "shader loading failed"; }
};

class ErrorVertexShaderLoading : public ErrorShaderLoading
{
};

class ErrorPixelShaderLoading : public ErrorShaderLoading
{
};

// True when value begins with "Variable:" (any capitalisation): strName then holds the rest of the
// text as it stands, possibly empty. strName is untouched otherwise.
bool ParseVariableReference(const char* szValue, std::string& strName);

// Whole-name comparison under ASCII capitalisation rules (bytes above 127 compare as they are).
bool IsSameName(const char* szName, const char* szExpected);

// Name and value lookups of the state elements. Each returns the state number or value, or 0
// with what would have been accepted appended to strExpected (which stays empty on success).
DWORD FindTextureStageStateType(const char* szState, std::string& strExpected);
DWORD FindSamplerStateType(const char* szState, std::string& strExpected);
DWORD FindTransformType(const char* szState, std::string& strExpected);
DWORD FindRenderStateType(const char* szState, std::string& strExpected);
DWORD ParseTextureStageStateValue(DWORD dwState, const char* szValue, std::string& strExpected);
DWORD ParseSamplerStateValue(DWORD dwState, const char* szValue, std::string& strExpected);
DWORD ParseRenderStateValue(const char* szValue, DWORD dwState, std::string& strExpected);

// The constant type named by the "Type" text (any capitalisation); Float4 with the accepted names
// appended to strExpected when none matches.
ShaderConstantType ParseShaderConstantType(const char* szType, std::string& strExpected);
// Reads "(x, y, z, w)". True when four numbers were read; the variable then holds them as a
// vector unless it already has another kind.
bool ParseFloat4Literal(const char* szValue, EffectVariable& variable);
// Vertex element type and usage of a declaration register by name (any capitalisation); 0 with
// the accepted names appended to strExpected when the name is unknown.
BYTE FindDeclarationType(const char* szType, std::string& strExpected);
BYTE FindDeclarationUsage(const char* szUsage, std::string& strExpected);

class EffectXmlLoader
{
public:
    // A texture of the current pass that refers to a variable: stage number and variable name.
    typedef std::pair<int, std::string> SamplerEntry;

    EffectXmlLoader();
    ~EffectXmlLoader();
    EffectXmlLoader(const EffectXmlLoader&) = delete;
    EffectXmlLoader& operator=(const EffectXmlLoader&) = delete;

    // Reads nLength bytes of text (no terminator needed) into pEffect. True when the document is
    // well-formed and holds at least one top-level "Effect" element; a document the XML parser
    // refuses leaves the effect unchanged and one message telling where it broke.
    bool LoadFromText(const char* pText, size_t nLength, Effect* pEffect);

    // Errors and warnings of the last load in document order.
    const std::vector<std::string>& GetMessages() const { return m_messages; }
    void AddMessage(const std::string& strMessage) { m_messages.push_back(strMessage); }
    void ClearMessages() { m_messages.clear(); }

    // For readers of separate "Name" and "Condition" blocks: the effect ParseCondition fills.
    void SetTargetEffect(Effect* pEffect) { m_pEffect = pEffect; }

    // The text of the node's first child when that is text (plain or CDATA), else empty.
    static std::string ReadElementText(const TiXmlNode* pNode);

    // Appends the "Texture" children of a "Condition" element to the target effect.
    void ParseCondition(const TiXmlElement* pCondition);

    // The variable-bound textures of the pass being read, in document order.
    const std::vector<SamplerEntry>& GetSamplers() const { return m_samplers; }

    // The vertex elements of the document's latest declaration, always ended by the end marker
    // (alone before the first declaration), and the semantic names as written.
    const std::vector<D3DVERTEXELEMENT9>& GetDeclarationElements() const { return m_declaration; }
    const std::vector<std::string>& GetDeclarationSemantics() const { return m_semantics; }

    // The texts handed to the compiler: the header declaring the pass's constants (and, for pixel
    // shaders, its samplers) at their registers, followed by the code.
    std::string BuildVertexShaderHeader(const std::string& strCode) const;
    std::string BuildPixelShaderHeader(const std::string& strCode) const;

private:
    bool ParseDocument(const TiXmlDocument& document);
    void ParseEffect(const TiXmlElement* pEffectElement);
    void ParseTechnique(const TiXmlElement* pTechnique);
    void ReadTechniqueChildren(const TiXmlElement* pTechnique);
    void ParsePass(const TiXmlElement* pPass);
    void ParseStage(const TiXmlElement* pStage, int iStage);

    // Element parsers of the state elements (EffectXmlStates.cpp).
    void ParseTextureStageState(const TiXmlElement* pElement, int iStage);
    void ParseSamplerState(const TiXmlElement* pElement, int iStage);
    void ParseTexture(const TiXmlElement* pElement, int iStage);
    void ParseTransform(const TiXmlElement* pElement);
    void ParseRenderState(const TiXmlElement* pElement);

    // A constant bound to a variable of the pass, for the HLSL header of the pass's shaders.
    struct ShaderHeaderEntry
    {
        int iRegister;
        std::string strType; // as written
        std::string strVariable;
        int iCount;
    };
    // Per-pass state of one shader kind's constants.
    struct ShaderConstantState
    {
        int iNextRegister = 0;
        std::vector<ShaderHeaderEntry> header;
    };
    // What differs between the vertex and the pixel form of a constant element.
    struct ShaderConstantForm
    {
        const char* szElement; // element name in messages
        bool bPixel;
        ShaderConstantState EffectXmlLoader::*pState;
    };
    static const ShaderConstantForm& VertexConstantForm();
    static const ShaderConstantForm& PixelConstantForm();
    // A vertex shader made earlier in the document under a name. The table holds references of
    // its own, so an entry stays usable when the technique that made it was dropped.
    struct VertexShaderLink
    {
        CCountedRef<IDirect3DVertexShader9> shader;
        std::vector<std::string> semantics;
        CCountedRef<IDirect3DVertexDeclaration9> declaration;
    };

    // Shader constants (EffectXmlShaderConstants.cpp).
    void ParseShaderConstant(const TiXmlElement* pElement, const ShaderConstantForm& form);
    void BindShaderConstant(const TiXmlElement* pElement, const ShaderConstantForm& form, int iRegister,
                            ShaderConstantType type, int iCount);
    static std::string BuildConstantLines(const std::vector<ShaderHeaderEntry>& header);

    // Vertex declarations (EffectXmlDeclarations.cpp).
    void ParseDeclaration(const TiXmlElement* pDeclaration);
    void ParseStream(const TiXmlElement* pStream);
    void ParseStreamRegister(const TiXmlElement* pRegister);

    // Shaders (EffectXmlShaders.cpp).
    void ParseVertexShader(const TiXmlElement* pElement);
    void ParsePixelShader(const TiXmlElement* pElement);
    void ResetShaderElement(const TiXmlElement* pElement);
    void ParseMatch(const TiXmlElement* pMatch);
    EffectVariablePtr BindMatch();
    // Compiles or assembles the code of a "Code" element; false when there is no code or it did
    // not compile (the message is added).
    bool CompileCode(const TiXmlElement* pCode, bool bPixel, std::vector<DWORD>& code);
    void CompileVertexShaderCode(const TiXmlElement* pCode);
    void CompilePixelShaderCode(const TiXmlElement* pCode);

    // Declares the variable for the current pass and returns the technique's shared variable.
    EffectVariablePtr ReferVariable(const std::string& strName);
    void AddFindMessage(const char* szFound, const std::string& strExpected);
    // At most a few hundred characters of an offending text, so that its message stays short
    // enough to be formatted at all.
    static std::string Quote(const char* szText);

    std::vector<std::string> m_messages;
    Effect* m_pEffect = nullptr;
    Technique m_technique;
    Pass m_pass;
    int m_iPassIndex = 0;
    std::vector<SamplerEntry> m_samplers;
    ShaderConstantState m_vertexConstants;
    ShaderConstantState m_pixelConstants;
    // The shader element being read: its name and its match.
    std::string m_strShaderName;
    std::string m_strMatchVariable;
    DWORD m_dwMatchValue = 0;
    int m_iMatchDefault = -1;
    std::map<std::string, VertexShaderLink> m_vertexLinks;
    std::map<std::string, CCountedRef<IDirect3DPixelShader9>> m_pixelLinks;
    // The latest declaration of the document.
    std::vector<D3DVERTEXELEMENT9> m_declaration;
    std::vector<std::string> m_semantics;
    std::map<BYTE, unsigned> m_usageCounters;
    WORD m_wStream = 0;
    WORD m_wOffset = 0;
};
