// The line-break set with which texts are split into lines (compiler messages, strings files):
// boost::algorithm::split with it and token_compress_on ends a line at every run of "\n" and "\r",
// so "\r\n" and empty lines leave no empty lines between others (a text that starts or ends with a
// break still gives an empty first or last element). Any thread.
#pragma once

#include <boost/algorithm/string/classification.hpp>

typedef decltype(boost::algorithm::is_any_of("\n\r")) CLineBreakSet;

// The predicate holding "\n" and "\r"; never fails.
inline CLineBreakSet MakeLineBreakSet()
{
    return boost::algorithm::is_any_of("\n\r");
}

inline void MakeLineBreakSet(CLineBreakSet& set)
{
    set = MakeLineBreakSet();
}
