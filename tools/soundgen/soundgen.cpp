// soundgen: writes the sound fixtures of the tests (SoundSynth::MakeFixtures) into a folder, or
// one of the renderer's content sounds (ContentSounds) as an Ogg file. A build-machine program.
//
//   soundgen --out FOLDER
//   soundgen --sound ID FILE
//   soundgen --sounds FOLDER        every content sound, as ID.ogg
#include "ContentSounds.h"
#include "SoundSynth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

namespace
{
bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // A full disk shows only when the last buffer goes out.
    out.close();
    if (!out)
        std::fprintf(stderr, "soundgen: cannot write %s\n", path.c_str());
    return bool(out);
}

int WriteFixtures(const std::string& folder)
{
    for (const SoundSynth::TFixture& fixture : SoundSynth::MakeFixtures())
        if (!WriteFile(folder + "/" + fixture.szName, fixture.bytes))
            return 1;
    return 0;
}

// The whole table's rules are checked for every sound, so no build carries a broken set.
bool RulesKept()
{
    const std::string problem = ContentSounds::CheckRules();
    if (!problem.empty())
        std::fprintf(stderr, "soundgen: %s\n", problem.c_str());
    return problem.empty();
}

int WriteContentSounds(const std::string& folder)
{
    if (!RulesKept())
        return 1;
    for (const ContentSounds::TSound& sound : ContentSounds::Table())
        if (!WriteFile(folder + "/" + std::to_string(sound.id) + ".ogg", ContentSounds::Encode(sound)))
            return 1;
    return 0;
}

int WriteContentSound(const char* szId, const std::string& path)
{
    if (!RulesKept())
        return 1;
    char* end = nullptr;
    const long id = std::strtol(szId, &end, 10);
    const ContentSounds::TSound* pSound = *end ? nullptr : ContentSounds::Find(int(id));
    if (!pSound)
    {
        std::fprintf(stderr, "soundgen: no content sound %s\n", szId);
        return 2;
    }
    return WriteFile(path, ContentSounds::Encode(*pSound)) ? 0 : 1;
}
}

int main(int argc, char** argv)
{
    try
    {
        if (argc == 3 && std::strcmp(argv[1], "--out") == 0)
            return WriteFixtures(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "--sounds") == 0)
            return WriteContentSounds(argv[2]);
        if (argc == 4 && std::strcmp(argv[1], "--sound") == 0)
            return WriteContentSound(argv[2], argv[3]);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "soundgen: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: soundgen --out FOLDER | soundgen --sound ID FILE | soundgen --sounds FOLDER\n");
    return 2;
}
