// packgen: writes one of the product's scene packs from seeded source.
//
//   packgen --pack main|galleon|towers|cove --out FILE
//   packgen --all FOLDER      all four, under their pack names (for the regenerate check)
//
// The pack is checked against its rules first; a broken rule fails the run, naming the pack,
// the object and the rule, and nothing is written.
#include "Packs.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace PackGen;

namespace {

struct Kind { const char* key; const char* name; void (*build)(PackBuilder&); float offset; };

const Kind kKinds[] = {
    {"main", "MARIVELO.SSS", BuildMainPack, 0.0f},
    {"galleon", "UWGALLEON.SSS", BuildGalleonPack, 50000.0f},
    {"towers", "UWTOWERS.SSS", BuildTowersPack, 80000.0f},
    {"cove", "DEVORE.SSS", BuildCovePack, 80000.0f},
};

int WritePack(const Kind* kind, const std::string& out)
{
    PackBuilder pack(kind->name);
    kind->build(pack);
    std::vector<std::string> errors = pack.Errors();
    for (const std::string& e : CheckCommonRules(pack))
        errors.push_back(e);
    const std::vector<std::string> specific = kind->offset > 0.0f ? CheckIslandRules(pack, kind->offset) : CheckMainRules(pack);
    errors.insert(errors.end(), specific.begin(), specific.end());
    if (!errors.empty()) {
        for (const std::string& e : errors)
            std::fprintf(stderr, "packgen: %s: %s\n", kind->name, e.c_str());
        return 1;
    }
    std::string bytes;
    if (!pack.Scene().SerializeToString(&bytes)) {
        std::fprintf(stderr, "packgen: %s: serialisation failed\n", kind->name);
        return 1;
    }
    FILE* file = std::fopen(out.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "packgen: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string which, out, all;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pack") == 0)
            which = argv[i + 1];
        else if (std::strcmp(argv[i], "--out") == 0)
            out = argv[i + 1];
        else if (std::strcmp(argv[i], "--all") == 0)
            all = argv[i + 1];
    }
    if (!all.empty()) {
        for (const Kind& kind : kKinds)
            if (WritePack(&kind, all + "/" + kind.name) != 0)
                return 1;
        return 0;
    }
    for (const Kind& kind : kKinds)
        if (which == kind.key && !out.empty())
            return WritePack(&kind, out);
    std::fprintf(stderr, "usage: packgen --pack main|galleon|towers|cove --out FILE | --all FOLDER\n");
    return 2;
}
