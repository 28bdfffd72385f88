#include "Engine/Languages.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>


namespace
{
const int c_iTruncatedTable = 112;
const int c_iMalformedTable = 113;
const int c_iTableWithoutLanguages = 114;
const int c_iCasesTable = 115;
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
    HRSRC hInfo = FindResourceA(nullptr, MAKEINTRESOURCEA(iResource), RT_RCDATA);
    if (!hInfo)
        return std::string();
    return std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, hInfo))),
                       SizeofResource(nullptr, hInfo));
}
}

// ------------------------------------------------------------------------------------------------
// The compiled-in table

TEST(GlobalTableStartTest, IsBuiltBeforeMainWithEnglishAndTheFirstBlock)
{
    EXPECT_EQ(g_languages.GetLanguageTag(), "en");
    EXPECT_EQ(g_languages.GetLanguageName(), "English");
    EXPECT_EQ(g_languages.GetCodepage(), 1252u);
    // The first block is the launcher's, which holds none of the renderer's texts.
    CLogWatch log;
    EXPECT_EQ(Translate("Start"), "Start");
    EXPECT_EQ(log.Count("Can't translate string \"Start\"\n"), 1);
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
