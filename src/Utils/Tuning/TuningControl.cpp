// The tuning control's store: loading control files and resources, reading parameters by name
// and the handler bindings. Loading through the main storage stands above the storage layer
// (Graphics/Tuning).
#include "Engine/TuningControl.h"

#include "Engine/Log.h"
#include "Engine/NameMatching.h"
#include "Engine/WinUtils.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace
{
// The blocks loose files are read in.
const int c_readBufferSize = 4096;

// The resource's bytes by its size: the data carries no terminating zero.
bool FindControlFile(unsigned short id, std::string& strText)
{
    HMODULE hModule = GetModuleHandleA(nullptr);
    HRSRC hInfo = FindResourceA(hModule, MAKEINTRESOURCEA(id), "CONTROLFILE");
    HGLOBAL hData = hInfo ? LoadResource(hModule, hInfo) : nullptr;
    const char* pBytes = hData ? static_cast<const char*>(LockResource(hData)) : nullptr;
    if (!pBytes)
        return false;
    // The bytes are copied and replace what the string held. Resource memory belongs to the
    // module, so nothing is released here.
    strText.assign(pBytes, SizeofResource(hModule, hInfo));
    return true;
}

// The rest of an open file's bytes; false when it cannot be read to its end.
bool ReadOpenFile(FILE* pFile, std::string& strText)
{
    char buffer[c_readBufferSize];
    size_t nRead;
    while ((nRead = std::fread(buffer, 1, sizeof(buffer), pFile)) > 0)
        strText.append(buffer, nRead);
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. The bytes
    // read before an error stay in the string.
    return !std::ferror(pFile);
}

// The whole file's bytes; false when it does not open or cannot be read.
bool ReadLooseFile(const std::string& strFileName, std::string& strText)
{
    FILE* pFile = std::fopen(strFileName.c_str(), "rb");
    if (!pFile)
        return false;
    const bool bRead = ReadOpenFile(pFile, strText);
    std::fclose(pFile);
    return bRead;
}

// A line as a message quotes it: long lines end in "...".
std::string QuotedLine(const std::string& strLine)
{
    const size_t c_maxQuoted = 1000;
    return strLine.size() <= c_maxQuoted ? strLine : strLine.substr(0, c_maxQuoted) + "...";
}

// The lines between line feeds, without them.
std::vector<std::string> SplitIntoLines(const std::string& strText)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;)
    {
        const size_t end = strText.find('\n', start);
        // "a\nb\n" gives "a", "b" and an empty last line, and an empty text gives one empty line.
        // A carriage return stays at the end of its line.
        lines.push_back(strText.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

// The lines with their line feeds, as fgets reads them, however long: Save writes lines of any
// length (long names, many values), and a line cut in pieces would not read back.
std::vector<std::string> SplitAfterLineFeeds(const std::string& strText)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < strText.size())
    {
        size_t end = strText.find('\n', start);
        // "a\nb" gives "a\n" and "b". A text that ends in a line feed has no empty line after it,
        // and an empty text has no lines.
        end = end == std::string::npos ? strText.size() : end + 1;
        lines.push_back(strText.substr(start, end - start));
        start = end;
    }
    return lines;
}
}

TuningControl::TuningControl()
    : m_pLoader(new CStructLoader(&m_root, 2)), m_pResolver(new CNameResolver(&m_root)),
      m_pFilter(new CVisibleFilter(&m_root))
{
    m_root.SetAlwaysShown(true);
    MoveSelection(0);
}

TuningControl::~TuningControl() = default;

// ------------------------------------------------------------------------------------------------
// Loading

void TuningControl::FinishLoad()
{
    // Each of the loading methods ends here, failed ones included, so the root is expanded and the
    // selection set from whatever was parsed.
    m_root.SetExpanded(true);
    SelectPath(m_pLoader->GetSelectionWords(), -1);
}

// Parsing stops at the first bad line, but what the lines before it added to the tree stays,
// although the result is false.
bool TuningControl::LoadFromResource(unsigned short id)
{
    std::string strText;
    bool bResult = FindControlFile(id, strText);
    if (!bResult)
        g_log.Printf("ERROR: Control file resource %u not found\n", unsigned(id));
    else
        bResult = ParseUntilBadLine(SplitIntoLines(strText), 2, FormatString("resource %u", unsigned(id)));
    FinishLoad();
    return bResult;
}

// Unlike the other two loading methods this one goes on after a bad line: it logs each of them,
// takes the rest and returns false if there was one. A file that breaks off while being read is
// still parsed as far as its bytes came.
bool TuningControl::LoadFromFile(const std::string& strFileName, int mode)
{
    FILE* pFile = std::fopen(strFileName.c_str(), "rb");
    if (!pFile)
    {
        g_log.Printf("ERROR: File '%s' not found\n", strFileName.c_str());
        FinishLoad();
        return false;
    }
    std::string strText;
    bool bResult = ReadOpenFile(pFile, strText);
    std::fclose(pFile);
    const std::vector<std::string> lines = SplitAfterLineFeeds(strText);
    if (!bResult)
        g_log.Printf("ERROR: File '%s' could not be read after line %i\n", strFileName.c_str(), int(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (!m_pLoader->ParseLine(lines[i], mode))
        {
            g_log.Printf("ошибка описания параметра в строке %i '%s'\n", int(i + 1), QuotedLine(lines[i]).c_str());
            bResult = false;
        }
    }
    FinishLoad();
    return bResult;
}

// The loose file comes first and the resource serves only when that file does not open or cannot
// be read, so a file on disk overrides the built-in data.
bool TuningControl::Load(const std::string& strFileName, unsigned short id, int mode)
{
    std::string strText;
    const bool bFromFile = ReadLooseFile(strFileName, strText);
    // FindControlFile replaces the string's content, so the first bytes of a file that broke off
    // do not mix with the resource.
    const bool bFound = bFromFile || FindControlFile(id, strText);
    if (!bFound)
        g_log.Printf("ERROR: Control file '%s' not found, nor resource %u\n", strFileName.c_str(), unsigned(id));
    const std::string strSource = bFromFile ? "'" + strFileName + "'" : FormatString("resource %u", unsigned(id));
    const bool bResult = bFound && ParseUntilBadLine(SplitAfterLineFeeds(strText), mode, strSource);
    FinishLoad();
    return bResult;
}

bool TuningControl::ParseUntilBadLine(const std::vector<std::string>& lines, int mode, const std::string& strSource)
{
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (!m_pLoader->ParseLine(lines[i], mode))
        {
            // Lines are counted from 1 in the message, from 0 in the loop.
            g_log.Printf("ERROR: Control file %s: line %u is not understood; the rest is skipped\n", strSource.c_str(),
                         unsigned(i + 1));
            return false;
        }
    }
    return true;
}

// ------------------------------------------------------------------------------------------------
// Reading

void TuningControl::CNameResolver::Split(const std::string& strName)
{
    // The word strings are kept and reassigned, so known names are split without allocating.
    m_count = 0;
    // "a.b.c" gives three words and an empty name gives one empty word. There is thus at least one
    // word after a split, which Find relies on when it takes the last.
    size_t start = 0;
    for (;;)
    {
        size_t end = strName.find('.', start);
        size_t length = (end == std::string::npos ? strName.size() : end) - start;
        // The list of words only grows, and m_count tells how many are valid. After "a.b.c",
        // splitting "x" sets m_count to 1 and leaves "b" and "c" behind it.
        if (m_count == m_words.size())
            m_words.emplace_back();
        m_words[m_count++].assign(strName, start, length);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

std::vector<std::string> TuningControl::CNameResolver::GetWords() const
{
    // Only the first m_count words belong to the current name; the others are left over from
    // longer ones.
    return std::vector<std::string>(m_words.begin(), m_words.begin() + std::ptrdiff_t(m_count));
}

TuningControl::CLeaf* TuningControl::CNameResolver::Find(const std::string& strName)
{
    Split(strName);
    CBranch* pBranch = m_pRoot;
    // All words but the last name branches. The loop ends early once a branch is missing, and the
    // result is then null.
    for (size_t i = 0; pBranch && i + 1 < m_count; ++i)
        pBranch = pBranch->GetChildBranch(m_words[i]);
    return pBranch ? pBranch->GetChildLeaf(m_words[m_count - 1]) : nullptr;
}

// Finds the leaf or creates it with the single value 0, and never returns null. bVector matters
// only for a new leaf; an existing one is returned whatever its kind.
TuningControl::CLeaf* TuningControl::GetLeaf(const std::string& strName, bool bVector)
{
    if (CLeaf* pLeaf = m_pResolver->Find(strName))
        return pLeaf;
    CDescription description;
    description.m_bVector = bVector;
    // GetWords returns the split that Find made just above, so no other name may be resolved
    // between the two calls.
    CLeaf* pLeaf = CreateOrUpdateLeaf(&m_root, m_pResolver->GetWords(), description, std::vector<float>(1, 0.0f));
    if (!pLeaf)
    {
        // One spare leaf serves all names that cannot be created. It is set back to a single 0 at
        // each such call, so a value written through it does not last.
        m_overflowLeaf.Set(description, std::vector<float>(1, 0.0f));
        pLeaf = &m_overflowLeaf;
    }
    return pLeaf;
}

bool TuningControl::Exists(const std::string& strName)
{
    return m_pResolver->Find(strName) != nullptr;
}

// Asking for an unknown name adds it to the tree with the value 0; use Exists to test without
// adding.
float* TuningControl::GetValuePtr(const std::string& strName)
{
    return GetLeaf(strName, false)->GetValuePtr();
}

std::vector<float> TuningControl::GetValues(const std::string& strName)
{
    return GetLeaf(strName, true)->GetValues();
}

// The default is used only for a name that is not in the tree yet, so a value that came from a
// control file wins over it.
float* TuningControl::GetValueOrDefault(const std::string& strName, float defaultValue)
{
    if (!Exists(strName))
    {
        CLeaf* pLeaf = GetLeaf(strName, false);
        pLeaf->GetValuePtr();
        pLeaf->GetValueList().front().Set(defaultValue);
    }
    return GetValuePtr(strName);
}

std::vector<TuningControl::CValue>& TuningControl::GetValuesOrDefault(const std::string& strName, float defaultValue)
{
    // Makes sure the leaf exists before the list is fetched. The default goes into the first value
    // of a new leaf; an existing list is left as it is.
    GetValueOrDefault(strName, defaultValue);
    CLeaf* pLeaf = GetLeaf(strName, false);
    pLeaf->GetValues();
    return pLeaf->GetValueList();
}

// ------------------------------------------------------------------------------------------------
// Bindings

TuningControl::CLeaf* TuningControl::ReadLeaf(const std::string& strName)
{
    CLeaf* pLeaf = GetLeaf(strName, false);
    pLeaf->GetValuePtr();
    return pLeaf;
}

// The values follow the order of the binding's names, which is the order of the handler's
// arguments. A name not in the tree is added and read as 0.
std::vector<float> TuningControl::CurrentValues(const CBinding& binding)
{
    std::vector<float> values;
    for (const std::string& strName : binding.m_names)
        values.push_back(*ReadLeaf(strName)->GetValuePtr());
    return values;
}

void TuningControl::AddBinding(CBinding binding)
{
    // The number of names selects the table: one name uses table 0, five names use table 4. A
    // binding without names would index out of the array.
    std::multimap<std::string, CBinding>& table = m_bindings[binding.m_names.size() - 1];
    // The binding is copied into the table once under each of its names, so that a change of any
    // one of them finds it.
    for (const std::string& strName : binding.m_names)
        table.emplace(strName, binding);
    // The handler runs at once, so its receiver starts with the current values and need not wait
    // for a change.
    binding.m_handler(CurrentValues(binding));
}

void TuningControl::Bind(const std::string& strName, const std::function<void(float)>& handler)
{
    // The handler is wrapped to take a vector, which lets all binding sizes share one type. The
    // wrapper indexes without a check and relies on getting as many values as there are names.
    AddBinding(CBinding{[handler](const std::vector<float>& v) { handler(v[0]); }, {strName}});
}

void TuningControl::Bind2(const std::string& strName1, const std::string& strName2,
                          const std::function<void(float, float)>& handler)
{
    AddBinding(CBinding{[handler](const std::vector<float>& v) { handler(v[0], v[1]); }, {strName1, strName2}});
}

void TuningControl::Bind3(const std::string& strName1, const std::string& strName2, const std::string& strName3,
                          const std::function<void(float, float, float)>& handler)
{
    AddBinding(CBinding{[handler](const std::vector<float>& v) { handler(v[0], v[1], v[2]); },
                        {strName1, strName2, strName3}});
}

void TuningControl::Bind4(const std::string& strName1, const std::string& strName2, const std::string& strName3,
                          const std::string& strName4, const std::function<void(float, float, float, float)>& handler)
{
    AddBinding(CBinding{[handler](const std::vector<float>& v) { handler(v[0], v[1], v[2], v[3]); },
                        {strName1, strName2, strName3, strName4}});
}

void TuningControl::Bind5(const std::string& strName1, const std::string& strName2, const std::string& strName3,
                          const std::string& strName4, const std::string& strName5,
                          const std::function<void(float, float, float, float, float)>& handler)
{
    AddBinding(CBinding{[handler](const std::vector<float>& v) { handler(v[0], v[1], v[2], v[3], v[4]); },
                        {strName1, strName2, strName3, strName4, strName5}});
}

void TuningControl::ApplyBindings()
{
    // A binding of three names is stored three times, so its handler runs three times here with
    // the values current at each call. Handlers have to bear repetition.
    for (std::multimap<std::string, CBinding>& table : m_bindings)
        for (auto& entry : table)
            entry.second.m_handler(CurrentValues(entry.second));
}

// Handlers of one name receive the value passed in, those of several names read theirs from the
// tree. The tree must therefore hold the new value before this is called.
void TuningControl::NotifyChange(float value, const std::string& strName)
{
    if (m_pChangeHandler)
        m_pChangeHandler->OnTuningValueChanged(strName, value);
    auto range = m_bindings[0].equal_range(strName);
    // A handler must not remove bindings of this name while the loop runs, since erasing an entry
    // invalidates the iterator standing on it.
    for (auto it = range.first; it != range.second; ++it)
        it->second.m_handler(std::vector<float>(1, value));
    for (size_t table = 1; table < 5; ++table)
    {
        // The changed name can be any of the binding's names, so all its values are read again to
        // fill the handler's arguments.
        auto others = m_bindings[table].equal_range(strName);
        for (auto it = others.first; it != others.second; ++it)
            it->second.m_handler(CurrentValues(it->second));
    }
}

namespace
{
// "&" the whole match, "\n" group n (nothing when there is no such group), "\c" the character c,
// a final "\" ends the format.
std::string FormatReplacement(const std::smatch& match, const std::string& strFormat)
{
    // With the expression "old\.(.*)" and the format "new.\1", the name "old.speed" becomes
    // "new.speed".
    std::string strResult;
    for (size_t i = 0; i < strFormat.size(); ++i)
    {
        char c = strFormat[i];
        if (c == '&')
            strResult += match.str(0);
        else if (c != '\\')
            strResult += c;
        else if (++i < strFormat.size())
        {
            char next = strFormat[i];
            if (next >= '0' && next <= '9')
            {
                size_t group = size_t(next - '0');
                if (group < match.size())
                    strResult += match.str(group);
            }
            else
                strResult += next;
        }
    }
    return strResult;
}
}

// The patterns are tried in the order they were added, and the first that matches the whole name
// decides. An empty result means no translation, which is also what a name above the length limit
// gets.
std::string TuningControl::TranslateName(const std::string& strName) const
{
    if (strName.size() > MaxMatchedNameLength)
        return std::string();
    for (const CNamePattern& pattern : m_patterns)
    {
        std::smatch match;
        if (std::regex_match(strName, match, pattern.m_expression))
            return FormatReplacement(match, pattern.m_strFormat);
    }
    return std::string();
}

// Adds a renaming rule and applies it to the bindings of one name that exist already: they move to
// the translated name, and the handlers bound to that name then run with its values.
void TuningControl::BindPattern(const std::string& strExpression, const std::string& strFormat)
{
    try
    {
        // A bad expression throws before anything is added, so the pattern list is unchanged when
        // the catch returns.
        m_patterns.push_back(CNamePattern{std::regex(strExpression, std::regex::ECMAScript), strFormat});
    }
    catch (const std::regex_error& error)
    {
        g_log.Printf("Tuning: the name pattern '%s' is no regular expression (%s)\n", strExpression.c_str(), error.what());
        return;
    }
    // The moves are collected first and carried out afterwards, because the walk below must not
    // meet entries that were inserted or erased under it.
    std::vector<std::pair<std::string, std::string>> moves;
    std::set<std::string> newNames;
    // upper_bound jumps to the next different name, so a name with several bindings is translated
    // once.
    for (auto it = m_bindings[0].begin(); it != m_bindings[0].end(); it = m_bindings[0].upper_bound(it->first))
    {
        std::string strNew = TranslateName(it->first);
        if (strNew.empty())
            continue;
        moves.emplace_back(it->first, strNew);
        newNames.insert(strNew);
    }
    for (const auto& move : moves)
    {
        auto range = m_bindings[0].equal_range(move.first);
        std::vector<CBinding> moved;
        // The copy names the new parameter in its own list too, since CurrentValues reads by that
        // list and not by the table's key.
        for (auto it = range.first; it != range.second; ++it)
            moved.push_back(CBinding{it->second.m_handler, {move.second}});
        // The copies above have to be complete by now, because erasing destroys the entries they
        // were made from.
        m_bindings[0].erase(move.first);
        for (CBinding& binding : moved)
            m_bindings[0].emplace(move.second, std::move(binding));
        GetLeaf(move.first, false)->Hide();
    }
    // The set holds each new name once, so two old names translated to the same new one do not run
    // its handlers twice over. Bindings of several names that include the new name are run as
    // well.
    for (const std::string& strName : newNames)
    {
        ReadLeaf(strName);
        for (std::multimap<std::string, CBinding>& table : m_bindings)
        {
            auto range = table.equal_range(strName);
            for (auto it = range.first; it != range.second; ++it)
                it->second.m_handler(CurrentValues(it->second));
        }
    }
}

void TuningControl::UnbindPattern(const std::string& strExpression)
{
    std::regex expression;
    try
    {
        expression = std::regex(strExpression, std::regex::ECMAScript);
    }
    catch (const std::regex_error& error)
    {
        // The bindings stay untouched when the expression cannot be compiled.
        g_log.Printf("Tuning: the name pattern '%s' is no regular expression (%s)\n", strExpression.c_str(), error.what());
        return;
    }
    for (size_t table = 0; table < 4; ++table)
        for (auto it = m_bindings[table].begin(); it != m_bindings[table].end();)
        {
            // erase returns the entry after the removed one, so only the other branch steps
            // forward. A name above the length limit is not matched and keeps its binding.
            if (it->first.size() <= MaxMatchedNameLength && std::regex_match(it->first, expression))
                it = m_bindings[table].erase(it);
            else
                ++it;
        }
}
