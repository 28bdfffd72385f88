// The screensaver command line: the program name skipped (quoted or not), the first switch's
// letter in either case, and the window number wherever its digits start.
#include "ScreensaverCommandLine.h"

#include <gtest/gtest.h>

namespace
{
TEST(ScreensaverCommandLine, ModesAndWindowNumbers)
{
    struct
    {
        const char* szLine;
        ScreensaverMode eMode;
        unsigned uWindow;
    } const cases[] = {
        {"", ModeSettings, 0},
        {"saver.scr", ModeSettings, 0},
        {"saver.scr ", ModeSettings, 0},
        {"\"C:\\Screen Savers\\Marivelo 3D Screensaver.scr\"", ModeSettings, 0},
        {"saver.scr 1234", ModeSettings, 0},
        {"saver.scr /C:1234", ModeSettings, 1234},
        {"saver.scr -c 1234", ModeSettings, 1234},
        {"saver.scr /c1234", ModeSettings, 1234},
        {"saver.scr /c", ModeSettings, 0},
        {"saver.scr /p 5678", ModePreview, 5678},
        {"saver.scr /P:5678", ModePreview, 5678},
        {"saver.scr /a 42", ModeChangePassword, 42},
        {"saver.scr /t", ModeNothing, 0},
        {"saver.scr /T 99", ModeNothing, 0},
        {"saver.scr /s", ModeRun, 0},
        {"saver.scr /S", ModeRun, 0},
        {"saver.scr /x", ModeRun, 0},
        {"saver.scr -z", ModeRun, 0},
        {"saver.scr /s 1234", ModeRun, 0},
        {"saver.scr /", ModeRun, 0},
        // Slashes and dashes inside a quoted path are part of the name.
        {"\"C:\\Program Files\\Saver-3D /c\\Marivelo 3D Screensaver.scr\" /s", ModeRun, 0},
        {"\"C:\\My Savers\\M 3D.scr\" /p 77", ModePreview, 77},
        // An unquoted name ends at its first blank.
        {"C:\\Savers\\a.scr /c:12", ModeSettings, 12},
        // A quote that never closes swallows the whole line.
        {"\"C:\\Savers\\a.scr /s", ModeSettings, 0},
        // The largest 32-bit number is a window number; one past it is none.
        {"saver.scr /c 4294967295", ModeSettings, 4294967295u},
        {"saver.scr /c 4294967296", ModeSettings, 0},
        {"saver.scr /c 99999999999999999999999", ModeSettings, 0},
    };
    for (const auto& test : cases)
    {
        const ScreensaverCommand command = ParseScreensaverCommandLine(test.szLine);
        EXPECT_EQ(command.eMode, test.eMode) << test.szLine;
        EXPECT_EQ(command.uWindow, test.uWindow) << test.szLine;
    }
    EXPECT_EQ(ParseScreensaverCommandLine(nullptr).eMode, ModeSettings);
}
} // namespace
