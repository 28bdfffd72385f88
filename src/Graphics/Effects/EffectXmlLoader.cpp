/*
 * Parses the text of an effect document with TinyXML and walks the tree from effect to technique,
 * pass and stage, filling the Effect given by the caller. Text that nests too deeply, fails to
 * parse or ends in open markup is refused before the walk begins. The technique and the pass being
 * read live in members that are cleared when their element starts and handed to their parent when
 * it ends, so leaving early drops them. Children are handled in document order, so an element sees
 * only what stood before it.
 */
#include "Graphics/Effects/EffectXmlLoader.h"

#include "Engine/WinUtils.h"
#include "Engine/XmlGuard.h"

#include <tinyxml.h>

#include <cstring>

namespace
{
// The device-state cache holds eight texture stages and samplers.
const int MaxStageCount = 8;
// Longest piece of a document quoted in a message.
const size_t MaxQuotedLength = 300;

char ToUpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Comments and text nodes have a value too; the ToElement test keeps a comment reading "Effect"
// from passing for the element.
bool IsElement(const TiXmlNode* pNode, const char* szName)
{
    return pNode->ToElement() && IsSameName(pNode->Value(), szName);
}
// TinyXML takes a comment or a "<" that is never closed after the last element for complete,
// without an error: a text cut there would pass for whole. A cut comment may well end in the '>'
// of markup quoted inside it, so a comment must end in its own closing "-->".
const TiXmlNode* FindUnclosedMarkupAtEnd(const TiXmlDocument& document, const char* pText, size_t nLength)
{
    const TiXmlNode* pLast = document.LastChild();
    if (!pLast || pLast->ToElement())
        return nullptr;
    // Trailing blanks and zero bytes are skipped so that the comparison below meets the last real
    // characters.
    while (nLength > 0 && (pText[nLength - 1] == 0 || strchr(" \t\r\n", pText[nLength - 1])))
        --nLength;
    const char* szClose = pLast->ToComment() ? "-->" : ">";
    const size_t nClose = strlen(szClose);
    // The length test comes first, so memcmp cannot start before the text. A text ending in "<!--
    // a <b>" ends in '>' but not in "-->", so its comment is returned as unclosed.
    const bool bClosed = nLength >= nClose && memcmp(pText + nLength - nClose, szClose, nClose) == 0;
    return bClosed ? nullptr : pLast;
}
} // namespace

bool IsSameName(const char* szName, const char* szExpected)
{
    for (; *szName && *szExpected; ++szName, ++szExpected)
        if (ToUpperAscii(*szName) != ToUpperAscii(*szExpected))
            return false;
    // The loop ends with the shorter name, so the names match only if both are at their
    // terminator: "Pass" against "PassX" compares 0 with 'X' and fails.
    return *szName == *szExpected;
}

// "variable:World" yields "World". A value shorter than the prefix fails at its terminator, so
// nothing beyond it is read.
bool ParseVariableReference(const char* szValue, std::string& strName)
{
    static const char szPrefix[] = "Variable:";
    const size_t nPrefix = sizeof(szPrefix) - 1;
    for (size_t i = 0; i < nPrefix; ++i)
        if (szValue[i] == 0 || ToUpperAscii(szValue[i]) != ToUpperAscii(szPrefix[i]))
            return false;
    strName = szValue + nPrefix;
    return true;
}

// A vertex shader read before any declaration gets the empty declaration: the device reads up to
// the end marker, so the list holds it from the start.
EffectXmlLoader::EffectXmlLoader() : m_declaration(1, D3DVERTEXELEMENT9(D3DDECL_END())) {}
EffectXmlLoader::~EffectXmlLoader() = default;

std::string EffectXmlLoader::Quote(const char* szText)
{
    // Looking one character past the limit tells a text of exactly 300, returned whole, from a
    // longer one, which is cut to 300 and gets "...", without scanning all of it.
    const size_t nLength = strnlen(szText, MaxQuotedLength + 1);
    if (nLength <= MaxQuotedLength)
        return szText;
    return std::string(szText, MaxQuotedLength) + "...";
}

bool EffectXmlLoader::LoadFromText(const char* pText, size_t nLength, Effect* pEffect)
{
    m_pEffect = pEffect;
    m_messages.clear();
    // This must come before Parse: TinyXML descends recursively, so extreme nesting could exhaust
    // the stack.
    if (!IsXmlNestingAcceptable(pText, nLength))
    {
        AddMessage(FormatString("Error: XML: elements nest deeper than %u levels.", unsigned(XmlMaxNestingDepth)));
        return false;
    }
    TiXmlDocument document;
    const std::string strText = MakeXmlParserText(pText, nLength);
    document.Parse(strText.c_str());
    if (document.Error())
    {
        // An empty text is simply no effect; anything else broken is refused whole, since the
        // parser keeps the part of the tree it built before the fault.
        if (document.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY)
            return false;
        // TinyXML counts rows from 1, so a row of 0 means that the error has no known position.
        if (document.ErrorRow() > 0)
            AddMessage(FormatString("Error: XML: %s (row %d, column %d).", Quote(document.ErrorDesc()).c_str(),
                                    document.ErrorRow(), document.ErrorCol()));
        else
            AddMessage(FormatString("Error: XML: %s (at the end of the text).", Quote(document.ErrorDesc()).c_str()));
        return false;
    }
    if (const TiXmlNode* pCut = FindUnclosedMarkupAtEnd(document, pText, nLength))
    {
        AddMessage(FormatString("Error: XML: markup not closed at the end of the text (row %d, column %d).",
                                pCut->Row(), pCut->Column()));
        return false;
    }
    return ParseDocument(document);
}

// Several top-level "Effect" elements are all read into the same Effect. The result says only that
// one was found, so it can be true while messages were added.
bool EffectXmlLoader::ParseDocument(const TiXmlDocument& document)
{
    m_messages.clear();
    bool bFound = false;
    for (const TiXmlNode* pNode = document.FirstChild(); pNode; pNode = pNode->NextSibling())
    {
        if (!IsElement(pNode, "Effect"))
            continue;
        ParseEffect(pNode->ToElement());
        bFound = true;
    }
    return bFound;
}

// Only the first child counts: "<Name><!-- a -->Sky</Name>" gives an empty string because the
// comment comes first.
std::string EffectXmlLoader::ReadElementText(const TiXmlNode* pNode)
{
    const TiXmlNode* pChild = pNode ? pNode->FirstChild() : nullptr;
    if (!pChild || !pChild->ToText())
        return std::string();
    return pChild->Value();
}

// "Name" has to precede the techniques, since ParseTechnique passes on the name the effect has at
// that moment.
void EffectXmlLoader::ParseEffect(const TiXmlElement* pEffectElement)
{
    for (const TiXmlElement* p = pEffectElement->FirstChildElement(); p; p = p->NextSiblingElement())
    {
        if (IsElement(p, "Name"))
            m_pEffect->SetName(ReadElementText(p));
        else if (IsElement(p, "Condition"))
            ParseCondition(p);
        else if (IsElement(p, "Technique"))
            ParseTechnique(p);
    }
}

// A "Texture" without leading text is skipped without a message; a missing "Type" is passed on as
// an empty string.
void EffectXmlLoader::ParseCondition(const TiXmlElement* pCondition)
{
    for (const TiXmlElement* p = pCondition->FirstChildElement(); p; p = p->NextSiblingElement())
    {
        if (!IsElement(p, "Texture"))
            continue;
        const TiXmlNode* pText = p->FirstChild();
        if (!pText || !pText->ToText())
            continue;
        const char* szType = p->Attribute("Type");
        m_pEffect->AddConditionTexture(pText->Value(), szType ? szType : "");
    }
}

// A shader failure leaves ReadTechniqueChildren before its AddTechnique call, which is what drops
// the technique; ParseEffect then goes on with the next element.
void EffectXmlLoader::ParseTechnique(const TiXmlElement* pTechnique)
{
    m_technique.Clear();
    m_technique.SetEffectName(m_pEffect->GetName().c_str());
    m_iPassIndex = 0;
    try
    {
        ReadTechniqueChildren(pTechnique);
    }
    catch (const ErrorShaderLoading&)
    {
        // The shader parser has said what failed; the technique cannot work without it.
    }
}

// "Disabled" drops the technique wherever it stands, but passes before it have already been parsed
// and their messages remain.
void EffectXmlLoader::ReadTechniqueChildren(const TiXmlElement* pTechnique)
{
    for (const TiXmlElement* p = pTechnique->FirstChildElement(); p; p = p->NextSiblingElement())
    {
        if (IsElement(p, "Name"))
            m_technique.SetName(ReadElementText(p));
        else if (IsElement(p, "Pass"))
            ParsePass(p);
        else if (IsElement(p, "Disabled"))
            return;
    }
    m_pEffect->AddTechnique(m_technique);
}

// Samplers and constants start afresh, so register numbering and shader headers never carry over
// from the pass before. A "Disabled" child leaves before AddPass and the index increment, so the
// next pass takes the same index.
void EffectXmlLoader::ParsePass(const TiXmlElement* pPass)
{
    m_pass.Clear();
    m_samplers.clear();
    m_vertexConstants = ShaderConstantState();
    m_pixelConstants = ShaderConstantState();
    int iStage = 0;
    for (const TiXmlElement* p = pPass->FirstChildElement(); p; p = p->NextSiblingElement())
    {
        if (IsElement(p, "Stage"))
        {
            // The counter runs on past the limit, so equality holds only at the ninth stage and
            // the message appears once per pass, however many stages follow.
            if (iStage == MaxStageCount)
                AddMessage(FormatString("Error: Stage: a pass has %d texture stages; the ninth and later ones are "
                                        "not read.", MaxStageCount));
            if (iStage < MaxStageCount)
                ParseStage(p, iStage);
            ++iStage;
        }
        else if (IsElement(p, "RenderState"))
            ParseRenderState(p);
        else if (IsElement(p, "Transform"))
            ParseTransform(p);
        else if (IsElement(p, "VertexShaderConstant"))
            ParseShaderConstant(p, VertexConstantForm());
        else if (IsElement(p, "PixelShaderConstant"))
            ParseShaderConstant(p, PixelConstantForm());
        else if (IsElement(p, "VertexShader"))
            ParseVertexShader(p);
        else if (IsElement(p, "PixelShader"))
            ParsePixelShader(p);
        else if (IsElement(p, "Disabled"))
            return;
    }
    m_technique.AddPass(m_pass);
    ++m_iPassIndex;
}

// Here "Disabled" only stops the reading: children before it have been handled, and ParsePass
// still counts the stage, so later stages keep their numbers.
void EffectXmlLoader::ParseStage(const TiXmlElement* pStage, int iStage)
{
    for (const TiXmlElement* p = pStage->FirstChildElement(); p; p = p->NextSiblingElement())
    {
        if (IsElement(p, "TextureStageState"))
            ParseTextureStageState(p, iStage);
        else if (IsElement(p, "Texture"))
            ParseTexture(p, iStage);
        else if (IsElement(p, "SamplerState"))
            ParseSamplerState(p, iStage);
        else if (IsElement(p, "Disabled"))
            return;
    }
}

// Declaring comes first so that the lookup has a variable to find. The four empty strings stand
// where BindShaderConstant passes the tuning texts, which these references do not have.
EffectVariablePtr EffectXmlLoader::ReferVariable(const std::string& strName)
{
    const std::string strNone;
    m_technique.DeclareVariable(strName, m_iPassIndex, strNone, strNone, strNone, strNone);
    return m_technique.GetVariable(strName);
}

// Only the found text is shortened; the list of accepted names goes in whole.
void EffectXmlLoader::AddFindMessage(const char* szFound, const std::string& strExpected)
{
    AddMessage(FormatString("Error: Find: %s; expected: %s.", Quote(szFound).c_str(), strExpected.c_str()));
}
