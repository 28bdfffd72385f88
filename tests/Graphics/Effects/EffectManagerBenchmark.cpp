// Effect lookups of 500 materials over the 36 effect files the program ships (their names and
// conditions, one small technique each), as a scene load asks for them: maps in varying order,
// the "Basic.*" or "MatDiffMix.*" filter, hits and misses.
//
// FindEffect is measured cold (the lookup cache emptied before each lookup, so the pattern is
// compiled and the entries walked), cached (the same lookups again), and beside the plain search
// that compiles a std::regex for each call and walks the entries. FindCompiledMetaEffect is
// measured on its first lookups (misses, each followed by the store a material compilation does)
// and on later ones (hits), beside a lookup that builds its key (file name and values copied) for
// each call. Prints the median time per lookup over the rounds and the allocations per lookup,
// and exits with 0 when the cached FindEffect is at least ten times faster than the plain search,
// else 2. Arguments: rounds (21).
#include "BenchmarkArgs.h"
#include "Engine/EffectManager.h"
#include "Graphics/Effects/EffectTestStorage.h"
#include "Utils/LiveAllocations.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace
{
struct SShippedEffect
{
    const char* szFile;
    const char* szName;
    std::vector<std::string> condition;
};

const SShippedEffect ShippedEffects[] = {
    {"ALPHAPROJECTION.XML", "BasicAlphaProjection", {"Alpha", "Projection"}},
    {"BUMPENVIRONMENT.XML", "EnvironmentBump", {"Bump", "Environment"}},
    {"DIFFUSE.XML", "BasicDiffuse", {"Diffuse"}},
    {"DIFFUSEALPHA.XML", "BasicDiffuseAlpha", {"Diffuse", "Alpha"}},
    {"DIFFUSEALPHALIGHT.XML", "BasicDiffuseAlphaLight", {"Diffuse", "Light", "Alpha"}},
    {"DIFFUSEBUMP.XML", "BasicDiffuseBumpOmni", {"Diffuse", "Bump"}},
    {"DIFFUSEBUMPLIGHT.XML", "BasicDiffuseBumpLightmapOmni", {"Diffuse", "Bump", "Light"}},
    {"DIFFUSEBUMPPROJECTION.XML", "BasicDiffuseBumpProjection", {"Diffuse", "Bump", "Projection"}},
    {"DIFFUSEBUMPSPECULAR.XML", "BasicDiffuseBumpSpecularOmni", {"Diffuse", "Bump", "EnvironmentAlpha"}},
    {"DIFFUSEENVIRONMENT.XML", "BasicDiffuseEnvironment", {"Diffuse", "Environment"}},
    {"DIFFUSEENVIRONMENTALPHA.XML", "BasicDiffuseEnvironmentAlpha", {"Diffuse", "Environment", "EnvironmentAlpha"}},
    {"DIFFUSEENVIRONMENTBUMP.XML", "BasicDiffuseEnvironmentBump", {"Bump", "Environment", "Diffuse"}},
    {"DIFFUSEENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseEnvironmentBumpFrensel", {"Bump", "Environment", "Diffuse"}},
    {"DIFFUSEENVIRONMENTSPECULAR.XML", "BasicDiffuseEnvironmentSpecular", {"Diffuse", "Environment", "Specular"}},
    {"DIFFUSEENVIRONMENTSPECULARBUMP.XML",
     "BasicDiffuseEnvironmentSpecularBump",
     {"Bump", "Environment", "Specular", "Diffuse"}},
    {"DIFFUSEENVIRONMENTSPECULARBUMPALPHA.XML",
     "BasicDiffuseEnvironmentSpecularBumpAlpha",
     {"Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse"}},
    {"DIFFUSEENVIRONMENTSPECULARBUMPALPHAMOD.XML",
     "BasicDiffuseEnvironmentSpecularBumpAlphaMod",
     {"Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse"}},
    {"DIFFUSELIGHT.XML", "BasicDiffuseLight", {"Diffuse", "Light"}},
    {"DIFFUSELIGHTENVIRONMENT.XML", "BasicDiffuseLightEnvironment", {"Diffuse", "Light", "Environment"}},
    {"DIFFUSELIGHTENVIRONMENTALPHA.XML",
     "BasicDiffuseLightEnvironmentAlpha",
     {"Diffuse", "Environment", "EnvironmentAlpha", "Light"}},
    {"DIFFUSELIGHTENVIRONMENTBUMPFRENSEL.XML",
     "BasicDiffuseLightEnvironmentBumpFrensel",
     {"Bump", "Environment", "Diffuse", "Light"}},
    {"DIFFUSELIGHTPROJECTION.XML", "BasicDiffuseLightProjection", {"Diffuse", "Light", "Projection"}},
    {"DIFFUSELIGHTSPECULARENVIRONMENTBUMPFRENSEL.XML",
     "BasicDiffuseLightSpecularEnvironmentBumpFrensel",
     {"Bump", "Environment", "Diffuse", "Light", "Specular"}},
    {"DIFFUSEPROJECTION.XML", "BasicDiffuseProjection", {"Diffuse", "Projection"}},
    {"DIFFUSEPROJECTIONENVIRONMENTALPHA.XML",
     "BasicDiffuseProjectionEnvironmentAlpha",
     {"Diffuse", "Environment", "EnvironmentAlpha", "Projection"}},
    {"DIFFUSEREFRACTIONBUMP.XML", "BasicDiffuseRefractionBump", {"Bump", "Projection", "Diffuse", "Environment"}},
    {"DIFFUSESPECBUMP.XML", "BasicDiffuseSpecBump", {"Diffuse", "Bump", "Specular"}},
    {"EMPTY.XML", "BasicEmpty", {}},
    {"ENVIRONMENT.XML", "BasicEnvironment", {"Environment"}},
    {"MATDIFFMIX_DIFFUSE.XML", "MatDiffMix_Diffuse", {"Diffuse"}},
    {"MATDIFFMIX_DIFFUSEALPHALIGHT.XML", "MatDiffMix_DiffuseAlphaLight", {"Diffuse", "Alpha", "Light"}},
    {"MATDIFFMIX_DIFFUSELIGHT.XML", "MatDiffMix_DiffuseLight", {"Diffuse", "Light"}},
    {"MATDIFFMIX_TWODIFFUSEALPHALIGHT.XML",
     "MatDiffMix_TwoDiffuseAlphaLight",
     {"Diffuse", "Diffuse2", "Alpha", "Light"}},
    {"MATDIFFMIX_TWODIFFUSELIGHTNORMALZMASK.XML",
     "MatDiffMix_TwoDiffuseLightNormalZMask",
     {"Diffuse", "Diffuse2", "Light"}},
    {"PROJECTION.XML", "BasicProjection", {"Projection"}},
    {"WATERDEPTH.XML", "WaterDepth", {"Depth"}},
};
const size_t ShippedCount = sizeof(ShippedEffects) / sizeof(ShippedEffects[0]);
const int MaterialCount = 500;

// The meta effects whose compilations materials look up.
const char* const MetaFiles[] = {"DIFFUSEBUMP.XML",
                                 "DIFFUSEBUMPLIGHT.XML",
                                 "DIFFUSEENVIRONMENTBUMP.XML",
                                 "DIFFUSEENVIRONMENTSPECULARBUMP.XML",
                                 "DIFFUSELIGHTENVIRONMENTBUMPFRENSEL.XML",
                                 "MATDIFFMIX_DIFFUSE.XML",
                                 "MATDIFFMIX_DIFFUSELIGHT.XML"};

struct SMaterial
{
    std::vector<std::string> maps;
    std::string strFilter;
    std::string strMetaFile;
    MetaVariableValues values;
};

// Material i takes the condition of a shipped file, its maps rotated, under the filter of that
// file's family; the values are what its meta-effect compilation would key on.
std::vector<SMaterial> MakeMaterials()
{
    std::vector<SMaterial> materials(MaterialCount);
    for (int i = 0; i < MaterialCount; ++i)
    {
        const SShippedEffect& shipped = ShippedEffects[size_t(i * 7) % ShippedCount];
        SMaterial& material = materials[size_t(i)];
        material.maps = shipped.condition;
        if (!material.maps.empty())
            std::rotate(material.maps.begin(), material.maps.begin() + i % int(material.maps.size()),
                        material.maps.end());
        material.strFilter = std::string(shipped.szName).compare(0, 10, "MatDiffMix") == 0 ? "MatDiffMix.*" : "Basic.*";
        material.strMetaFile = MetaFiles[size_t(i) % (sizeof(MetaFiles) / sizeof(MetaFiles[0]))];
        material.values = {
            {"BumpTexCoordIndex", (i / 2) % 2}, {"DiffuseTexCoordIndex", i % 2}, {"SpecularPow", i % 8 + 1}};
    }
    return materials;
}

// The search as written out without a cache: a std::regex compiled for every call and every entry
// walked, the set-specific pattern first when there is a material-set name.
const EffectFileEntry* SearchWithoutCache(const EffectManager& manager, const std::vector<std::string>& maps,
                                          const std::string& strPattern)
{
    std::vector<std::string> patterns;
    if (!manager.GetMaterialSetName().empty())
        patterns.push_back(manager.GetMaterialSetName() + "\\." + strPattern);
    patterns.push_back(strPattern);
    for (const std::string& strFull : patterns)
    {
        const std::regex regex(strFull, std::regex::ECMAScript);
        for (const EffectFileEntry& entry : manager.GetEntries())
        {
            if (!std::regex_match(entry.GetName(), regex))
                continue;
            const std::vector<std::string>& condition = entry.GetCondition();
            bool bAll = condition.size() == maps.size();
            for (size_t i = 0; bAll && i < maps.size(); ++i)
                bAll = std::find(condition.begin(), condition.end(), maps[i]) != condition.end();
            if (bAll)
                return &entry;
        }
    }
    return nullptr;
}

double Now()
{
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

struct SMeasure
{
    std::vector<double> rounds; // seconds per lookup, one value a round
    unsigned uAllocations = 0;  // over all rounds
    unsigned uLookups = 0;

    void Add(double fSeconds, unsigned uAllocated, unsigned uCount)
    {
        rounds.push_back(fSeconds / uCount);
        uAllocations += uAllocated;
        uLookups += uCount;
    }
    double Median() const
    {
        std::vector<double> sorted = rounds;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    }
    void Print(const char* szName) const
    {
        std::printf("  %-44s %10.3f us   %8.2f allocations\n", szName, Median() * 1e6,
                    uLookups ? double(uAllocations) / uLookups : 0.0);
    }
};

// Times fn over every material, once for the whole round.
template <class F> void TimeRound(SMeasure& measure, const std::vector<SMaterial>& materials, F fn)
{
    const unsigned uBefore = GetAllocationCount();
    const double fStart = Now();
    for (const SMaterial& material : materials)
        fn(material);
    const double fTime = Now() - fStart;
    measure.Add(fTime, GetAllocationCount() - uBefore, unsigned(materials.size()));
}

// The whole FindEffect side; returns the plain search's time over the cached one.
double MeasureFindEffect(const std::vector<SMaterial>& materials, int iRounds)
{
    CEffectTestStorage storage;
    for (const SShippedEffect& shipped : ShippedEffects)
        storage.Add(shipped.szFile, MakeEffectDocument(shipped.szName, shipped.condition));

    EffectManager manager(&storage);
    SMeasure first;
    TimeRound(first, materials, [&](const SMaterial& m) { manager.FindEffect(m.maps, m.strFilter); });

    SMeasure cold, cached, plain;
    int iHits = 0;
    for (int iRound = 0; iRound < iRounds; ++iRound)
    {
        // Emptying the lookup cache must stay out of the cold figure.
        double fColdTime = 0.0;
        unsigned uColdAllocations = 0;
        for (const SMaterial& material : materials)
        {
            manager.SetMaterialSetName("");
            const unsigned uBefore = GetAllocationCount();
            const double fStart = Now();
            manager.FindEffect(material.maps, material.strFilter);
            fColdTime += Now() - fStart;
            uColdAllocations += GetAllocationCount() - uBefore;
        }
        cold.Add(fColdTime, uColdAllocations, unsigned(materials.size()));
        for (const SMaterial& material : materials)
            manager.FindEffect(material.maps, material.strFilter);
        TimeRound(cached, materials,
                  [&](const SMaterial& m) { iHits += manager.FindEffect(m.maps, m.strFilter) != nullptr; });
        TimeRound(plain, materials, [&](const SMaterial& m) { SearchWithoutCache(manager, m.maps, m.strFilter); });
    }
    for (const SMaterial& material : materials)
    {
        const EffectFileEntry* pEntry = SearchWithoutCache(manager, material.maps, material.strFilter);
        Effect* pEffect = manager.FindEffect(material.maps, material.strFilter);
        if ((pEntry == nullptr) != (pEffect == nullptr) || (pEffect && pEffect->GetName() != pEntry->GetName()))
            std::printf("MISMATCH for %s\n", material.strFilter.c_str());
    }

    std::printf("FindEffect, %d materials over %u files, %d rounds (%d of %d lookups found an effect):\n",
                MaterialCount, unsigned(ShippedCount), iRounds, iHits / iRounds, MaterialCount);
    first.Print("first 500 on a fresh manager (list, load)");
    cold.Print("cold (lookup cache emptied)");
    cached.Print("cached");
    plain.Print("std::regex per call, entries walked");
    const double fRatio = cached.Median() > 0.0 ? plain.Median() / cached.Median() : 0.0;
    std::printf("  cached is %.1f times faster than the std::regex search\n", fRatio);
    return fRatio;
}

void MeasureCompiledMetaEffects(const std::vector<SMaterial>& materials, int iRounds)
{
    CEffectTestStorage storage;
    Effect compiled;
    compiled.SetName("Compiled");
    SMeasure first, hits, copiedKey;
    for (int iRound = 0; iRound < iRounds; ++iRound)
    {
        EffectManager manager(&storage);
        std::map<MetaEffectKey, Effect*> keyed;
        TimeRound(first, materials, [&](const SMaterial& m) {
            if (!manager.FindCompiledMetaEffect(m.strMetaFile, m.values))
                manager.AddCompiledMetaEffect(m.strMetaFile, m.values, compiled);
        });
        for (const SMaterial& m : materials)
            keyed[MetaEffectKey{m.strMetaFile, m.values}] = &compiled;
        TimeRound(hits, materials,
                  [&](const SMaterial& m) { manager.FindCompiledMetaEffect(m.strMetaFile, m.values); });
        TimeRound(copiedKey, materials, [&](const SMaterial& m) {
            keyed.find(MetaEffectKey{m.strMetaFile, m.values});
        });
    }
    std::printf("FindCompiledMetaEffect, %d materials over %u meta files:\n", MaterialCount,
                unsigned(sizeof(MetaFiles) / sizeof(MetaFiles[0])));
    first.Print("first lookups (misses and stores)");
    hits.Print("later lookups (hits)");
    copiedKey.Print("key built per call");
}
} // namespace

int main(int argc, char** argv)
{
    const bool bShort = IsShortRun(argc, argv);
    const int iRounds = bShort ? 2 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const std::vector<SMaterial> materials = MakeMaterials();
    const double fRatio = MeasureFindEffect(materials, iRounds);
    MeasureCompiledMetaEffects(materials, iRounds);
    const bool bMet = fRatio >= 10.0;
    std::printf("goal (cached FindEffect at least 10 times faster): %s\n", bMet ? "met" : "NOT met");
    return bMet || bShort ? 0 : 2;
}
