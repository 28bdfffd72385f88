// What every XML reader of the engine does before it hands outside bytes to a parser.
//
// TinyXML descends one call per open element, so a document nested a few thousand deep
// overflows the stack; TinyXML also expects a zero-terminated text and steps over a
// UTF-8 sequence by its lead byte's length even where the text ends inside it. The readers check
// the nesting first and parse a padded copy. Pure functions of their arguments: any thread.
#pragma once

#include <cstddef>
#include <string>

// The deepest element nesting the engine accepts: far above any document it ships.
const size_t XmlMaxNestingDepth = 256;

// How deep TinyXML nests elements when it parses nSize bytes of XML text (no terminator needed,
// the text as MakeXmlParserText pads it); counting stops once the depth passes nLimit. The text
// is read the way TinyXML reads it: every kind of markup ends where the parser ends it (comments
// at "-->", CDATA at "]]>", declarations, "<!" and "<?" markup at their first '>' outside the
// quoted values the parser reads there), text and quoted values step over character references
// and, once the document reads as UTF-8, whole sequences by their lead byte as the parser does,
// and the count ends where the parser gives up. Self-closing tags do not nest and an end tag
// closes one level. Where TinyXML's reading is followed exactly this counts what it descends;
// anywhere else (past a zero byte, a duplicate attribute) it counts more, never less. pugixml
// reads iteratively, so the same bound serves its readers as a plain limit.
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
