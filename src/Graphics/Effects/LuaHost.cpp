#include "Engine/LuaMetaText.h"

#include "Graphics/Effects/LuaRunState.h"
#include "Engine/Log.h"

#include <lua.hpp>

#include <windows.h>

#include <clocale>
#include <cstring>

SLuaRunState g_luaRun;

namespace
{
// Instructions between two calls of the budget hook. The hook also watches the clock and the C
// stack, so the interval bounds how much library work can pass between two looks: about a tenth
// of a second of the worst string work, while the call itself costs nothing measurable.
const int HookInterval = 1000;
// C stack a block may use below the frame that runs it. Each nested coroutine or callback of a
// library function costs a few hundred bytes; the threads that run blocks have a megabyte or more.
const ptrdiff_t MaxCStackBytes = 256 << 10;

bool CStackTooDeep()
{
    if (!g_luaRun.pStackBase)
        return false;
    const char* pHere = static_cast<const char*>(__builtin_frame_address(0));
    return g_luaRun.pStackBase - pHere > MaxCStackBytes;
}

const char* FindStopReason()
{
    if (g_luaRun.szStop)
        return g_luaRun.szStop;
    SLuaBudget& budget = g_luaRun.budget;
    if (budget.nTicksLeft == 0)
        return "instruction budget exhausted";
    --budget.nTicksLeft;
    if (budget.nDeadline != 0 && GetTickCount64() >= budget.nDeadline)
    {
        if (budget.nDeadline == g_luaRun.nUpdateDeadline)
            return "time limit of the run exhausted";
        return "time budget exhausted";
    }
    if (CStackTooDeep())
        return "C stack overflow";
    return nullptr;
}

void BudgetHook(lua_State* L, lua_Debug*);

// Raised from Lua's own frames or from C functions that own nothing of C++.
int StopRun(lua_State* L, const char* szReason)
{
    g_luaRun.szStop = szReason;
    // From now on every instruction fails, so a pcall loop in the script cannot swallow the end.
    if (g_luaRun.nBudgetTicks != 0)
        lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
    lua_pushstring(L, szReason);
    return lua_error(L);
}

void BudgetHook(lua_State* L, lua_Debug*)
{
    if (const char* szReason = FindStopReason())
        StopRun(L, szReason);
}

void ArmBudget(lua_State* L, unsigned nTicks, unsigned nPatternSteps, uint64_t nDeadline)
{
    g_luaRun.budget.nTicksLeft = nTicks;
    g_luaRun.budget.nPatternStepsLeft = nPatternSteps;
    g_luaRun.budget.nDeadline = nDeadline;
    g_luaRun.szStop = nullptr;
    if (g_luaRun.nBudgetTicks != 0)
        lua_sethook(L, BudgetHook, LUA_MASKCOUNT, HookInterval);
}

uint64_t BlockDeadline()
{
    if (g_luaRun.nBudgetTicks == 0 || g_luaRun.nTimeBudgetMs == 0)
        return g_luaRun.nUpdateDeadline;
    uint64_t nDeadline = GetTickCount64() + g_luaRun.nTimeBudgetMs;
    if (g_luaRun.nUpdateDeadline != 0 && g_luaRun.nUpdateDeadline < nDeadline)
        return g_luaRun.nUpdateDeadline;
    return nDeadline;
}

// os.setlocale for the collation only: a numeric or "all" locale would change how every float
// of the program is read and printed.
int SetCollateLocale(lua_State* L)
{
    const char* szLocale = lua_tostring(L, 1);
    const char* szCategory = lua_tostring(L, 2);
    const char* szResult = nullptr;
    if (szCategory && std::strcmp(szCategory, "collate") == 0)
        szResult = std::setlocale(LC_COLLATE, szLocale);
    if (szResult)
        lua_pushstring(L, szResult);
    else
        lua_pushnil(L);
    return 1;
}

void OpenLibrary(lua_State* L, lua_CFunction pOpen, const char* szName)
{
    lua_pushcfunction(L, pOpen);
    lua_pushstring(L, szName);
    lua_call(L, 1, 0);
}

// Effect documents come from every folder of the storage, a user's loose files included: they
// get computation and text, nothing that reaches files, processes or bytecode. newproxy goes too:
// its finalizers run with the hooks off, where a spinning one would outlast the budget.
// Run by lua_cpcall: an allocation that fails here is an error code, not a panic.
int OpenSandbox(lua_State* L)
{
    OpenLibrary(L, luaopen_base, "");
    OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
    OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
    OpenLuaPatternFunctions(L);
    for (const char* szName : {"dofile", "loadfile", "load", "loadstring", "newproxy"})
    {
        lua_pushnil(L);
        lua_setfield(L, LUA_GLOBALSINDEX, szName);
    }
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, SetCollateLocale);
    lua_setfield(L, -2, "setlocale");
    lua_setfield(L, LUA_GLOBALSINDEX, LUA_OSLIBNAME);
    return 0;
}

int MakeVariableTable(lua_State* L)
{
    const char* szName = static_cast<const char*>(lua_touserdata(L, 1));
    lua_createtable(L, 0, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, szName);
    lua_pushcclosure(L, LuaVariableIndex, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "__variable_index");
    lua_getfield(L, LUA_GLOBALSINDEX, szName);
    lua_createtable(L, 0, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, "__variable_index");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    return 0;
}

struct SGlobalFunction
{
    LuaCFunction pFunction;
    const char* szName;
};

int SetFunction(lua_State* L)
{
    const SGlobalFunction* pGlobal = static_cast<const SGlobalFunction*>(lua_touserdata(L, 1));
    lua_pushcclosure(L, pGlobal->pFunction, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, pGlobal->szName);
    return 0;
}

// The message of a failed lua_cpcall, without converting anything (which could allocate).
const char* CallError(lua_State* L)
{
    return lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(no message)";
}
}

void BeginLuaUpdate()
{
    g_luaRun.nPrintedBytes = 0;
    g_luaRun.nLoggedBytes = 0;
    g_luaRun.nAccessedBytes = 0;
    g_luaRun.nUpdateDeadline = 0;
    // A whole Update may take ten blocks' time: a text of many runaway blocks ends too.
    if (g_luaRun.nBudgetTicks != 0 && g_luaRun.nTimeBudgetMs != 0)
        g_luaRun.nUpdateDeadline = GetTickCount64() + 10ull * g_luaRun.nTimeBudgetMs;
}

void EndLuaUpdate()
{
    g_luaRun.nUpdateDeadline = 0;
    g_luaRun.budget.nDeadline = 0;
    g_luaRun.pStackBase = nullptr;
}

void BeginLuaBlock(lua_State* L)
{
    g_luaRun.pStackBase = static_cast<const char*>(__builtin_frame_address(0));
    ArmBudget(L, g_luaRun.nBudgetTicks, LuaPatternStepBudget, BlockDeadline());
}

SLuaBudget BeginLuaModule(lua_State* L)
{
    SLuaBudget caller = g_luaRun.budget;
    ArmBudget(L, g_luaRun.nBudgetTicks, LuaPatternStepBudget, caller.nDeadline);
    return caller;
}

void RestoreLuaBudget(lua_State* L, const SLuaBudget& callerBudget)
{
    ArmBudget(L, callerBudget.nTicksLeft, callerBudget.nPatternStepsLeft, callerBudget.nDeadline);
}

void CheckLuaCStack(lua_State* L)
{
    if (CStackTooDeep())
        StopRun(L, "C stack overflow");
}

void* CLuaHost::Allocate(void* pMemory, void* pBlock, size_t nOldSize, size_t nNewSize)
{
    SMemory& memory = *static_cast<SMemory*>(pMemory);
    size_t nHeld = pBlock ? nOldSize : 0;
    // Lua counts on a shrink never failing, so only growth is refused.
    size_t nFree = memory.nLimit > memory.nUsed ? memory.nLimit - memory.nUsed : 0;
    if (nNewSize > nHeld && nNewSize - nHeld > nFree)
        return nullptr;
    void* pNew = memory.pAllocate(memory.pAllocator, pBlock, nOldSize, nNewSize);
    if (pNew || nNewSize == 0)
        memory.nUsed = memory.nUsed - nHeld + nNewSize;
    return pNew;
}

CLuaHost::CLuaHost()
{
    Open();
}

CLuaHost::~CLuaHost()
{
    Close();
}

void CLuaHost::Open()
{
    m_pState = luaL_newstate();
    if (!m_pState)
    {
        g_log.Printf("CLuaHost: the Lua state could not be created\n");
        return;
    }
    // LuaJIT's own allocator stays below the limit: it builds a fresh state faster than the C
    // heap does. It must be back in place when the state closes, which also frees its arena.
    m_memory.pAllocate = lua_getallocf(m_pState, &m_memory.pAllocator);
    m_memory.nUsed = size_t(lua_gc(m_pState, LUA_GCCOUNT, 0)) * 1024 + size_t(lua_gc(m_pState, LUA_GCCOUNTB, 0));
    m_memory.nLimit = m_nMemoryLimit;
    lua_setallocf(m_pState, Allocate, &m_memory);
    if (lua_cpcall(m_pState, OpenSandbox, nullptr) != 0)
    {
        g_log.Printf("CLuaHost: the Lua libraries could not be opened: %s\n", CallError(m_pState));
        Close();
        return;
    }
    lua_settop(m_pState, 0);
    g_luaRun.nBudgetTicks = m_nBudget == 0 ? 0 : (m_nBudget + HookInterval - 1) / HookInterval;
    g_luaRun.nTimeBudgetMs = m_nTimeBudgetMs;
    // Armed as the state opens, so that the interpreter counts every instruction it ever runs.
    ArmBudget(m_pState, g_luaRun.nBudgetTicks, LuaPatternStepBudget, 0);
}

void CLuaHost::Close()
{
    if (!m_pState)
        return;
    lua_setallocf(m_pState, m_memory.pAllocate, m_memory.pAllocator);
    lua_close(m_pState);
    m_pState = nullptr;
}

void CLuaHost::SetVariableTableName(const std::string& strName)
{
    m_strVariableTableName = strName;
    CreateVariableTable();
}

void CLuaHost::CreateVariableTable()
{
    if (m_strVariableTableName.empty() || !m_pState)
        return;
    if (lua_cpcall(m_pState, MakeVariableTable, const_cast<char*>(m_strVariableTableName.c_str())) != 0)
        g_log.Printf("CLuaHost: the variable table '%s' could not be made: %s\n", m_strVariableTableName.c_str(),
                     CallError(m_pState));
    lua_settop(m_pState, 0);
}

void CLuaHost::SetGlobalFunction(LuaCFunction pFunction, const std::string& strName)
{
    SGlobalFunction global = {pFunction, strName.c_str()};
    if (lua_cpcall(m_pState, SetFunction, &global) != 0)
        g_log.Printf("CLuaHost: the function '%s' could not be set: %s\n", strName.c_str(), CallError(m_pState));
    lua_settop(m_pState, 0);
}

void CLuaHost::Register(LuaCFunction pFunction, const std::string& strName)
{
    bool bKnown = false;
    for (auto& function : m_functions)
        if (function.second == strName)
        {
            g_log.Printf("CLuaHost::Register: '%s' was registered already; the new function replaces it\n", strName.c_str());
            function.first = pFunction;
            bKnown = true;
        }
    if (!bKnown)
        m_functions.emplace_back(pFunction, strName);
    if (m_pState)
        SetGlobalFunction(pFunction, strName);
}

void CLuaHost::Reset()
{
    Close();
    Open();
    CreateVariableTable();
    if (!m_pState)
        return;
    for (const auto& function : m_functions)
        SetGlobalFunction(function.first, function.second);
}
