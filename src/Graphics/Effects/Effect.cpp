/*
 * Holds one effect as a name, a condition (the textures a material must have) and a list of
 * techniques, filled from plain XML or from text with Lua blocks. Plain XML goes straight through
 * the loader. For Lua text, LoadMetaEffect reads just the name and condition; the techniques come
 * later, when MakeMetaEffectWithoutStaticVariables has the blocks run and passes their result to
 * BuildFromMetaText. GetValidTechnique then tries the techniques on the device in list order.
 */
#include "Engine/Effect.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/XmlGuard.h"
#include "Graphics/Effects/EffectXmlLoader.h"

#include <tinyxml.h>

#include <algorithm>

namespace
{
// How much of an offending block a message quotes, so that the log line stays whole.
const size_t QuotedBlockLength = 200;

// szWhat names the kind of text loaded ("meta effect", "effect file"), strName which one.
void LogLoaderMessages(const EffectXmlLoader& loader, const char* szWhat, const std::string& strName)
{
    if (loader.GetMessages().empty())
        return;
    g_log.Printf("Messages on load %s %s:\n", szWhat, strName.c_str());
    for (const std::string& strMessage : loader.GetMessages())
        g_log.Printf("%s\n", strMessage.c_str());
}

// Where the first "<B>...</B>" at or after nFrom starts and ends (one past the closing tag), the
// tags and content on one line; false when there is none. Each opening tag is tried in turn with
// the first closing tag after it, as a lazy ".*?" between them would match.
bool FindOneLineBlock(const std::string& strText, const std::string& strName, size_t nFrom, size_t& nBegin,
                      size_t& nEnd)
{
    const std::string strOpen = "<" + strName + ">";
    const std::string strClose = "</" + strName + ">";
    for (size_t nOpen = strText.find(strOpen, nFrom); nOpen != std::string::npos;
         nOpen = strText.find(strOpen, nOpen + 1))
    {
        const size_t nContent = nOpen + strOpen.size();
        const size_t nClose = strText.find(strClose, nContent);
        // With no closing tag after this opening one there is none after a later one either, so
        // the search can end here.
        if (nClose == std::string::npos)
            return false;
        // Without a line break find_first_of gives npos, which is never less than nClose, so the
        // block counts as one line. In "<Name>a\n<Name>b</Name>" the first tag is passed over for
        // the break at 7, and the second gives nBegin 8 and nEnd 22.
        if (strText.find_first_of("\r\n", nContent) < nClose)
            continue;
        nBegin = nOpen;
        nEnd = nClose + strClose.size();
        return true;
    }
    return false;
}

// Parses one block; a block that is no well-formed document is logged and gives false.
bool ParseMetaBlock(const std::string& strBlock, const std::string& strName, TiXmlDocument& document)
{
    const std::string strQuoted = strBlock.substr(0, QuotedBlockLength);
    // The depth is checked on the raw text before TinyXML sees it, since its parser recurses into
    // nested elements.
    if (!IsXmlNestingAcceptable(strBlock.data(), strBlock.size()))
    {
        g_log.Printf("Error: %s block in meta effect nests too deep: %s\n", strName.c_str(), strQuoted.c_str());
        return false;
    }
    const std::string strParserText = MakeXmlParserText(strBlock.data(), strBlock.size());
    document.Parse(strParserText.c_str());
    // Text without any element can parse without an error, yet callers use the first child
    // element, so its absence also counts as failure.
    if (!document.Error() && document.FirstChildElement())
        return true;
    g_log.Printf("Error: %s block in meta effect does not parse: %s (row %d, column %d): %s\n", strName.c_str(),
                 document.ErrorDesc(), document.ErrorRow(), document.ErrorCol(), strQuoted.c_str());
    return false;
}

// What GetValidTechnique answers when no technique is valid; lives for the whole process.
Technique& GetEmptyTechnique()
{
    static Technique* s_pEmpty = new Technique();
    return *s_pEmpty;
}
} // namespace

Effect::Effect() = default;
Effect::Effect(const Effect& other) = default;
Effect& Effect::operator=(const Effect& other) = default;
Effect::~Effect() = default;

void Effect::AddConditionTexture(const char* szTextureName, const char* szType)
{
    // A null pointer becomes an empty string, because std::string must not be built from null.
    m_condition.push_back({szTextureName ? szTextureName : "", szType ? szType : ""});
}

// Appends to names and leaves what the caller already had in it.
void Effect::GetConditionTextures(std::vector<std::string>& names) const
{
    for (const ConditionTexture& entry : m_condition)
        names.push_back(entry.strTextureName);
}

// Order plays no part: a condition of A and B accepts the maps B, A, but not A alone or A, B, C,
// because the counts must agree first.
bool Effect::MatchesCondition(const std::vector<std::string>& mapNames) const
{
    if (mapNames.size() != m_condition.size())
        return false;
    for (const ConditionTexture& entry : m_condition)
    {
        if (std::find(mapNames.begin(), mapNames.end(), entry.strTextureName) == mapNames.end())
            return false;
    }
    return true;
}

void Effect::AddTechnique(const Technique& technique)
{
    m_techniques.push_back(technique);
    // The stored copy gets the name the effect has at this moment, so m_strName must be set before
    // techniques are added; a later change of name does not reach them.
    m_techniques.back().SetEffectName(m_strName.c_str());
}

// Returns false for text without Lua blocks, before the name, techniques and condition are
// touched; callers then try LoadFromXmlText. True means only that blocks were found: a missing or
// malformed name or condition does not change it.
bool Effect::LoadMetaEffect(const char* szText, unsigned nLength)
{
    // Zero length swaps the pointer for an empty literal, so szText is not used then.
    m_metaText.SetText(nLength ? szText : "", nLength);
    m_metaText.ClearResult();
    m_metaText.Parse();
    if (!m_metaText.HasLuaBlocks())
        return false;
    m_strName.clear();
    m_techniques.clear();
    m_condition.clear();
    m_bMeta = true;
    ReadMetaBlock("Name");
    ReadMetaBlock("Condition");
    return true;
}

void Effect::ReadMetaBlock(const std::string& strBlockName)
{
    const std::string& strText = m_metaText.GetText();
    size_t nBegin = 0;
    size_t nEnd = 0;
    if (!FindOneLineBlock(strText, strBlockName, 0, nBegin, nEnd))
        return;
    const std::string strBlock = strText.substr(nBegin, nEnd - nBegin);
    TiXmlDocument document;
    if (strBlockName == "Name")
    {
        if (ParseMetaBlock(strBlock, strBlockName, document))
            m_strName = EffectXmlLoader::ReadElementText(document.FirstChildElement());
    }
    else if (strBlockName == "Condition")
    {
        if (ParseMetaBlock(strBlock, strBlockName, document))
        {
            EffectXmlLoader loader;
            loader.SetTargetEffect(this);
            loader.ParseCondition(document.FirstChildElement());
        }
    }
    else
        g_log.Printf("Error: unknown block name '%s' in meta effect \n", strBlockName.c_str());

    size_t nSecondBegin = 0;
    // The search resumes one past the first block. A second condition is reported but not read, so
    // the first one stands.
    if (strBlockName == "Condition" && FindOneLineBlock(strText, strBlockName, nEnd, nSecondBegin, nEnd))
        g_log.Printf("Error: second %s block in meta effect \n", strBlockName.c_str());
}

void Effect::BuildFromMetaText()
{
    EffectXmlLoader loader;
    // The condition read from the header is dropped as well, since the loader fills this same
    // effect again from the whole result. The name is not cleared.
    m_condition.clear();
    m_techniques.clear();
    const std::string& strResult = m_metaText.GetResult();
    loader.LoadFromText(strResult.data(), strResult.size(), this);
    // Messages are logged whatever the load returned, and the effect counts as built even after a
    // failed load, so the same result is not parsed again at each request.
    LogLoaderMessages(loader, "meta effect", m_strName);
    m_bBuilt = true;
}

bool Effect::LoadFromXmlText(const std::string& strText)
{
    EffectXmlLoader loader;
    const bool bLoaded = loader.LoadFromText(strText.data(), strText.size(), this);
    LogLoaderMessages(loader, "effect file", m_strSource);
    return bLoaded;
}

// Returns the first technique whose passes all validate, as a reference into m_techniques that
// adding or clearing techniques can invalidate. A technique with no passes counts as valid, since
// nothing refuses it.
Technique& Effect::GetValidTechnique()
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    for (Technique& technique : m_techniques)
    {
        bool bValid = true;
        for (int iPass = 0; bValid && iPass < technique.GetPassCount(); ++iPass)
        {
            // The bracket puts back every cached state the pass changed; textures and shaders
            // stay as the pass left them, as after any pass.
            CStateBracket bracket(pManager);
            // ValidateDevice judges the state currently set on the device, so the pass has to be
            // applied before the call.
            technique.ApplyPass(iPass);
            IDirect3DDevice9* pDevice = pManager->GetDevice();
            DWORD dwPasses = 0;
            bValid = pDevice && SUCCEEDED(DX_CHECK(pDevice->ValidateDevice(&dwPasses)));
        }
        if (bValid)
            return technique;
    }
    g_log.Printf("Error: Can't find valid technique in effect %s\n", m_strName.c_str());
    return GetEmptyTechnique();
}

// Runs the Lua blocks only when the meta text is not up to date, and rebuilds only when the effect
// is not built, so repeated calls cost little. Null variables stand for an empty map.
void MakeMetaEffectWithoutStaticVariables(Effect* pEffect, const LuaVariableMap* pVariables)
{
    if (!pEffect || !pEffect->IsMeta())
        return;
    CLuaMetaText& metaText = pEffect->GetMetaText();
    if (!metaText.IsUpdated())
    {
        // New Lua output makes the techniques built from the old one stale; clearing the mark
        // forces the rebuild below.
        pEffect->ClearBuilt();
        const LuaVariableMap noVariables;
        const std::set<std::string>& missing = metaText.Update(pVariables ? pVariables : &noVariables);
        if (!missing.empty())
            g_log.Printf("Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n");
    }
    if (!pEffect->IsBuilt())
        pEffect->BuildFromMetaText();
}
