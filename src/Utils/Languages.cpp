/*
 * Loads XML translation tables and looks up texts by key in the current language and text block.
 * Load takes a named file or falls back to the program's resource, and TakeElements gathers
 * pointers to the table's elements. These point into the documents held by m_documents, which must
 * therefore live as long as the lists. The Select methods set the two current pointers that
 * lookups depend on. Texts are UTF-8 in the table and pass through UTF-16 on the way to another
 * code page.
 */
#include "Engine/Languages.h"

#include "Engine/Log.h"
#include "Engine/WinUtils.h"
#include "Engine/XmlGuard.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>

namespace
{
const char c_szUntranslated[] = "translate me!";
// These limits leave out the terminating zero: the first counts wchar_t units, the other two count
// bytes.
const size_t c_nMaxWideResult = 255;
const size_t c_nMaxCodepageResult = 1022;
const int c_nMaxWindowText = 1022;

// The first API call only measures and the second fills the string. The explicit source length
// keeps a terminating zero out of the result; empty input returns early because the API treats
// length 0 as an error.
std::wstring ToWide(const std::string& strText, unsigned uCodepage)
{
    if (strText.empty())
        return std::wstring();
    int iLength = MultiByteToWideChar(uCodepage, 0, strText.data(), int(strText.size()), nullptr, 0);
    if (iLength <= 0)
        return std::wstring();
    std::wstring strWide(size_t(iLength), L'\0');
    MultiByteToWideChar(uCodepage, 0, strText.data(), int(strText.size()), &strWide[0], iLength);
    return strWide;
}

// Mirrors ToWide. Characters the target code page lacks come out as a near match or its default
// character, not as a failure.
std::string FromWide(const std::wstring& strWide, unsigned uCodepage)
{
    if (strWide.empty())
        return std::string();
    int iLength = WideCharToMultiByte(uCodepage, 0, strWide.data(), int(strWide.size()), nullptr, 0, nullptr, nullptr);
    if (iLength <= 0)
        return std::string();
    std::string strText(size_t(iLength), '\0');
    WideCharToMultiByte(uCodepage, 0, strWide.data(), int(strWide.size()), &strText[0], iLength, nullptr, nullptr);
    return strText;
}

// Carriage returns, alone or before a line feed, become line feeds, as in TinyXML's own file
// loading.
void MakeLineFeeds(std::string& strText)
{
    // Compacts in place: nOut never passes i, so no unread character is overwritten. For a, CR,
    // LF, b, CR, c the first CR is skipped, LF lands at index 1, b at 2, the lone CR becomes LF at
    // 3 and c goes to 4; the size shrinks from 6 to 5.
    size_t nOut = 0;
    for (size_t i = 0; i < strText.size(); ++i)
    {
        if (strText[i] == '\r' && i + 1 < strText.size() && strText[i + 1] == '\n')
            continue;
        strText[nOut++] = strText[i] == '\r' ? '\n' : strText[i];
    }
    strText.resize(nOut);
}

// On a read error strText may hold part of the file, so it counts only when the result is true.
bool ReadTextFile(const std::string& strFileName, std::string& strText)
{
    FILE* pFile = fopen(strFileName.c_str(), "rb");
    if (!pFile)
        return false;
    char buffer[4096];
    size_t nRead = 0;
    while ((nRead = fread(buffer, 1, sizeof(buffer), pFile)) > 0)
        strText.append(buffer, nRead);
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose.
    bool bComplete = !ferror(pFile);
    fclose(pFile);
    MakeLineFeeds(strText);
    return bComplete;
}

// Parses nSize bytes of a table (not terminated) into document; on failure the reason goes to
// strReason and the document is left empty.
bool ParseTable(const char* pData, size_t nSize, TiXmlDocument& document, std::string& strReason)
{
    // Depth is checked before parsing because TinyXML recurses for nested elements, and running
    // out of stack is not something the catch below can be relied on to handle.
    if (!IsXmlNestingAcceptable(pData, nSize))
    {
        strReason = FormatString("its elements nest deeper than %u levels", unsigned(XmlMaxNestingDepth));
        return false;
    }
    try
    {
        std::string strText = MakeXmlParserText(pData, nSize);
        document.Parse(strText.c_str());
        if (!document.Error())
            return true;
        strReason = FormatString("%s (line %d, column %d)", document.ErrorDesc(), document.ErrorRow(),
                                 document.ErrorCol());
    }
    catch (...)
    {
        strReason = "the parser gave up";
    }
    // Both a parse error and an exception end up here. A half-built tree must not stay, since Load
    // parses the resource into the same document.
    document.Clear();
    return false;
}

// An absent attribute never matches, not even when strValue is empty.
bool HasAttribute(const TiXmlElement* pElement, const char* szName, const std::string& strValue)
{
    const std::string* pValue = pElement->Attribute(std::string(szName));
    return pValue && *pValue == strValue;
}
}

std::string AnsiToUtf8(const std::string& strText)
{
    return FromWide(ToWide(strText, CP_ACP), CP_UTF8);
}

std::string Utf8ToCodepage(const std::string& strText, unsigned uCodepage)
{
    return FromWide(ToWide(strText, CP_UTF8), uCodepage);
}

// Without a translation the key itself comes back, because TryTranslate puts it into the result
// before searching.
std::string Translate(const std::string& strKey)
{
    std::string strResult;
    g_languages.TryTranslate(strKey, strResult);
    return strResult;
}

// ------------------------------------------------------------------------------------------------
// Loading

Languages::Languages(const std::string& strFileName, int iResource) : m_iResource(iResource)
{
    // If the table has no "en", the selection fails without effect and the first language, set by
    // TakeElements, stays current.
    Load(strFileName);
    SelectLanguage("en");
}

Languages::~Languages() = default;

void Languages::Load(const std::string& strFileName)
{
    // The document's name only labels it; nothing is opened by that name.
    std::unique_ptr<TiXmlDocument> pDocument(new TiXmlDocument("Languages.xml"));
    // Reset first, so that after a failed load the lookups see null pointers and return the key or
    // the placeholder.
    m_pLanguage = nullptr;
    m_pTextBlock = nullptr;

    bool bLoaded = false;
    if (!strFileName.empty() && GetFileAttributesA(strFileName.c_str()) != INVALID_FILE_ATTRIBUTES)
        bLoaded = ParseFile(strFileName, *pDocument);
    if (!bLoaded)
    {
        pDocument->Clear();
        bLoaded = ParseResource(*pDocument);
    }
    // The fallback above covers reading and parsing only; a file that parses but lists no
    // languages is reported here and not replaced by the resource.
    if (bLoaded && !TakeElements(*pDocument))
        g_log.Printf("Error: The translation table has no languages.\n");
    // Documents are added, not replaced, because m_languages and m_textBlocks may still point into
    // earlier ones.
    m_documents.push_back(std::move(pDocument));
}

bool Languages::ParseFile(const std::string& strFileName, TiXmlDocument& document)
{
    // The preset reason stands when reading fails; ParseTable overwrites it when the content is at
    // fault.
    std::string strText, strReason = "the file cannot be read";
    if (ReadTextFile(strFileName, strText) && ParseTable(strText.data(), strText.size(), document, strReason))
        return true;
    g_log.Printf("Error: The translation file \"%s\" cannot be read: %s; the compiled-in table is used.\n",
                 strFileName.c_str(), strReason.c_str());
    return false;
}

bool Languages::ParseResource(TiXmlDocument& document)
{
    const char* pData = nullptr;
    size_t nSize = 0;
    if (!FindProgramResource(MAKEINTRESOURCEA(m_iResource), pData, nSize) || nSize == 0)
    {
        g_log.Printf("Error: The translation table (resource %d) is missing or empty.\n", m_iResource);
        return false;
    }
    std::string strReason;
    if (ParseTable(pData, nSize, document, strReason))
        return true;
    g_log.Printf("Error: The translation table (resource %d) cannot be read: %s.\n", m_iResource, strReason.c_str());
    return false;
}

// Expects Language elements under Root/Languages and TextBlock elements directly under Root.
// Without a Language it returns before changing any member. Text blocks may be absent;
// m_pTextBlock then stays null and lookups find nothing.
bool Languages::TakeElements(TiXmlDocument& document)
{
    const TiXmlElement* pRoot = document.FirstChildElement("Root");
    const TiXmlElement* pList = pRoot ? pRoot->FirstChildElement("Languages") : nullptr;
    const TiXmlElement* pFirst = pList ? pList->FirstChildElement("Language") : nullptr;
    if (!pFirst)
        return false;
    for (const TiXmlElement* p = pFirst; p; p = p->NextSiblingElement("Language"))
        m_languages.push_back(p);
    m_pLanguage = pFirst;

    for (const TiXmlElement* p = pRoot->FirstChildElement("TextBlock"); p; p = p->NextSiblingElement("TextBlock"))
    {
        // Load has set the pointer to null, so this document's first block becomes the default.
        if (!m_pTextBlock)
            m_pTextBlock = p;
        m_textBlocks.push_back(p);
    }
    return true;
}

// ------------------------------------------------------------------------------------------------
// Selection

bool Languages::SelectLanguage(const std::string& strTag)
{
    // The first exact, case-sensitive match wins; an unknown tag leaves the current language in
    // place.
    for (const TiXmlElement* pLanguage : m_languages)
    {
        if (HasAttribute(pLanguage, "Tag", strTag))
        {
            m_pLanguage = pLanguage;
            return true;
        }
    }
    return false;
}

// Follows the same rule as SelectLanguage: the first match is taken, and on failure the current
// block stays.
bool Languages::SelectTextBlock(const std::string& strTag)
{
    for (const TiXmlElement* pBlock : m_textBlocks)
    {
        if (HasAttribute(pBlock, "Tag", strTag))
        {
            m_pTextBlock = pBlock;
            return true;
        }
    }
    return false;
}

std::string Languages::GetLanguageTag() const
{
    const char* szTag = m_pLanguage ? m_pLanguage->Attribute("Tag") : nullptr;
    return szTag ? szTag : "";
}

std::string Languages::GetLanguageName() const
{
    const char* szName = m_pLanguage ? m_pLanguage->Attribute("Name") : nullptr;
    return szName ? szName : "";
}

unsigned Languages::GetCodepage() const
{
    const char* szCodepage = m_pLanguage ? m_pLanguage->Attribute("Codepage") : nullptr;
    // A missing or non-numeric attribute gives 0, which is CP_ACP, so texts are then converted to
    // the system's ANSI code page.
    return szCodepage ? unsigned(strtoul(szCodepage, nullptr, 10)) : 0;
}

// ------------------------------------------------------------------------------------------------
// Lookup

const TiXmlElement* Languages::FindVar(const std::string& strTag) const
{
    // Callers must have checked m_pTextBlock. The tag is compared as UTF-8 bytes, and the first of
    // several equal tags is returned.
    for (const TiXmlElement* pVar = m_pTextBlock->FirstChildElement("Var"); pVar; pVar = pVar->NextSiblingElement("Var"))
    {
        if (HasAttribute(pVar, "Tag", strTag))
            return pVar;
    }
    return nullptr;
}

// Entries without a Text attribute are passed over. If one language has "A" and then "B",
// bLastWins picks "B" and otherwise "A" is returned. The pointer belongs to the document.
const char* Languages::FindText(const TiXmlElement* pVar, bool bLastWins) const
{
    const std::string strLanguage = GetLanguageTag();
    const char* szText = nullptr;
    for (const TiXmlElement* p = pVar->FirstChildElement("String"); p; p = p->NextSiblingElement("String"))
    {
        if (!HasAttribute(p, "Lang", strLanguage) || !p->Attribute("Text"))
            continue;
        szText = p->Attribute("Text");
        if (!bLastWins)
            break;
    }
    return szText;
}

// strResult is usable whatever is returned: it holds the translation on true and the unchanged key
// on false.
bool Languages::TryTranslate(const std::string& strKey, std::string& strResult)
{
    strResult = strKey;
    if (!m_pLanguage || !m_pTextBlock)
        return false;
    try
    {
        // The key arrives in the ANSI code page while the table holds UTF-8, so it is converted
        // before the comparison.
        const TiXmlElement* pVar = FindVar(AnsiToUtf8(strKey));
        // A key without a text for this language counts as a key without translation.
        const char* szText = pVar ? FindText(pVar, true) : nullptr;
        if (!szText)
        {
            g_log.Printf("Can't translate string \"%s\"\n", strKey.c_str());
            return false;
        }
        strResult = Utf8ToCodepage(szText, GetCodepage());
        return true;
    }
    catch (...)
    {
        // The key is restored in case the exception came after strResult was touched.
        strResult = strKey;
        return false;
    }
}

// Differs from TryTranslate in three ways: the key is compared unconverted and so must be UTF-8,
// the first matching text wins, and a miss gives the placeholder instead of the key.
std::wstring Languages::TranslateW(const std::string& strKey)
{
    const TiXmlElement* pVar = (m_pLanguage && m_pTextBlock) ? FindVar(strKey) : nullptr;
    const char* szText = pVar ? FindText(pVar, false) : nullptr;
    if (!szText)
        return ToWide(c_szUntranslated, CP_ACP);
    std::wstring strWide = ToWide(szText, CP_UTF8);
    if (strWide.size() > c_nMaxWideResult)
        strWide.resize(c_nMaxWideResult);
    return strWide;
}

// Built on TranslateW, so a miss gives the placeholder, and the text is limited to 255 wide units
// before conversion and 1022 bytes after it.
std::string Languages::TranslateToCodepage(const std::string& strKey)
{
    std::string strText = FromWide(TranslateW(strKey), GetCodepage());
    if (strText.size() > c_nMaxCodepageResult)
        strText.resize(c_nMaxCodepageResult);
    return strText;
}

// The window's present text serves as the key, so a second call looks up the text the first one
// set. Without a translation the window is left alone.
void Languages::TranslateWindowText(HWND hWnd)
{
    char szText[c_nMaxWindowText + 1] = {};
    GetWindowTextA(hWnd, szText, c_nMaxWindowText + 1);
    std::string strTranslation;
    if (TryTranslate(szText, strTranslation))
        SetWindowTextA(hWnd, strTranslation.c_str());
}

void Languages::TranslateWindow(HWND hWnd)
{
    TranslateWindowText(hWnd);
    // Walks the direct children in Z order; children of children are not reached.
    for (HWND hChild = GetTopWindow(hWnd); hChild; hChild = GetWindow(hChild, GW_HWNDNEXT))
        TranslateWindowText(hChild);
}
