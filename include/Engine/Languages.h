// The UI translation table: English UI texts mapped to their Russian, English, German and French
// versions, grouped in text blocks (the launcher's settings dialog, the renderer's own texts).
//
// The table is an XML document compiled into each program as an RCDATA resource, UTF-8 inside;
// translations come out in the code page of the chosen language. The one global table g_languages
// is built before the entry function runs, with "en" selected and the first block current (the
// launcher's); the shell and the launcher select the user's language and their block,
// then call Translate (or Languages::TranslateWindow for whole dialogs). Main thread (renderer) or
// dialog thread (launcher) only. The engine's g_languages reads the renderer's RCDATA 111; a
// program with another table defines g_languages in one of its own objects (the launcher's 11).
#pragma once

#include <windows.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

class Languages
{
public:
    // The resource numbers of the table in the renderer and in the launcher (the same bytes).
    static const int RendererTableResource = 111;
    static const int LauncherTableResource = 11;

    // Loads strFileName when such a file exists and parses, else the RCDATA resource iResource
    // of the program; then selects "en". The first text block is current. The programs pass an
    // empty name.
    explicit Languages(const std::string& strFileName, int iResource = RendererTableResource);
    ~Languages();
    Languages(const Languages&) = delete;
    Languages& operator=(const Languages&) = delete;

    // A document that cannot be read (cut, malformed, nested deeper than XmlMaxNestingDepth)
    // leaves the table empty; that is logged, nothing else. Otherwise the first block is current.
    void Load(const std::string& strFileName);

    // Both make the first entry with exactly this "Tag" current; false and no change when none.
    bool SelectLanguage(const std::string& strTag);
    bool SelectTextBlock(const std::string& strTag);

    // The current language's attributes; empty (0) when there is none.
    std::string GetLanguageTag() const;
    std::string GetLanguageName() const;
    unsigned GetCodepage() const;

    // strKey is ANSI text compared exactly (case and blanks included) with the keys of the
    // current block. On success strResult is the translation in the language's code page; on
    // failure it is the key, and a key that is not in the block is logged. Without a current
    // language or block nothing is looked up or logged.
    bool TryTranslate(const std::string& strKey, std::string& strResult);
    // The window's own text and those of its direct children; grandchildren are not visited.
    void TranslateWindow(HWND hWnd);

    // A second lookup that compares the key as given, without converting it to UTF-8: at most
    // 255 wide characters, or "translate me!" when there is no translation.
    std::wstring TranslateW(const std::string& strKey);
    // TranslateW in the current language's code page, at most 1022 bytes.
    std::string TranslateToCodepage(const std::string& strKey);

private:
    bool ParseFile(const std::string& strFileName, TiXmlDocument& document);
    bool ParseResource(TiXmlDocument& document);
    bool TakeElements(TiXmlDocument& document);
    const TiXmlElement* FindVar(const std::string& strTag) const;
    const char* FindText(const TiXmlElement* pVar, bool bLastWins) const;
    void TranslateWindowText(HWND hWnd);

    int m_iResource;
    // A document stays loaded for the life of the table: the lists point into it.
    std::list<std::unique_ptr<TiXmlDocument>> m_documents;
    std::vector<const TiXmlElement*> m_languages;
    std::vector<const TiXmlElement*> m_textBlocks;
    const TiXmlElement* m_pLanguage = nullptr;
    const TiXmlElement* m_pTextBlock = nullptr;
};

extern Languages g_languages;

// The translation of strKey on g_languages, or strKey itself when there is none.
std::string Translate(const std::string& strKey);

// ANSI code page to UTF-8, and UTF-8 to the given code page; texts of any length.
std::string AnsiToUtf8(const std::string& strText);
std::string Utf8ToCodepage(const std::string& strText, unsigned uCodepage);
