// The screensaver command line Windows gives the launcher: a switch ('/' or '-' and a letter in
// either case) and, for some, the number of a window. Any thread.
#pragma once

enum ScreensaverMode
{
    ModeSettings,       // "c" or no switch: the settings dialog, owned by the window when given
    ModePreview,        // "p": the preview picture inside the window
    ModeRun,            // any other letter (Windows sends "s"): start the renderer and wait
    ModeNothing,        // "t"
    ModeChangePassword, // "a": the system's screensaver-password dialog
};

struct ScreensaverCommand
{
    ScreensaverMode eMode = ModeSettings;
    unsigned uWindow = 0; // 0 when none was given
};

// The whole command line, program name first (quoted or not). Never fails: anything it does not
// recognise gives the settings or the run mode. A window number too large for 32 bits gives 0.
ScreensaverCommand ParseScreensaverCommandLine(const char* szCommandLine);
