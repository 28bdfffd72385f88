// The vertex declaration of a vertex shader element: streams of registers turned into Direct3D
// vertex elements, with the semantic names that tell the pass which vertex streams it needs.
#include "Graphics/Effects/EffectXmlLoader.h"

#include "Engine/WinUtils.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace
{
// One row of a lookup table: value is a D3DDECLTYPE or a D3DDECLUSAGE number depending on the
// table. The usage table leaves wBytes at 0, since only types move the offset.
struct DeclarationName
{
    BYTE value;
    WORD wBytes; // what the type adds to the offset
};

// Upper-case names in byte order (std::map orders them so), and the names joined for messages.
class DeclarationTable
{
public:
    DeclarationTable(std::initializer_list<std::pair<const std::string, DeclarationName>> entries) : m_entries(entries)
    {
        for (const auto& entry : m_entries)
            m_strNames += (m_strNames.empty() ? "" : ", ") + entry.first;
    }
    // The keys are upper case, so raising the text first makes any capitalisation match. The
    // result points into the map, which stays unchanged after construction. szText must not be
    // null, as it goes straight into a std::string.
    const DeclarationName* Find(const char* szText) const
    {
        std::string strUpper(szText);
        for (char& c : strUpper)
            c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
        const auto it = m_entries.find(strUpper);
        return it == m_entries.end() ? nullptr : &it->second;
    }
    const std::string& GetNames() const { return m_strNames; }

private:
    std::map<std::string, DeclarationName> m_entries;
    std::string m_strNames;
};

const DeclarationTable& DeclarationTypes()
{
    // The byte counts are the sizes Direct3D gives these types; a wrong one would shift every
    // later register of the stream.
    static const DeclarationTable table = {{"FLOAT1", {D3DDECLTYPE_FLOAT1, 4}},  {"FLOAT2", {D3DDECLTYPE_FLOAT2, 8}},
                                           {"FLOAT3", {D3DDECLTYPE_FLOAT3, 12}}, {"FLOAT4", {D3DDECLTYPE_FLOAT4, 16}},
                                           {"COLOR", {D3DDECLTYPE_D3DCOLOR, 4}}, {"UBYTE4", {D3DDECLTYPE_UBYTE4, 4}},
                                           {"SHORT2", {D3DDECLTYPE_SHORT2, 4}},  {"SHORT4", {D3DDECLTYPE_SHORT4, 8}}};
    return table;
}

const DeclarationTable& DeclarationUsages()
{
    static const DeclarationTable table = {
        {"POSITION", {D3DDECLUSAGE_POSITION, 0}},         {"BLENDWEIGHT", {D3DDECLUSAGE_BLENDWEIGHT, 0}},
        {"BLENDINDICES", {D3DDECLUSAGE_BLENDINDICES, 0}}, {"NORMAL", {D3DDECLUSAGE_NORMAL, 0}},
        {"TEXCOORD", {D3DDECLUSAGE_TEXCOORD, 0}},         {"TANGENT", {D3DDECLUSAGE_TANGENT, 0}},
        {"BINORMAL", {D3DDECLUSAGE_BINORMAL, 0}},         {"COLOR", {D3DDECLUSAGE_COLOR, 0}}};
    return table;
}

// On a miss the names are appended to strExpected, not assigned, so callers start with an empty
// string.
const DeclarationName* FindIn(const DeclarationTable& table, const char* szText, std::string& strExpected)
{
    const DeclarationName* pName = table.Find(szText);
    if (!pName)
        strExpected += table.GetNames();
    return pName;
}

// "%i" follows C prefixes, so "0x10" reads as 16 and "010" as 8. As -1 stands for failure, a
// written "-1" is refused too.
int ReadNumber(const char* szText)
{
    int iValue = -1;
    if (!szText || sscanf(szText, "%i", &iValue) != 1)
        return -1;
    return iValue;
}
} // namespace

// An unknown name gives 0, which is also D3DDECLTYPE_FLOAT1, so only a non-empty strExpected tells
// the two apart.
BYTE FindDeclarationType(const char* szType, std::string& strExpected)
{
    const DeclarationName* pName = FindIn(DeclarationTypes(), szType, strExpected);
    return pName ? pName->value : 0;
}

BYTE FindDeclarationUsage(const char* szUsage, std::string& strExpected)
{
    const DeclarationName* pName = FindIn(DeclarationUsages(), szUsage, strExpected);
    return pName ? pName->value : 0;
}

// Replaces the previous declaration entirely. The usage counters are cleared here and not per
// stream, so indices run on across streams: a TEXCOORD in the first stream and one in the second
// get 0 and 1.
void EffectXmlLoader::ParseDeclaration(const TiXmlElement* pDeclaration)
{
    m_wStream = 0;
    // The end marker goes in first, and registers are later inserted in front of it, so the list
    // is terminated at every moment.
    m_declaration.assign(1, D3DVERTEXELEMENT9(D3DDECL_END()));
    m_semantics.clear();
    m_usageCounters.clear();
    for (const TiXmlElement* p = pDeclaration->FirstChildElement(); p; p = p->NextSiblingElement())
        if (IsSameName(p->Value(), "Stream"))
            ParseStream(p);
}

// Offsets restart at 0 in each stream. The stream number advances even when no register was
// accepted, so later streams keep the number of their place in the document.
void EffectXmlLoader::ParseStream(const TiXmlElement* pStream)
{
    m_wOffset = 0;
    for (const TiXmlElement* p = pStream->FirstChildElement(); p; p = p->NextSiblingElement())
        if (IsSameName(p->Value(), "Register"))
            ParseStreamRegister(p);
    ++m_wStream;
}

// A missing Semantics or an unreadable Number returns before an index is taken; an unknown type or
// semantic is reported only after that.
void EffectXmlLoader::ParseStreamRegister(const TiXmlElement* pRegister)
{
    const char* szSemantics = pRegister->Attribute("Semantics");
    if (!szSemantics)
        return AddMessage("Error in Declaration->Stream->Register->Semantics: empty value\n");
    const char* szNumber = pRegister->Attribute("Number");
    if (ReadNumber(szNumber) == -1)
        return AddMessage(FormatString("Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n",
                                       Quote(szNumber ? szNumber : "").c_str()));
    const char* szType = pRegister->Attribute("Type");
    std::string strTypes, strUsages;
    // A missing Type is looked up as an empty name, which no table row has, so it is reported like
    // an unknown one.
    const DeclarationName* pType = FindIn(DeclarationTypes(), szType ? szType : "", strTypes);
    const DeclarationName* pUsage = FindIn(DeclarationUsages(), szSemantics, strUsages);
    // An unknown semantic counts as a position: rejected registers use up indices all the same.
    const BYTE usage = pUsage ? pUsage->value : BYTE(D3DDECLUSAGE_POSITION);
    // The map starts a new usage at 0 and the increment comes after the read, so the first
    // TEXCOORD gets 0 and the second 1.
    const BYTE usageIndex = BYTE(m_usageCounters[usage]++);
    if (!pType)
        AddMessage(FormatString("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n",
                                Quote(szType ? szType : "").c_str(), strTypes.c_str()));
    if (!pUsage)
        AddMessage(FormatString("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n",
                                Quote(szSemantics).c_str(), strUsages.c_str()));
    if (pType && pUsage)
    {
        // Offsets follow document order: a FLOAT3 position sits at 0, a FLOAT2 texture coordinate
        // after it at 12, and the next register at 20. A rejected register takes no space.
        const D3DVERTEXELEMENT9 element = {m_wStream, m_wOffset, pType->value, D3DDECLMETHOD_DEFAULT,
                                           usage,     usageIndex};
        m_declaration.insert(m_declaration.end() - 1, element);
        m_wOffset = WORD(m_wOffset + pType->wBytes);
    }
    // The name is kept for rejected registers as well, so this list can be longer than the list of
    // elements.
    m_semantics.push_back(szSemantics);
}
