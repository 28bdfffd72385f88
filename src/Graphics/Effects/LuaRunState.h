// What the Lua C functions of the meta texts share: one record for the whole program, because
// Lua calls them with nothing but the state. Rendering thread only.
#pragma once

#include "Engine/LuaMetaText.h"

#include <set>
#include <string>
#include <vector>

struct SLuaRunState
{
    // What "print" collected in the running block.
    std::string strOutput;
    int iBlock = 0;
    std::string strEffectName;
    const LuaVariableMap* pVariables = nullptr;
    // Names read through the variable table that pVariables lacked.
    std::set<std::string> accessedVariables;
    // Expanded module names "require" has tried in this Update, lower case.
    std::set<std::string> loadedModules;
    std::vector<std::string> modulePatterns;
    Storage::IStorage* pStorage = nullptr;
    // Instruction budget of the running block or module, in hook calls; the hook is off when
    // nBudgetTicks is 0.
    unsigned nBudgetTicks = 0;
    unsigned nTicksLeft = 0;
};

extern SLuaRunState g_luaRun;

// Gives the running block or module a full budget; nothing when the hook is off.
void ArmLuaBudget(lua_State* L);
