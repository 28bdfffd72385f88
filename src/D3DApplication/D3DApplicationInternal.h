// What the framework's own source files share and nobody else needs.
#pragma once

#include "Engine/D3DApplication.h"

// Ends the process after a fatal start-up failure: the log is written out in full first. The
// code is never 0, so whoever started the program can tell the failure from a clean end.
[[noreturn]] void EndProcessAfterFatalError(EAppExitCode code);
// An error the user is not shown: "Error in <file>, line <n>" in the log, then the error hook
// (the crash-report request) when one is set.
void ReportInternalError(const char* szFile, unsigned uLine);
#define REPORT_INTERNAL_ERROR() ReportInternalError(__FILE__, __LINE__)
