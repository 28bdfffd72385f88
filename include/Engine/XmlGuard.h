// What every XML reader of the engine does before it hands outside bytes to a parser.
//
// The parsers (TinyXML, pugixml) descend one call per open element, so a document nested a few
// thousand deep overflows the stack; TinyXML also expects a zero-terminated text and steps over a
// UTF-8 sequence by its lead byte's length even where the text ends inside it. The readers check
// the nesting first and parse a padded copy. Pure functions of their arguments: any thread.
#pragma once

#include <cstddef>
#include <string>

// The deepest element nesting the engine accepts: far above any document it ships.
const size_t XmlMaxNestingDepth = 256;

// How deep elements nest in nSize bytes of XML text (no terminator needed), counting stops once
// the depth passes nLimit. Comments, CDATA sections, processing instructions and declarations
// ("<!...>") are skipped, and so are quoted attribute values; self-closing tags do not nest and an
// end tag closes one level. A text that ends inside markup counts what was open at that point.
size_t MeasureXmlNesting(const char* pText, size_t nSize, size_t nLimit = XmlMaxNestingDepth);

// True when the text nests no deeper than XmlMaxNestingDepth.
inline bool IsXmlNestingAcceptable(const char* pText, size_t nSize)
{
    return MeasureXmlNesting(pText, nSize) <= XmlMaxNestingDepth;
}

// A copy of nSize bytes that a zero-terminated parser cannot read past: the bytes, then enough
// zero bytes that a cut multi-byte sequence at the end still lands on a terminator. Parse
// c_str() of the result.
std::string MakeXmlParserText(const char* pText, size_t nSize);
