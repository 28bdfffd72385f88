// Control files read through the main storage: the storage layer stands above the foundation that
// holds the rest of the tuning control.
#include "Engine/TuningControl.h"

#include "Engine/Storage.h"

#include <string>
#include <vector>

bool TuningControl::LoadFromStorage(const std::string& strName, int mode)
{
    std::vector<std::string> lines;
    LoadStringsFile(strName, lines);
    const bool bResult = !lines.empty() && ParseUntilBadLine(lines, mode, "'" + strName + "'");
    FinishLoad();
    return bResult;
}
