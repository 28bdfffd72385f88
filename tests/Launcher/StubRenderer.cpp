// A stand-in for the renderer in the launcher's program tests: writes its command line and its
// working folder, one a line, to "stub-run.txt" beside itself, then ends.
#include <windows.h>

#include <cstdio>
#include <string>

int main()
{
    char szPath[MAX_PATH] = {}, szFolder[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    GetCurrentDirectoryA(MAX_PATH, szFolder);
    std::string strOut = szPath;
    strOut = strOut.substr(0, strOut.rfind('\\') + 1) + "stub-run.txt";
    FILE* pFile = std::fopen(strOut.c_str(), "w");
    if (!pFile)
        return 1;
    std::fprintf(pFile, "%s\n%s\n", GetCommandLineA(), szFolder);
    std::fclose(pFile);
    return 0;
}
