// What the Lua C functions of the meta texts share: one record for the whole program, because
// Lua calls them with nothing but the state. Rendering thread only.
//
// A run is bounded on every side a loose effect file could push: each block, and each module it
// requires, gets an instruction budget and a pattern-step budget of its own; a block and the
// modules it requires share a time budget; no block may nest C calls (coroutines, callbacks of
// library functions) past a slice of the C stack; the whole Update gets a time limit and a cap on
// what the blocks print, log and leave recorded; the state's memory has a limit (the host's
// allocator).
#pragma once

#include "Engine/LuaMetaText.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// What is left to the running block or module.
struct SLuaBudget
{
    // Hook calls; the hook is off when SLuaRunState::nBudgetTicks is 0.
    unsigned nTicksLeft = 0;
    unsigned nPatternStepsLeft = 0;
    // GetTickCount64 time at which the run ends; 0 for no time limit.
    uint64_t nDeadline = 0;
};

struct SLuaRunState
{
    // What "print" collected in the running block.
    std::string strOutput;
    int iBlock = 0;
    std::string strEffectName;
    const LuaVariableMap* pVariables = nullptr;
    // Names read through the variable table that pVariables lacked, and their bytes.
    std::set<std::string> accessedVariables;
    size_t nAccessedBytes = 0;
    // Expanded module names "require" has tried in this Update, lower case.
    std::set<std::string> loadedModules;
    std::vector<std::string> modulePatterns;
    Storage::IStorage* pStorage = nullptr;
    // Bytes printed, and logged by "PrintToLog", in this Update.
    size_t nPrintedBytes = 0;
    size_t nLoggedBytes = 0;

    // Set from the host as its state opens.
    unsigned nBudgetTicks = 0;
    unsigned nTimeBudgetMs = 0;
    SLuaBudget budget;
    // When the whole Update ends (GetTickCount64); 0 outside an Update.
    uint64_t nUpdateDeadline = 0;
    // Where the running block entered Lua; null outside a block, which turns the C stack check off.
    const char* pStackBase = nullptr;
    // Why the running block or module is being ended; every hook call raises it again, so that a
    // pcall in the script cannot swallow the end.
    const char* szStop = nullptr;
};

extern SLuaRunState g_luaRun;

// Limits of one Update (or of the block or module) beyond which the run ends with a Lua error.
const size_t MaxLuaOutputBytes = 4 << 20;
const size_t MaxLuaLogBytes = 64 << 10;
const size_t MaxLuaAccessedBytes = 64 << 10;
const size_t MaxLuaModuleNames = 100;
const unsigned LuaPatternStepBudget = 20000000;

// Starts an Update: its time limit, its counters.
void BeginLuaUpdate();
void EndLuaUpdate();
// Gives the running block a full budget and takes the C stack from here as its base.
void BeginLuaBlock(lua_State* L);
// Gives a module full instruction and pattern budgets of its own (the time stays the block's);
// returns the caller's, to be handed back to RestoreLuaBudget when the module ends.
SLuaBudget BeginLuaModule(lua_State* L);
void RestoreLuaBudget(lua_State* L, const SLuaBudget& callerBudget);
// Raises "C stack overflow" when the running block has nested too deep; for C functions that call
// back into Lua.
void CheckLuaCStack(lua_State* L);

// The error value on top of the stack as the log shows it (numbers as Lua prints them, long
// messages cut); false when it is neither a string nor a number. Converts nothing on the stack.
bool GetLuaErrorText(lua_State* L, std::string& strText);

// Replaces string.find, match, gmatch and gsub with the matcher that counts its steps.
void OpenLuaPatternFunctions(lua_State* L);
