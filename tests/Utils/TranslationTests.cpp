#include "Engine/Languages.h"
#include "Engine/WinUtils.h"
#include "Engine/XmlGuard.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace
{
const int c_iTruncatedTable = 112;
const int c_iMalformedTable = 113;
const int c_iTableWithoutLanguages = 114;
const int c_iCasesTable = 115;
const int c_iCutInsideACharacterTable = 116;
const int c_iDeeplyNestedTable = 117;
const int c_iMissingTable = 119;

// The global table as the renderer's shell uses it: a language of the user and its own block.
class GlobalTableTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(g_languages.SelectTextBlock("Screensaver")); }
    void TearDown() override
    {
        g_languages.SelectLanguage("en");
        g_languages.SelectTextBlock("Screensaver Settings Dialog");
    }
};

std::string AnsiText(const wchar_t* szText)
{
    char szBuffer[256] = {};
    WideCharToMultiByte(CP_ACP, 0, szText, -1, szBuffer, sizeof(szBuffer), nullptr, nullptr);
    return szBuffer;
}

std::string ResourceBytes(int iResource)
{
    const char* pData = nullptr;
    size_t nSize = 0;
    if (!FindProgramResource(MAKEINTRESOURCEA(iResource), pData, nSize))
        return std::string();
    return std::string(pData, nSize);
}

// A length from nNear up for which a heap block of length + 1 bytes (a copy with its terminator)
// ends exactly where committed memory ends, so that reading one byte past the terminator faults;
// 0 when the heap lays out no such block. Large blocks have memory of their own, committed to
// the end of a region: each try moves the end of the block by the gap that the last one left.
size_t LengthEndingAtAPageBoundary(size_t nNear)
{
    size_t n = nNear;
    for (int iTry = 0; iTry < 4; ++iTry)
    {
        std::unique_ptr<char[]> pBlock(new char[n + 1]);
        const char* pEnd = pBlock.get() + n + 1;
        MEMORY_BASIC_INFORMATION block = {}, after = {};
        VirtualQuery(pBlock.get() + n, &block, sizeof(block));
        VirtualQuery(pEnd, &after, sizeof(after));
        const char* pRegionEnd = static_cast<const char*>(block.BaseAddress) + block.RegionSize;
        if (pRegionEnd == pEnd)
            return after.State == MEM_COMMIT ? 0 : n;
        n += size_t(pRegionEnd - pEnd);
    }
    return 0;
}
}

// ------------------------------------------------------------------------------------------------
// The compiled-in table

TEST(GlobalTableStartTest, IsBuiltBeforeMainWithEnglishAndTheFirstBlock)
{
    EXPECT_EQ(g_languages.GetLanguageTag(), "en");
    EXPECT_EQ(g_languages.GetLanguageName(), "English");
    EXPECT_EQ(g_languages.GetCodepage(), 1252u);

    // The first block is current after loading: the launcher's, which holds none of the
    // renderer's texts. A table built as the global one is shows it whatever the tests selected.
    Languages table("");
    ASSERT_TRUE(table.SelectLanguage("de"));
    std::string strResult;
    CLogWatch log;
    EXPECT_FALSE(table.TryTranslate("Start", strResult));
    EXPECT_EQ(strResult, "Start");
    EXPECT_EQ(log.Count("Can't translate string \"Start\"\n"), 1);
    ASSERT_TRUE(table.SelectTextBlock("Screensaver"));
    EXPECT_TRUE(table.TryTranslate("Start", strResult));
    EXPECT_EQ(strResult, "Starten");
}

TEST_F(GlobalTableTest, KnownTextsComeOutInTheLanguagesCodePage)
{
    struct SCase
    {
        const char* szLanguage;
        const char* szKey;
        const char* szExpected;
        unsigned uCodepage;
    };
    const SCase c_cases[] = {
        {"ru", "Start", "\xC7\xE0\xEF\xF3\xF1\xF2\xE8\xF2\xFC", 1251},
        {"ru", "Settings...", "\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8...", 1251},
        {"de", "Start", "Starten", 1252},
        {"de", "- Open settings", "- Einstellungen \xF6" "ffnen", 1252},
        {"fr", "Start", "D\xE9marrer", 1252},
        {"en", "Start", "Start", 1252},
        {"de", "Loading... %.1i%%", "Wird geladen... %.1i%%", 1252},
    };
    for (const SCase& c : c_cases)
    {
        ASSERT_TRUE(g_languages.SelectLanguage(c.szLanguage));
        EXPECT_EQ(g_languages.GetCodepage(), c.uCodepage);
        EXPECT_EQ(Translate(c.szKey), c.szExpected) << c.szLanguage << " " << c.szKey;
    }
}

TEST_F(GlobalTableTest, EveryRendererTextHasAllFourLanguages)
{
    const char* c_szKeys[] = {
        "- Help", "- Widescreen emulation", "- Show FPS", "- Mute", "- Take a screenshot to My Pictures",
        "- Open settings", "- Start/stop video recording", "Loading... %.1i%%", "Not enough memory.",
        "Not enough video memory for selected mode.", "This screensaver will now exit.",
        "Can't find the resource file! Please reinstall screensaver.", "Error!", "Settings...", "Start", "Stop",
        "Restart", "Enable sounds", "Enable music", "Run at Windows startup", "Exit", "Wallpaper has been stopped.",
        "Rarevedi Roduzizuz"};
    CLogWatch log;
    for (const char* szLanguage : {"ru", "en", "de", "fr"})
    {
        ASSERT_TRUE(g_languages.SelectLanguage(szLanguage));
        for (const char* szKey : c_szKeys)
        {
            std::string strResult;
            EXPECT_TRUE(g_languages.TryTranslate(szKey, strResult)) << szLanguage << " " << szKey;
            EXPECT_FALSE(strResult.empty()) << szLanguage << " " << szKey;
            if (std::string(szLanguage) == "en")
            {
                EXPECT_EQ(strResult, szKey);
            }
        }
    }
    EXPECT_EQ(log.GetNewText(), "");
}

TEST_F(GlobalTableTest, UnknownTextsComeBackUnchangedAndAreLoggedEachTime)
{
    ASSERT_TRUE(g_languages.SelectLanguage("de"));
    CLogWatch log;
    // Keys are compared exactly: case and blanks count.
    for (const char* szKey : {"No such text", "Start ", "start", "No such text"})
        EXPECT_EQ(Translate(szKey), szKey);
    EXPECT_EQ(log.Count("Can't translate string \"No such text\"\n"), 2);
    EXPECT_EQ(log.Count("Can't translate string \"Start \"\n"), 1);
    EXPECT_EQ(log.Count("Can't translate string \"start\"\n"), 1);
}

TEST_F(GlobalTableTest, UnknownLanguageOrBlockKeepsTheCurrentOne)
{
    ASSERT_TRUE(g_languages.SelectLanguage("de"));
    EXPECT_FALSE(g_languages.SelectLanguage("it"));
    EXPECT_FALSE(g_languages.SelectLanguage("DE"));
    EXPECT_EQ(g_languages.GetLanguageTag(), "de");
    EXPECT_FALSE(g_languages.SelectTextBlock("screensaver"));
    EXPECT_EQ(Translate("Stop"), "Anhalten");
}

TEST_F(GlobalTableTest, TheTableIsUtf8WithItsDeclaredEncoding)
{
    std::string strTable = ResourceBytes(Languages::RendererTableResource);
    EXPECT_EQ(strTable.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(strTable.find("encoding=\"utf-8\""), std::string::npos);
    EXPECT_LT(strTable.find("Screensaver Settings Dialog"), strTable.find("\"Screensaver\""));
}

TEST_F(GlobalTableTest, TranslateWindowCoversTheWindowAndItsDirectChildren)
{
    ASSERT_TRUE(g_languages.SelectLanguage("de"));
    HWND hDialog = CreateWindowExA(0, "STATIC", "Settings...", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr,
                                   GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(hDialog, nullptr);
    HWND hStart = CreateWindowExA(0, "STATIC", "Start", WS_CHILD, 0, 0, 50, 20, hDialog, nullptr, nullptr, nullptr);
    HWND hOther = CreateWindowExA(0, "STATIC", "Volume", WS_CHILD, 0, 20, 50, 20, hDialog, nullptr, nullptr, nullptr);
    HWND hGroup = CreateWindowExA(0, "STATIC", "Exit", WS_CHILD, 0, 40, 50, 50, hDialog, nullptr, nullptr, nullptr);
    HWND hInner = CreateWindowExA(0, "STATIC", "Stop", WS_CHILD, 0, 0, 50, 20, hGroup, nullptr, nullptr, nullptr);

    g_languages.TranslateWindow(hDialog);
    auto text = [](HWND hWnd) {
        char szText[256] = {};
        GetWindowTextA(hWnd, szText, sizeof(szText));
        return std::string(szText);
    };
    EXPECT_EQ(text(hDialog), "Einstellungen...");
    EXPECT_EQ(text(hStart), "Starten");
    EXPECT_EQ(text(hOther), "Volume");
    EXPECT_EQ(text(hGroup), "Beenden");
    EXPECT_EQ(text(hInner), "Stop");
    DestroyWindow(hDialog);
}

// ------------------------------------------------------------------------------------------------
// Tables of their own

TEST(LanguagesTest, BrokenOrMissingTablesLeaveAnEmptyTable)
{
    struct SCase
    {
        int iResource;
        const char* szLogged;
    };
    const SCase c_cases[] = {
        {c_iTruncatedTable, "Error: The translation table (resource 112) cannot be read"},
        {c_iMalformedTable, "Error: The translation table (resource 113) cannot be read"},
        {c_iTableWithoutLanguages, "Error: The translation table has no languages.\n"},
        {c_iMissingTable, "Error: The translation table (resource 119) is missing or empty.\n"},
        // Cut after the first byte of a two-byte character.
        {c_iCutInsideACharacterTable, "Error: The translation table (resource 116) cannot be read: "},
        // A well-formed table whose elements nest 300 deep.
        {c_iDeeplyNestedTable,
         "Error: The translation table (resource 117) cannot be read: its elements nest deeper than 256 levels.\n"},
    };
    for (const SCase& c : c_cases)
    {
        CLogWatch log;
        Languages table("", c.iResource);
        EXPECT_EQ(log.Count(c.szLogged), 1) << c.iResource;
        EXPECT_EQ(table.GetLanguageTag(), "");
        EXPECT_EQ(table.GetCodepage(), 0u);
        EXPECT_FALSE(table.SelectLanguage("en"));
        EXPECT_FALSE(table.SelectTextBlock("Screensaver"));

        CLogWatch lookups;
        std::string strResult;
        EXPECT_FALSE(table.TryTranslate("Start", strResult));
        EXPECT_EQ(strResult, "Start");
        EXPECT_EQ(table.TranslateW("Start"), L"translate me!");
        EXPECT_EQ(lookups.GetNewText(), "") << c.iResource;
    }
}

TEST(LanguagesTest, KeysAreConvertedFromTheAnsiCodePageBeforeTheLookup)
{
    Languages table("", c_iCasesTable);
    ASSERT_TRUE(table.SelectTextBlock("Cases"));
    std::string strResult;
    EXPECT_TRUE(table.TryTranslate(AnsiText(L"Caf\u00E9"), strResult));
    EXPECT_EQ(strResult, "Coffee");
    EXPECT_TRUE(table.TryTranslate("Line\nbreak", strResult));
    EXPECT_EQ(strResult, "One\nTwo");

    // The wide lookup compares the key as given: UTF-8 finds it.
    EXPECT_EQ(table.TranslateW("Caf\xC3\xA9"), L"Coffee");
    ASSERT_TRUE(table.SelectLanguage("ru"));
    EXPECT_EQ(table.TranslateToCodepage("Caf\xC3\xA9"), "\xCA\xE0\xF4\xE5");
    EXPECT_EQ(table.TranslateToCodepage("No such text"), "translate me!");
}

TEST(LanguagesTest, DuplicateAndMissingLanguageTexts)
{
    Languages table("", c_iCasesTable);
    ASSERT_TRUE(table.SelectTextBlock("Cases"));
    std::string strResult;
    // The lookup keeps the last text of a language, the wide lookup the first.
    EXPECT_TRUE(table.TryTranslate("Twice", strResult));
    EXPECT_EQ(strResult, "second");
    EXPECT_EQ(table.TranslateW("Twice"), L"first");

    // A key without a text for the current language counts as not translated.
    CLogWatch log;
    EXPECT_FALSE(table.TryTranslate("Only Russian", strResult));
    EXPECT_EQ(strResult, "Only Russian");
    EXPECT_EQ(log.Count("Can't translate string \"Only Russian\"\n"), 1);
    EXPECT_EQ(table.TranslateW("Only Russian"), L"translate me!");

    ASSERT_TRUE(table.SelectLanguage("ru"));
    EXPECT_TRUE(table.TryTranslate("Only Russian", strResult));
    EXPECT_EQ(strResult, "\xD2\xEE\xEB\xFC\xEA\xEE");
}

TEST(LanguagesTest, ALooseFileIsUsedOnlyWhenItExistsAndParses)
{
    CTempFolder folder("marivelo-translation");
    std::string strCases = ResourceBytes(c_iCasesTable);
    std::string strGood = folder.Write("Good.xml", strCases);
    std::string strBroken = folder.Write("Broken.xml", strCases.substr(0, strCases.size() / 2));

    Languages fromFile(strGood, c_iMissingTable);
    EXPECT_TRUE(fromFile.SelectTextBlock("Cases"));

    CLogWatch log;
    Languages fromResource(strBroken, c_iCasesTable);
    EXPECT_TRUE(fromResource.SelectTextBlock("Cases"));
    EXPECT_EQ(log.Count("Error: The translation file \"" + strBroken + "\" cannot be read"), 1);
    Languages missing(folder.PathOf("Missing.xml"), 111);
    EXPECT_TRUE(missing.SelectTextBlock("Screensaver"));
}

class LanguagesFileTest : public ::testing::Test
{
protected:
    LanguagesFileTest() : m_folder("marivelo-translation-bad") {}

    // Loads the file over the cases table and expects it refused with the reason given.
    void ExpectRefused(const std::string& strPath, const std::string& strReason)
    {
        CLogWatch log;
        Languages table(strPath, c_iCasesTable);
        EXPECT_EQ(log.Count("Error: The translation file \"" + strPath + "\" cannot be read: " + strReason), 1);
        EXPECT_TRUE(table.SelectTextBlock("Cases"));
    }

    const std::string m_strHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root><Languages>";
    CTempFolder m_folder;
};

TEST_F(LanguagesFileTest, ElementsNestedTooDeepAreRefusedBeforeTheParse)
{
    // Nesting this deep overflowed the stack inside the parser.
    std::string strPath;
    {
        std::string strDeep = m_strHead;
        for (int i = 0; i < 100000; ++i)
            strDeep += "<Var>";
        strPath = m_folder.Write("Deep.xml", strDeep);
    }
    ExpectRefused(strPath, "its elements nest deeper than 256 levels; the compiled-in table is used.\n");
}

TEST_F(LanguagesFileTest, TextCutInsideACharacterIsRefused)
{
    // Cut after the lead byte of a character, at a length whose copy ends where committed memory
    // ends: the parser stepped over the whole character, past the terminator and out of the
    // block. The big text is gone again before the parse, and the padding is white space, which
    // the parser skips without storing, so nothing else takes the memory after the copy.
    size_t nLength = LengthEndingAtAPageBoundary(600000);
    std::string strPath;
    {
        const std::string strTail = "<Language Tag=\"ru\" Name=\"\xD0";
        std::string strCut = m_strHead;
        strCut += std::string((nLength ? nLength : 600000) - strCut.size() - strTail.size(), ' ') + strTail;
        strPath = m_folder.Write("Cut.xml", strCut);
    }
    ExpectRefused(strPath, "");
}

// ------------------------------------------------------------------------------------------------
// The nesting guard of the XML readers

TEST(XmlGuardTest, NestingCountsOpenElementsOnly)
{
    struct SCase
    {
        const char* szText;
        size_t nDepth;
    };
    const SCase c_cases[] = {
        {"", 0},
        // Text where the document expects markup ends the parse.
        {"plain text > with < nothing", 0},
        {"<a><b><c/></b><b></b></a>", 2},
        {"<?xml version=\"1.0\"?><!DOCTYPE a><a></a>", 1},
        // The parser ends "<!DOCTYPE" at its first '>' and then meets text: nothing nests.
        {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"<x>\">]><a></a>", 0},
        {"<a><!-- <b><c><d> --></a>", 1},
        {"<a><![CDATA[<b><c>]]><b/></a>", 1},
        {"<a x=\"/\" y='>'><b z=\"<c>\"/></a>", 1},
        // Markup the parser does not know ends at its first '>', "?>" or not.
        {"<a><?pi <b> ?></a>", 1},
        {"<a><?pi ><b></b></a>", 2},
        {"</a></b><a>", 1},
        // Where the parser gives up, nothing more nests: a cut tag, a cut quoted value.
        {"<a><b", 1},
        {"<a><!-- <b>", 1},
        {"<a x=\"<b><c>", 0},
    };
    for (const SCase& c : c_cases)
        EXPECT_EQ(MeasureXmlNesting(c.szText, strlen(c.szText)), c.nDepth) << c.szText;
}

TEST(XmlGuardTest, DeepTextsStopCountingPastTheLimit)
{
    std::string strText;
    for (int i = 0; i < 1000; ++i)
        strText += "<a>";
    EXPECT_EQ(MeasureXmlNesting(strText.data(), strText.size(), 10), 11u);
    EXPECT_EQ(MeasureXmlNesting(strText.data(), 3 * 256), 256u);
    EXPECT_TRUE(IsXmlNestingAcceptable(strText.data(), 3 * 256));
    EXPECT_FALSE(IsXmlNestingAcceptable(strText.data(), 3 * 257));
    // Only the bytes given are read: the same text cut short nests less.
    EXPECT_EQ(MeasureXmlNesting(strText.data(), 6), 2u);
}

// How deep the parser really went: the deepest element of the tree it built, counted without
// recursion. An element without children may have been self-closing, so it counts one less.
size_t ParsedNesting(const std::string& strText)
{
    TiXmlDocument document;
    document.Parse(MakeXmlParserText(strText.data(), strText.size()).c_str());
    std::vector<std::pair<const TiXmlNode*, size_t>> open{{&document, 0}};
    size_t nDeepest = 0;
    while (!open.empty())
    {
        const std::pair<const TiXmlNode*, size_t> node = open.back();
        open.pop_back();
        for (const TiXmlElement* p = node.first->FirstChildElement(); p; p = p->NextSiblingElement())
        {
            nDeepest = std::max(nDeepest, p->FirstChild() ? node.second + 1 : node.second);
            open.emplace_back(p, node.second + 1);
        }
    }
    return nDeepest;
}

std::string Repeated(const std::string& strPart, int iCount)
{
    std::string strText;
    for (int i = 0; i < iCount; ++i)
        strText += strPart;
    return strText;
}

TEST(XmlGuardTest, MarkupEndsWhereTheParserEndsIt)
{
    // Each text makes TinyXML nest 300 deep (deeper than the guard accepts, not so deep that
    // the parse itself would overflow) while markup left open or text that swallows end tags
    // hid the elements from the guard.
    const std::string strDeep = Repeated("<a>", 300);
    struct SCase
    {
        const char* szWhat;
        std::string strText;
    };
    const SCase c_cases[] = {
        {"declaration without \"?>\"", "<?xml version=\"1.0\">" + strDeep},
        {"quote inside a doctype", "<!DOCTYPE e \">" + strDeep},
        {"processing instruction without \"?>\"", "<?pi >" + strDeep},
        {"quote inside unknown markup", "<r><!x '>" + strDeep},
        {"hexadecimal reference over an end tag", "<r>" + Repeated("<a>&#x</a>x41;", 300)},
        {"decimal reference over an end tag", "<r>" + Repeated("<a>&#</a>#65;", 300)},
        {"reference over a closing quote", "<r>" + Repeated("<a x=\"&#x\"></a>\"x41;\">", 300)},
        {"UTF-8 lead byte over an end tag", "<?xml version=\"1.0\"?><r>" + Repeated("<a>\xE0</a>", 300)},
        {"lead byte after a byte-order mark", "\xEF\xBB\xBF<r>" + Repeated("<a>\xE3</a>", 300)},
        {"lead byte over a closing quote", "<?xml version=\"1.0\"?><r>" + Repeated("<a x=\"\xE0\"\"></a>\">", 300)},
        {"encoding by a reference", "<?xml encoding=\"&#85;TF-8\"?><r>" + Repeated("<a>\xF0</a>", 300)},
        {"quoted '>' in a declaration", "<?xml version='>'?>" + strDeep},
    };
    for (const SCase& c : c_cases)
    {
        SCOPED_TRACE(c.szWhat);
        const size_t nParsed = ParsedNesting(c.strText);
        ASSERT_GT(nParsed, XmlMaxNestingDepth);
        EXPECT_GE(MeasureXmlNesting(c.strText.data(), c.strText.size(), 1000), nParsed);
        EXPECT_FALSE(IsXmlNestingAcceptable(c.strText.data(), c.strText.size()));
    }
    // Read as bytes (another encoding), the lead bytes swallow nothing and the same elements
    // close again.
    const std::string strLatin = "<?xml version=\"1.0\" encoding=\"latin1\"?><r>" + Repeated("<a>\xE0</a>", 300);
    EXPECT_EQ(ParsedNesting(strLatin), 2u);
    EXPECT_EQ(MeasureXmlNesting(strLatin.data(), strLatin.size()), 2u);
}

TEST(XmlGuardTest, SeededTextsNeverNestDeeperThanMeasured)
{
    // Random runs of the pieces that decide where markup ends, checked against the parser.
    const char* const c_pieces[] = {
        "<a>", "</a>", "<b>", "</b>", "<a/>", "<?xml", "<?XML ", "?>", ">", "<", "/", "<!", "<!--", "-->",
        "<![CDATA[", "]]>", "\"", "'", "=", " ", "version", "encoding", " encoding=\"latin1\"", " encoding=utf8",
        "x", "&#x", "&#", ";", "41", "&amp;", "&", "\xE0", "\xC3", "\xF0", "\xEF\xBB\xBF", "\n", "<a x=",
        "<a x=\"", " y='", "<!DOCTYPE", "[", "<?pi", "UTF-8", "\x80", "\xFF", "<_", "< a>", "</ a>", "\xE0</a>",
        "&#0;", "<?xml version=\"1.0\"?>"};
    std::mt19937 random(20261220);
    for (int i = 0; i < 20000; ++i)
    {
        std::string strText;
        for (size_t n = 1 + random() % 40; n > 0; --n)
        {
            const size_t nPiece = random() % (sizeof(c_pieces) / sizeof(c_pieces[0]) + 1);
            if (nPiece < sizeof(c_pieces) / sizeof(c_pieces[0]))
                strText += c_pieces[nPiece];
            else
                strText += '\0';
        }
        ASSERT_GE(MeasureXmlNesting(strText.data(), strText.size(), 1000), ParsedNesting(strText)) << i;
    }
}

TEST(XmlGuardTest, ParserTextEndsInZerosAfterTheBytes)
{
    std::string strText = MakeXmlParserText("<a>\xD0", 4);
    ASSERT_GE(strText.size(), 8u);
    EXPECT_EQ(strText.substr(0, 4), "<a>\xD0");
    EXPECT_EQ(strText.find_first_not_of('\0', 4), std::string::npos);
}
