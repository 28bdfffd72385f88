/*
 * Splits a screensaver command line into a mode and an optional window number. The parser skips
 * the program name, looks for the first '/' or '-' after it, and lets the letter that follows
 * choose the mode. Only the settings, preview and password modes go on to read a number.
 */
#include "ScreensaverCommandLine.h"

#include <cctype>
#include <cstring>

namespace
{
const char* SkipProgramName(const char* p)
{
    if (*p == '"')
    {
        // With no closing quote the whole line counts as the program name, which leaves no switch.
        const char* pEnd = std::strchr(p + 1, '"');
        return pEnd ? pEnd + 1 : p + std::strlen(p);
    }
    const char* pBlank = std::strchr(p, ' ');
    return pBlank ? pBlank + 1 : p + std::strlen(p);
}

// The first run of decimal digits from p on, whatever comes before it ("/c:1234", "/c 1234" and
// "/c1234" alike). Read by hand rather than with atoi, which has no defined result past INT_MAX.
unsigned ReadWindowNumber(const char* p)
{
    while (*p && !std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    unsigned long long ullValue = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
    {
        ullValue = ullValue * 10 + unsigned(*p - '0');
        // Tested after each digit, so the 64-bit value cannot overflow: 4294967295 passes,
        // 4294967296 gives 0.
        if (ullValue > 0xFFFFFFFFull)
            return 0;
    }
    return unsigned(ullValue);
}
} // namespace

ScreensaverCommand ParseScreensaverCommandLine(const char* szCommandLine)
{
    ScreensaverCommand command;
    if (!szCommandLine)
        return command;
    const char* pRest = SkipProgramName(szCommandLine);
    // Skipping the name first matters: a '-' in the launcher's own path would otherwise be taken
    // for the switch.
    const char* pSwitch = std::strpbrk(pRest, "/-");
    if (!pSwitch)
        return command;
    // When the line ends right after the '/' or '-', this stays on the terminator instead of
    // stepping past it.
    const char* pAfterLetter = pSwitch[1] ? pSwitch + 2 : pSwitch + 1;
    switch (std::tolower(static_cast<unsigned char>(pSwitch[1])))
    {
    case 'c':
        command.eMode = ModeSettings;
        command.uWindow = ReadWindowNumber(pAfterLetter);
        break;
    case 'p':
        command.eMode = ModePreview;
        command.uWindow = ReadWindowNumber(pAfterLetter);
        break;
    case 'a':
        command.eMode = ModeChangePassword;
        command.uWindow = ReadWindowNumber(pAfterLetter);
        break;
    case 't':
        command.eMode = ModeNothing;
        break;
    default:
        command.eMode = ModeRun;
        break;
    }
    return command;
}
