#include "Engine/LuaMetaText.h"

#include "Graphics/Effects/LuaRunState.h"
#include "Engine/Log.h"

#include <lua.hpp>

#include <clocale>
#include <cstring>

SLuaRunState g_luaRun;

namespace
{
// Instructions between two calls of the budget hook: rare enough to cost nothing measurable.
const int HookInterval = 10000;

// Raised from Lua's own frames only: nothing of C++ lives here.
void BudgetHook(lua_State* L, lua_Debug*)
{
    if (g_luaRun.nTicksLeft > 0)
    {
        --g_luaRun.nTicksLeft;
        return;
    }
    // From now on every instruction fails, so a pcall loop in the script cannot swallow the end.
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
    lua_pushstring(L, "instruction budget exhausted");
    lua_error(L);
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
void OpenSandbox(lua_State* L)
{
    OpenLibrary(L, luaopen_base, "");
    OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
    OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
    for (const char* szName : {"dofile", "loadfile", "load", "loadstring", "newproxy"})
    {
        lua_pushnil(L);
        lua_setfield(L, LUA_GLOBALSINDEX, szName);
    }
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, SetCollateLocale);
    lua_setfield(L, -2, "setlocale");
    lua_setfield(L, LUA_GLOBALSINDEX, LUA_OSLIBNAME);
}
}

void ArmLuaBudget(lua_State* L)
{
    if (g_luaRun.nBudgetTicks == 0)
        return;
    g_luaRun.nTicksLeft = g_luaRun.nBudgetTicks;
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, HookInterval);
}

CLuaHost::CLuaHost()
{
    Open();
}

CLuaHost::~CLuaHost()
{
    if (m_pState)
        lua_close(m_pState);
}

void CLuaHost::Open()
{
    m_pState = luaL_newstate();
    if (!m_pState)
    {
        g_log.Printf("CLuaHost: the Lua state could not be created\n");
        return;
    }
    OpenSandbox(m_pState);
    // Set as the state opens, so that the interpreter counts every instruction it ever runs.
    g_luaRun.nBudgetTicks = m_nBudget == 0 ? 0 : (m_nBudget + HookInterval - 1) / HookInterval;
    ArmLuaBudget(m_pState);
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
    lua_State* L = m_pState;
    lua_createtable(L, 0, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, m_strVariableTableName.c_str());
    lua_pushcclosure(L, LuaVariableIndex, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "__variable_index");
    lua_getfield(L, LUA_GLOBALSINDEX, m_strVariableTableName.c_str());
    lua_createtable(L, 0, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, "__variable_index");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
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
    if (!m_pState)
        return;
    lua_pushcclosure(m_pState, pFunction, 0);
    lua_setfield(m_pState, LUA_GLOBALSINDEX, strName.c_str());
}

void CLuaHost::Reset()
{
    if (m_pState)
        lua_close(m_pState);
    Open();
    CreateVariableTable();
    if (!m_pState)
        return;
    for (const auto& function : m_functions)
    {
        lua_pushcclosure(m_pState, function.first, 0);
        lua_setfield(m_pState, LUA_GLOBALSINDEX, function.second.c_str());
    }
}
