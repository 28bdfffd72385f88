// What the tuning control's three grammars share (the control-file line, the panel's
// filter text and a typed value): a position-tracking iterator over a text, an ASCII whitespace
// skipper, word characters by explicit ASCII ranges (the C classification functions take no
// negative chars and follow the locale) and a real number that refuses what a float cannot hold.
#pragma once

#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_position_iterator.hpp>

#include <cmath>
#include <string>

namespace TuningGrammar
{
namespace sp = boost::spirit::classic;

// Columns count from 1; a tab advances to the next column of the form 4k + 1.
typedef sp::position_iterator<const char*> PosIterator;

inline PosIterator MakeBegin(const std::string& strText, const char* szSourceName)
{
    PosIterator first(strText.data(), strText.data() + strText.size(), szSourceName);
    first.set_tabchars(4);
    return first;
}

inline PosIterator MakeEnd()
{
    return PosIterator();
}

inline bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool IsWordChar(char c)
{
    return IsLetter(c) || (c >= '0' && c <= '9') || c == '_';
}

struct SpaceParser : sp::char_parser<SpaceParser>
{
    typedef SpaceParser self_t;
    template <typename CharT>
    bool test(CharT c) const
    {
        return IsSpace(static_cast<char>(c));
    }
};

struct WordCharParser : sp::char_parser<WordCharParser>
{
    typedef WordCharParser self_t;
    template <typename CharT>
    bool test(CharT c) const
    {
        return IsWordChar(static_cast<char>(c));
    }
};

struct IdentStartParser : sp::char_parser<IdentStartParser>
{
    typedef IdentStartParser self_t;
    template <typename CharT>
    bool test(CharT c) const
    {
        return IsLetter(static_cast<char>(c)) || c == '_';
    }
};

// A real number read as a double that must fit a float: "1e400" and "1e39" are no numbers here,
// just as "inf" and "nan" are not.
struct FloatRealParser : sp::parser<FloatRealParser>
{
    typedef FloatRealParser self_t;
    template <typename ScannerT>
    struct result
    {
        typedef typename sp::match_result<ScannerT, double>::type type;
    };

    template <typename ScannerT>
    typename sp::parser_result<self_t, ScannerT>::type parse(const ScannerT& scan) const
    {
        typename ScannerT::iterator_t save = scan.first;
        typename sp::parser_result<self_t, ScannerT>::type hit = sp::real_p.parse(scan);
        if (hit && std::isfinite(static_cast<float>(hit.value())))
            return hit;
        scan.first = save;
        return scan.no_match();
    }
};

const SpaceParser space_ascii = SpaceParser();
const WordCharParser word_char = WordCharParser();
const IdentStartParser ident_start = IdentStartParser();
const FloatRealParser float_real = FloatRealParser();

typedef sp::skip_parser_iteration_policy<SpaceParser> IterationPolicy;
typedef sp::scanner_policies<IterationPolicy> ScannerPolicies;
typedef sp::scanner<PosIterator, ScannerPolicies> Scanner;
typedef sp::rule<Scanner> Rule;

// Runs parser over the whole text with the ASCII skipper. Returns where it stopped (before any
// trailing whitespace) and whether it matched.
template <typename ParserT>
bool PhraseParse(const std::string& strText, const char* szSourceName, const ParserT& parser, PosIterator& stop)
{
    PosIterator first = MakeBegin(strText, szSourceName);
    PosIterator last = MakeEnd();
    IterationPolicy iterationPolicy(space_ascii);
    ScannerPolicies policies(iterationPolicy);
    Scanner scan(first, last, policies);
    bool bHit = bool(parser.parse(scan));
    stop = first;
    return bHit;
}

// True when the whole text is one real number that the control-file parser reads as fValue.
inline bool ReadsBackAs(const std::string& strText, float fValue)
{
    double value = 0.0;
    const char* first = strText.c_str();
    const bool bWhole = sp::parse(first, first + strText.size(), float_real[([&value](double v) { value = v; })]).full;
    return bWhole && static_cast<float>(value) == fValue;
}

// True when only whitespace lies between it and the end of the text.
inline bool OnlySpaceLeft(PosIterator it)
{
    PosIterator last = MakeEnd();
    while (it != last && IsSpace(*it))
        ++it;
    return it == last;
}
}
