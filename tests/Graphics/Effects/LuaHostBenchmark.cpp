// Time and C++ allocations of one CLuaMetaText::Update on a text shaped like the colour-mix
// documents: a few KB of XML around two blocks, one of which requires a generator script that
// prints about 10 KB and reads a variable. Three ways:
//   (a) a fresh state each Update with the instruction budget (what the product does),
//   (b) a fresh state each Update without the budget hook,
//   (c) one kept state: the blocks run again in it without a Reset.
// LuaJIT's own allocator is not operator new; its memory is shown as the state's size.
#include "BenchmarkArgs.h"
#include "Engine/EffectManager.h"
#include "Engine/LuaMetaText.h"
#include "Engine/Storage.h"

#include "Graphics/Effects/LuaRunState.h"
#include "Graphics/Storage/StorageFiles.h"

#include <lua.hpp>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <new>
#include "BenchmarkTiming.h"

namespace
{
std::atomic<long> g_allocations{0};

// Serves its files from memory, as the compiled-in resources serve the shipped scripts.
class CBenchStorage : public Storage::IStorage
{
public:
    void Add(const std::string& strName, const std::string& strData) { m_files[strName] = strData; }

    Storage::IStorageFile* Open(const std::string& strName) override
    {
        auto it = m_files.find(strName);
        return it == m_files.end() ? nullptr : new Storage::CMemoryFile(it->second.data(), it->second.size());
    }
    void Close(Storage::IStorageFile* pFile) override { delete pFile; }
    bool Find(const std::string& strPattern, std::vector<std::string>* pNames) override
    {
        Storage::CNamePattern pattern(strPattern);
        bool bFound = false;
        for (const auto& file : m_files)
            if (pattern.Matches(file.first))
            {
                bFound = true;
                if (pNames)
                    pNames->push_back(file.first);
            }
        return bFound;
    }

private:
    std::map<std::string, std::string> m_files;
};

const char* const Generator =
    "function ColorMix(mode)\n"
    "  for i = 1, 330 do\n"
    "    print(string.format('  mad r%d, r%d, c%d, t%d ; mix %d\\n', i % 6, (i + 1) % 6, mode, i % 4, i))\n"
    "  end\n"
    "end\n";

const char* const MixBlock = "require('PhotoshopMathFP.lua') ColorMix(Variable.ColorMixMode)";
const char* const HeaderBlock = "print('<PixelShader Version=\"ps.1.4\">\\n') print('  texld r0, t0\\n')";

std::string MakeText()
{
    std::string strPlain;
    for (int i = 0; i < 40; ++i)
        strPlain += "    <RenderState Name=\"AlphaBlendEnable\" Value=\"False\"/> <!-- " + std::to_string(i) + " -->\n";
    return "<Effect>\n<Name>MatDiffMixBench</Name>\n" + strPlain + "<lua>" + HeaderBlock + "</lua>\n" + strPlain
        + "<lua>" + MixBlock + "</lua>\n</Effect>\n";
}

// The best of the rounds, so that a slow moment of the machine does not count.
std::map<std::string, double> g_best;

void Report(const char* szName, double dSeconds, long nAllocations, int nRuns, lua_State* L, size_t nResult)
{
    double& dBest = g_best[szName];
    if (dBest == 0 || dSeconds < dBest)
        dBest = dSeconds;
    std::printf("%-34s %8.1f us/Update %8.1f allocations/Update  Lua state %d KB  result %u bytes\n", szName,
                dSeconds * 1e6 / nRuns, double(nAllocations) / nRuns, lua_gc(L, LUA_GCCOUNT, 0), unsigned(nResult));
}

void MeasureFresh(const char* szName, CLuaHost& host, CLuaMetaText& text, const LuaVariableMap& variables, int nRuns)
{
    text.Update(&variables);
    long nStart = g_allocations;
    double dStart = Seconds();
    for (int i = 0; i < nRuns; ++i)
        text.Update(&variables);
    Report(szName, Seconds() - dStart, g_allocations - nStart, nRuns, host.GetState(), text.GetResult().size());
}

// What an Update costs without the Reset: the same blocks, the module run again, in one state.
void MeasureKept(const char* szName, CLuaHost& host, const LuaVariableMap& variables, int nRuns)
{
    lua_State* L = host.GetState();
    size_t nOutput = 0;
    long nStart = g_allocations;
    double dStart = Seconds();
    for (int i = 0; i < nRuns; ++i)
    {
        g_luaRun.loadedModules.clear();
        g_luaRun.pVariables = &variables;
        BeginLuaUpdate();
        nOutput = 0;
        for (const char* szBlock : {HeaderBlock, MixBlock})
        {
            g_luaRun.strOutput.clear();
            BeginLuaBlock(L);
            if (luaL_loadbufferx(L, szBlock, std::strlen(szBlock), "=block", "t") != 0 || lua_pcall(L, 0, 0, 0) != 0)
                std::printf("block failed: %s\n", lua_tostring(L, -1));
            lua_settop(L, 0);
            nOutput += g_luaRun.strOutput.size();
        }
        EndLuaUpdate();
    }
    Report(szName, Seconds() - dStart, g_allocations - nStart, nRuns, L, nOutput);
}
}

void* operator new(std::size_t nSize)
{
    void* p = std::malloc(nSize ? nSize : 1);
    if (!p)
        throw std::bad_alloc();
    ++g_allocations;
    return p;
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

int main(int argc, char** argv)
{
    int nRuns = IsShortRun(argc, argv) ? 20 : argc > 1 ? std::atoi(argv[1]) : 2000;
    CBenchStorage resources;
    resources.Add("PHOTOSHOPMATHFP.LUA", Generator);
    resources.Add("BUMPVS.LUA", "function BumpVS() return 'vs' end");
    Storage::CMetaStorage storage;
    storage.AddStorage(&resources, false);

    // The host as every meta text gets it: the effect manager's.
    EffectManager manager(&storage);
    CLuaHost& host = *manager.GetLuaHost();

    const int32_t iMode = 3;
    const LuaVariableMap variables = {{"ColorMixMode", &iMode}};
    CLuaMetaText text;
    text.SetHost(&host);
    std::string strText = MakeText();
    text.SetText(strText.data(), strText.size());
    text.Parse();
    std::printf("text %u bytes, %d Updates each\n", unsigned(strText.size()), nRuns);

    for (int iRound = 0; iRound < 5; ++iRound)
    {
        host.SetInstructionBudget(CLuaHost::DefaultInstructionBudget);
        MeasureFresh("(a) fresh state, budget hook", host, text, variables, nRuns);
        host.SetInstructionBudget(0);
        MeasureFresh("(b) fresh state, no hook", host, text, variables, nRuns);
        host.Reset();
        MeasureKept("(c') kept state, no hook", host, variables, nRuns);
        host.SetInstructionBudget(CLuaHost::DefaultInstructionBudget);
        host.Reset();
        MeasureKept("(c) kept state, budget hook", host, variables, nRuns);
    }
    std::printf("best of the rounds:\n");
    for (const auto& best : g_best)
        std::printf("%-34s %8.1f us/Update\n", best.first.c_str(), best.second * 1e6 / nRuns);
    storage.RemoveStorage(&resources);
    return 0;
}
