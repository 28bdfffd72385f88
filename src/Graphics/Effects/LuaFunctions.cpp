// The C functions that meta-text blocks call.
//
// lua_error leaves a C function by longjmp: C++ destructors of its frame never run, and a C++
// exception must never unwind through Lua's frames. So each function does its C++ work in a
// helper that catches everything and returns, its objects gone, what to raise; only then does
// the function itself raise.
#include "Engine/LuaMetaText.h"

#include "Graphics/Effects/LuaRunState.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{
const char* const IncorrectArgument = "incorrect argument";
const char* const OutOfMemory = "not enough memory";

bool IsText(lua_State* L, int iIndex)
{
    int iType = lua_type(L, iIndex);
    return iType == LUA_TSTRING || iType == LUA_TNUMBER;
}

std::string ToLower(std::string str)
{
    std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return str;
}

// The name as a pattern that matches only itself: the storage reads patterns as regular
// expressions, and a module name is a name.
std::string EscapeForPattern(const std::string& strName)
{
    std::string strPattern;
    for (char c : strName)
    {
        if (std::strchr("\\^$.|?*+()[]{}", c) && c != '\0')
            strPattern += '\\';
        strPattern += c;
    }
    return strPattern;
}

const char* AppendArguments(lua_State* L)
{
    try
    {
        int nArgs = lua_gettop(L);
        for (int i = 1; i <= nArgs; ++i)
        {
            if (!IsText(L, i))
                return IncorrectArgument;
            size_t nLength = 0;
            const char* szText = lua_tolstring(L, i, &nLength);
            g_luaRun.strOutput.append(szText, nLength);
        }
    }
    catch (...)
    {
        return OutOfMemory;
    }
    return nullptr;
}

const char* LogArguments(lua_State* L)
{
    try
    {
        int nArgs = lua_gettop(L);
        for (int i = 1; i <= nArgs; ++i)
        {
            if (!IsText(L, i))
                return IncorrectArgument;
            g_log.Printf("%s(%i) ", g_luaRun.strEffectName.c_str(), g_luaRun.iBlock);
            g_log.Printf("- %s \n", lua_tostring(L, i));
        }
    }
    catch (...)
    {
        return OutOfMemory;
    }
    return nullptr;
}

void RunModuleFile(lua_State* L, Storage::IStorage* pStorage, const std::string& strFile)
{
    Storage::IStorageFile* pFile = pStorage->Open(strFile);
    if (!pFile)
        return;
    std::string strCode(pFile->GetSize(), '\0');
    bool bRead = strCode.empty() || pFile->Read(&strCode[0], strCode.size());
    pStorage->Close(pFile);
    std::string strChunkName = "@" + strFile;
    // The module gets a budget of its own; the calling block's goes on afterwards.
    unsigned nBlockTicks = g_luaRun.nTicksLeft;
    ArmLuaBudget(L);
    int iTop = lua_gettop(L);
    // Text only: LuaJIT would run a chunk that starts with the escape byte as unchecked bytecode.
    if (!bRead || luaL_loadbufferx(L, strCode.data(), strCode.size(), strChunkName.c_str(), "t") != 0
        || lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
    {
        g_log.Printf("Error LoadLuaLibraries in file '%s' = %i \n", strFile.c_str(), 1);
        if (lua_gettop(L) > iTop && lua_isstring(L, -1))
            g_log.Printf("Error message: %s\n", lua_tostring(L, -1));
    }
    lua_settop(L, iTop);
    ArmLuaBudget(L);
    g_luaRun.nTicksLeft = nBlockTicks;
}

// Files of the storage matching the expanded name, each once however many members list it.
void RunModule(lua_State* L, const std::string& strExpanded)
{
    if (!g_luaRun.loadedModules.insert(ToLower(strExpanded)).second || !g_luaRun.pStorage)
        return;
    std::vector<std::string> files;
    g_luaRun.pStorage->Find(EscapeForPattern(strExpanded), &files);
    std::set<std::string> run;
    for (const std::string& strFile : files)
        if (run.insert(ToLower(strFile)).second)
            RunModuleFile(L, g_luaRun.pStorage, strFile);
}

const char* RunRequiredModules(lua_State* L)
{
    try
    {
        int nArgs = lua_gettop(L);
        for (int i = 1; i <= nArgs; ++i)
        {
            if (!IsText(L, i))
                return IncorrectArgument;
            std::string strName = lua_tostring(L, i);
            for (const std::string& strPattern : g_luaRun.modulePatterns)
            {
                std::string strExpanded;
                for (char c : strPattern)
                    if (c == '?')
                        strExpanded += strName;
                    else
                        strExpanded += c;
                RunModule(L, strExpanded);
            }
        }
    }
    catch (...)
    {
        return OutOfMemory;
    }
    return nullptr;
}

// Returns whether the name was found; a missing name is recorded for the caller.
bool LookUpVariable(const char* szName, size_t nLength, lua_Number& value)
{
    try
    {
        std::string strName(szName, nLength);
        if (g_luaRun.pVariables)
        {
            auto it = g_luaRun.pVariables->find(strName);
            if (it != g_luaRun.pVariables->end())
            {
                value = it->second ? lua_Number(*it->second) : 0;
                return true;
            }
        }
        g_luaRun.accessedVariables.insert(strName);
    }
    catch (...)
    {
    }
    value = 0;
    return false;
}

int Raise(lua_State* L, const char* szError)
{
    lua_pushstring(L, szError);
    return lua_error(L);
}
}

int LuaPrint(lua_State* L)
{
    const char* szError = AppendArguments(L);
    return szError ? Raise(L, szError) : 0;
}

int PrintToLog(lua_State* L)
{
    const char* szError = LogArguments(L);
    return szError ? Raise(L, szError) : 0;
}

int LoadLuaLibraries(lua_State* L)
{
    const char* szError = RunRequiredModules(L);
    return szError ? Raise(L, szError) : 0;
}

int LuaVariableIndex(lua_State* L)
{
    // Blocks may call the global themselves: with no argument there is no key to hand back, and
    // returning a value that was never pushed would hand Lua a slot below the frame.
    if (lua_gettop(L) < 1)
    {
        lua_pushnil(L);
        return 1;
    }
    if (!IsText(L, -1))
        return 1;
    size_t nLength = 0;
    const char* szName = lua_tolstring(L, -1, &nLength);
    lua_Number value = 0;
    LookUpVariable(szName, nLength, value);
    lua_pushnumber(L, value);
    return 1;
}

void SetLuaStorage(Storage::IStorage* pStorage)
{
    g_luaRun.pStorage = pStorage;
}

Storage::IStorage* GetLuaStorage()
{
    return g_luaRun.pStorage;
}

void AddLuaModulePattern(const std::string& strPattern)
{
    auto& patterns = g_luaRun.modulePatterns;
    if (std::find(patterns.begin(), patterns.end(), strPattern) == patterns.end())
        patterns.push_back(strPattern);
}

void SetLuaEffectName(const std::string& strName)
{
    g_luaRun.strEffectName = strName;
}
