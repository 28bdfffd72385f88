// The control-file line parser. Every field acts the moment it is recognised, so a line that
// fails late leaves its early fields in the loader's state until the next line resets it; only a
// whole description reaches the tree.
#include "Engine/TuningControl.h"

#include "Engine/Log.h"
#include "Utils/Tuning/TuningGrammar.h"

#include <cmath>

using namespace TuningGrammar;

// Exists before the program's entry runs: the parser reports with it from the first line on.
const char* const g_szExpectedCommandError = "Error: Expected command or object tag";

namespace
{
// The position iterator carries this as its file name, so it opens the messages of
// EndOfLineParser.
const char* const c_szLineSource = "Get";

// The end of a description: only whitespace may follow. Other text is reported at the column
// directly after the last accepted token (this parser is entered before any skipping), and the
// check then succeeds with nothing consumed, so the description still takes effect.
struct EndOfLineParser : sp::parser<EndOfLineParser>
{
    // Spirit looks this typedef up when the parser is combined with others in an expression.
    typedef EndOfLineParser self_t;

    template <typename ScannerT>
    typename sp::parser_result<self_t, ScannerT>::type parse(const ScannerT& scan) const
    {
        // OnlySpaceLeft works on a copy, so the scanner has not moved when the column is reported.
        typename ScannerT::iterator_t start = scan.first;
        if (!OnlySpaceLeft(start))
        {
            // For "speed 5 junk" the value ends in column 7 and the message names column 8, the
            // space before "junk".
            const sp::file_position& pos = start.get_position();
            g_log.Printf("%s : %s [Line: %u; Column: %u]\n", pos.file.c_str(), g_szExpectedCommandError,
                         unsigned(pos.line), unsigned(pos.column));
            return scan.empty_match();
        }
        // at_end runs the skipper before it compares, and that is what carries scan.first over the
        // trailing whitespace.
        while (!scan.at_end())
            ++scan.first;
        return scan.create_match(0, sp::nil_t(), start, scan.first);
    }
};

// The logarithm is cut toward zero, not rounded down: a step of 50 gives 1 and a step of 0.05,
// whose logarithm is about -1.3, gives -1.
int StepExponentOf(double step)
{
    // Zero, negative and NaN steps have no usable logarithm; the negated test catches them along
    // with tiny steps and gives exponent 0.
    if (!(step >= 1e-10))
        return 0;
    return int(std::log10(static_cast<float>(step)));
}
}

// Spirit rules refer to one another by reference, so they are members that live as long as the
// loader and not locals of the constructor. The actions write into the loader through a plain
// pointer, so the loader must stay at its address.
struct TuningControl::CStructLoader::CGrammar
{
    explicit CGrammar(CStructLoader& loader);

    Rule word, dottedName, vectorMark, values, step, range, typeOrPrecision, candidate;
    Rule description, expansion, selection, comment, line;
};

TuningControl::CStructLoader::CGrammar::CGrammar(CStructLoader& loader)
{
    typedef const PosIterator& It;
    // The lambdas copy this pointer; a reference to the constructor's parameter would be gone by
    // the time a line is parsed.
    CStructLoader* p = &loader;

    auto appendWord = [p](It first, It last) { p->m_words.emplace_back(first, last); };
    auto setVector = [p](It, It) { p->m_description.m_bVector = true; };
    // In mode 1 the "#" is accepted but leaves the parameter visible. In mode 0 the flag makes
    // ApplyDescription drop the line.
    auto setHidden = [p](char) {
        if (p->m_mode != 1)
            p->m_description.m_bHidden = true;
    };
    // The vector mark stands before the values in a line, so the flag is already known here.
    // Without it a further value replaces the earlier one: "a 1;2;3" logs twice and keeps 3, while
    // "a[] 1;2;3" keeps all three.
    auto appendValue = [p](double value) {
        if (!p->m_values.empty() && !p->m_description.m_bVector)
        {
            g_log.Printf("Ошибка файла настроек: невекторный параметр содержит более одного значения.\n");
            p->m_values.clear();
        }
        p->m_values.push_back(static_cast<float>(value));
    };
    // "inf" stands for 0, not for infinity.
    auto appendInf = [appendValue](It, It) { appendValue(0.0); };
    auto setStep = [p](double value) { p->m_description.m_stepExponent = StepExponentOf(value); };
    // The flag tells a given bound from an absent one, since either side of the range may be left
    // out: "<,5>" sets just the maximum.
    auto setMin = [p](double value) {
        p->m_description.m_min = static_cast<float>(value);
        p->m_description.m_bHasMin = true;
    };
    auto setMax = [p](double value) {
        p->m_description.m_max = static_cast<float>(value);
        p->m_description.m_bHasMax = true;
    };
    // An unknown type name is logged and read as float, so the line still takes effect.
    auto setType = [p](It first, It last) {
        std::string strType(first, last);
        if (strType == "bool")
            p->m_description.m_type = TypeBool;
        else if (strType == "int")
            p->m_description.m_type = TypeInt;
        else
        {
            if (strType != "float")
                g_log.Printf("Ошибка файла настроек: неизвестный тип параметра: %s \n", strType.c_str());
            p->m_description.m_type = TypeFloat;
        }
    };
    auto setPrecision = [p](int precision) { p->m_description.m_precision = precision; };
    // The name waits in the loader until its number is read: "{Low=0.5}" stores "Low" here and
    // addCandidate pairs it with 0.5.
    auto setCandidateName = [p](It first, It last) { p->m_strCandidateName.assign(first, last); };
    auto addCandidate = [p](double value) {
        p->m_description.m_candidates.emplace_back(p->m_strCandidateName, static_cast<float>(value));
    };
    auto startMark = [p](char) {
        p->m_words.clear();
        p->m_description.m_bVector = false;
    };
    auto applyDescription = [p](It, It) { p->ApplyDescription(); };
    auto applyExpansion = [p](It, It) { p->ApplyExpansion(); };
    // The path is just remembered in m_selectionWords; the tree is not touched while the line is
    // parsed.
    auto applySelection = [p](It, It) { p->m_selectionWords = p->m_words; };

    // lexeme_d turns the skipper off inside a word, so "ab cd" is not read as one word. Spaces
    // around the dots of a path are still skipped.
    word = sp::lexeme_d[(+word_char)[appendWord]];
    dottedName = word >> *('.' >> word);
    vectorMark = sp::str_p("[]")[setVector];
    // Semicolons separate values, so a number after plain whitespace is the step: "a[] 1;2 0.1"
    // has two values and the step 0.1. "inf" is accepted for the first value alone.
    values = (float_real[appendValue] | sp::str_p("inf")[appendInf]) >> *(';' >> float_real[appendValue]);
    step = float_real[setStep];
    range = '<' >> !float_real[setMin] >> ',' >> !float_real[setMax] >> '>';
    // A type name cannot start with a digit or a sign, so "(int)" and "(2)" never compete.
    typeOrPrecision = '(' >> (sp::lexeme_d[(ident_start >> *word_char)[setType]] | sp::int_p[setPrecision]) >> ')';
    candidate = '{' >> sp::lexeme_d[(ident_start >> *word_char)[setCandidateName]] >> '=' >>
                float_real[addCandidate] >> '}';
    // The optional parts must come in this order, as in "#a.b[] 1;2 0.1 <0,5> (2) {Low=0}". A part
    // out of order is left for EndOfLineParser to report.
    description = !sp::ch_p('#')[setHidden] >> dottedName >> !vectorMark >> values >> !step >> !range >>
                  !typeOrPrecision >> *candidate >> EndOfLineParser();
    expansion = sp::ch_p('%')[startMark] >> dottedName >> !vectorMark;
    selection = '(' >> dottedName >> ')';
    // One character is enough to accept a comment, because ParseLine does not check where the
    // parser stopped.
    comment = sp::ch_p('\\') | '/' | ';';
    // The alternatives start with different characters, so a line that fails in one cannot match a
    // later one. The apply actions run after their whole alternative has matched.
    line = description[applyDescription] | expansion[applyExpansion] | selection[applySelection] | comment;
}

TuningControl::CStructLoader::CStructLoader(CBranch* pRoot, int mode)
    : m_pRoot(pRoot), m_mode(mode), m_pGrammar(new CGrammar(*this))
{
}

// Defaulted here, below CGrammar, so that the destruction of m_pGrammar sees the complete type.
TuningControl::CStructLoader::~CStructLoader() = default;

bool TuningControl::CStructLoader::ParseLine(const std::string& strLine, int mode)
{
    if (strLine.empty() || strLine[0] == '\n' || strLine[0] == '\r')
        return true;
    // The actions write straight into these members, so leftovers of the previous line must be
    // gone before parsing starts.
    m_mode = mode;
    m_description.Reset();
    m_values.clear();
    m_words.clear();
    PosIterator stop;
    return PhraseParse(strLine, c_szLineSource, m_pGrammar->line, stop);
}

void TuningControl::CStructLoader::ApplyDescription()
{
    // In mode 0 a hidden parameter does not reach the tree, but the state below is still reset.
    if (!(m_mode == 0 && m_description.m_bHidden))
    {
        CBranch* pBranch = m_pRoot;
        // The last word names the leaf, so the walk covers the words before it and ends early at a
        // missing branch. In that case the name cannot be a duplicate.
        for (size_t i = 0; pBranch && i + 1 < m_words.size(); ++i)
            pBranch = pBranch->GetChildBranch(m_words[i]);
        if (pBranch && pBranch->GetChildLeaf(m_words.back()))
        {
            std::string strName;
            for (size_t i = 0; i < m_words.size(); ++i)
                strName += (i ? "." : "") + m_words[i];
            // A repeated name is reported but not refused; the call below still passes the new
            // description and values on.
            g_log.Printf("ошибка файла настроек: неуникальное имя параметра ...%s\n", strName.c_str());
        }
        TuningControl::CreateOrUpdateLeaf(m_pRoot, m_words, m_description, m_values);
    }
    m_description.Reset();
    m_values.clear();
    m_words.clear();
}

void TuningControl::CStructLoader::ApplyExpansion()
{
    CBranch* pBranch = m_pRoot;
    // For "%a.b[]" the last word is a vector leaf, so just "a" is walked as a branch; for "%a.b"
    // both words are branches.
    size_t nBranchWords = m_description.m_bVector ? m_words.size() - 1 : m_words.size();
    for (size_t i = 0; pBranch && i < nBranchWords; ++i)
        pBranch = pBranch->GetChildBranch(m_words[i]);
    // A path that is not in the tree is passed over silently, and ParseLine still returns true for
    // its line.
    if (!pBranch)
        return;
    if (!m_description.m_bVector)
    {
        pBranch->SetExpanded(true);
        return;
    }
    if (CLeaf* pLeaf = pBranch->GetChildLeaf(m_words.back()))
        pLeaf->SetExpanded(true);
}
