// A child program for the process-start tests: writes its command line and its arguments, one
// "[...]" each, to the file named by MARIVELO_RECORD_FILE (through a ".part" file, so the reader
// never sees half a record).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const char* szOut = std::getenv("MARIVELO_RECORD_FILE");
    if (!szOut)
        return 1;
    const std::string strPart = std::string(szOut) + ".part";
    FILE* pFile = std::fopen(strPart.c_str(), "w");
    if (!pFile)
        return 1;
    std::fprintf(pFile, "%s\n", GetCommandLineA());
    for (int i = 0; i < argc; ++i)
        std::fprintf(pFile, "[%s]", argv[i]);
    std::fclose(pFile);
    return MoveFileExA(strPart.c_str(), szOut, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
