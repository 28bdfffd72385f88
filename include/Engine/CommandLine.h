// The renderer's command line as whole arguments.
//
// WinMain's text holds the arguments only (no program path); GetCommandLineA's starts with the
// program's path, often quoted. Both are split the same way: blanks separate arguments, a pair
// of double quotes keeps blanks inside one argument and stays part of it, so a quoted path is one
// argument and never matches a switch. Switches match whole arguments, case-sensitively; only
// prefixed switches ("/TESTINGMODE=") match the start of an argument. No regular expression runs
// over the text, whatever its length. Any thread.
#pragma once

#include <string>
#include <vector>

class CCommandLine
{
public:
    explicit CCommandLine(const std::string& strLine);

    const std::vector<std::string>& GetArguments() const { return m_arguments; }
    // True when an argument equals strSwitch exactly ("/w", "/a", "/SHOWNORES").
    bool Has(const std::string& strSwitch) const;
    // The rest of the first argument that starts with strPrefix; false when none does.
    bool FindPrefixed(const std::string& strPrefix, std::string& strRest) const;

private:
    std::vector<std::string> m_arguments;
};
