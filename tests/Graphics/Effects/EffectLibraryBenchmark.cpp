// The shipped library's load cost on Wine's device: per document, TinyXML's parse of its text
// against the whole load (meta effects: header, Lua run, parse; then assembly and creation of
// the shaders), and the cold library (a fresh manager listing the resources and loading every
// document). The fixed-function documents' goal: a whole load within 3 parses.
#include "BenchmarkArgs.h"
#include "Engine/Effect.h"
#include "Engine/EffectManager.h"
#include "Engine/LuaMetaText.h"
#include "Engine/Storage.h"
#include "Graphics/WineDevice.h"

#include <tinyxml.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>

namespace
{
double Seconds(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

const std::map<std::string, int32_t> s_values = {{"DiffuseTexCoordIndex", 0}, {"BumpTexCoordIndex", 1},
                                                 {"LightTexCoordIndex", 2}, {"SpecularPow", 8},
                                                 {"MatDiffMixType", 5}, {"MatDiffMixIndex", 0}};

void LoadWhole(const std::string& strText, CLuaHost* pHost)
{
    Effect effect;
    effect.GetMetaText().SetHost(pHost);
    if (!effect.LoadMetaEffect(strText.data(), unsigned(strText.size())))
    {
        effect.LoadFromXmlText(strText);
        return;
    }
    LuaVariableMap variables;
    for (const auto& value : s_values)
        variables[value.first] = &value.second;
    effect.GetMetaText().Update(&variables);
    effect.BuildFromMetaText();
}
}

int main(int argc, char** argv)
{
    const bool bShort = IsShortRun(argc, argv);
    const int iLoads = bShort ? 2 : 200;
    CWineRenderDevice wine;
    if (!wine.Get())
    {
        printf("no Direct3D 9 device\n");
        return 0;
    }
    Storage::CResourceStorage storage;
    EffectManager::DestroyInstance();
    EffectManager* pManager = EffectManager::GetInstance(&storage);

    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    pManager->FindEffect({}, "Basic.*");
    for (const EffectFileEntry& entry : pManager->GetEntries())
        pManager->LoadEffectFile(entry.GetFileName());
    const double dCold = Seconds(start);
    printf("cold library: %u documents listed and loaded in %.1f ms\n", unsigned(pManager->GetEntries().size()),
           dCold * 1e3);

    printf("per document (%d loads each): TinyXML parse, whole load, ratio\n", iLoads);
    double dWorstFixed = 0;
    for (const EffectFileEntry& entry : pManager->GetEntries())
    {
        const std::string& strText = entry.GetText();
        QueryPerformanceCounter(&start);
        for (int i = 0; i < iLoads; ++i)
        {
            TiXmlDocument document;
            document.Parse(strText.c_str());
        }
        const double dParse = Seconds(start) * 1e6 / iLoads;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < iLoads; ++i)
            LoadWhole(strText, pManager->GetLuaHost());
        const double dLoad = Seconds(start) * 1e6 / iLoads;
        const bool bShaders = strText.find("<Code") != std::string::npos || strText.find("<lua>") != std::string::npos;
        if (!bShaders && dLoad / dParse > dWorstFixed)
            dWorstFixed = dLoad / dParse;
        printf("  %-46s %6u bytes  parse %8.1f us  load %9.1f us  %6.2f%s\n", entry.GetFileName().c_str(),
               unsigned(strText.size()), dParse, dLoad, dLoad / dParse, bShaders ? "" : "  (fixed function)");
    }
    printf("fixed-function documents: whole load at most %.2f parses (goal 3.00)\n", dWorstFixed);
    EffectManager::DestroyInstance();
    return bShort || dWorstFixed <= 3.0 ? 0 : 2;
}
