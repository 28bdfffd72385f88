// soundgen: writes the sound fixtures (SoundSynth::MakeFixtures) into a folder, for programs that
// carry them as resources. A build-machine program.
//
//   soundgen --out FOLDER
#include "SoundSynth.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--out") != 0)
    {
        std::fprintf(stderr, "usage: soundgen --out FOLDER\n");
        return 2;
    }
    try
    {
        for (const SoundSynth::TFixture& fixture : SoundSynth::MakeFixtures())
        {
            const std::string path = std::string(argv[2]) + "/" + fixture.szName;
            std::ofstream out(path, std::ios::binary);
            out.write(fixture.bytes.data(), std::streamsize(fixture.bytes.size()));
            if (!out)
            {
                std::fprintf(stderr, "soundgen: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "soundgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
