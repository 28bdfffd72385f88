// The C functions that meta-text blocks call.
//
// lua_error leaves a C function by longjmp: C++ destructors of its frame never run, and a C++
// exception must never unwind through Lua's frames. So each function does its C++ work in a
// helper that catches everything and returns, its objects gone, what to raise; only then does
// the function itself raise. Numbers among the arguments become strings in the function's own
// frame first: the conversion allocates, and an allocation can fail with a Lua error.
#include "Engine/LuaMetaText.h"

#include "Graphics/Effects/LuaRunState.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
const char* const IncorrectArgument = "incorrect argument";
const char* const OutOfMemory = "not enough memory";
const char* const OutputLimit = "the output of the run exceeds 4 MB";
const char* const LogLimit = "the log output of the run exceeds 64 KB";
const char* const TooManyNames = "too many unknown variable names in the run";
const char* const TooManyModules = "too many module names in the run";
// No file name is longer: a longer module name matches nothing, and its pattern is not built.
const size_t MaxModuleNameLength = 260;
// Of a script's error message, what the log gets.
const size_t MaxLoggedMessage = 2000;
// Generator scripts are a few kilobytes; a bigger file is no script of ours.
const size_t MaxModuleFileSize = 4 << 20;

bool IsText(lua_State* L, int iIndex)
{
    int iType = lua_type(L, iIndex);
    return iType == LUA_TSTRING || iType == LUA_TNUMBER;
}

void ConvertNumbers(lua_State* L)
{
    int nArgs = lua_gettop(L);
    for (int i = 1; i <= nArgs; ++i)
        if (lua_type(L, i) == LUA_TNUMBER)
            lua_tolstring(L, i, nullptr);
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
            if (nLength > MaxLuaOutputBytes - g_luaRun.nPrintedBytes)
                return OutputLimit;
            g_luaRun.strOutput.append(szText, nLength);
            g_luaRun.nPrintedBytes += nLength;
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
            size_t nLength = 0;
            const char* szText = lua_tolstring(L, i, &nLength);
            nLength += g_luaRun.strEffectName.size() + 16;
            if (nLength > MaxLuaLogBytes - g_luaRun.nLoggedBytes)
                return LogLimit;
            g_luaRun.nLoggedBytes += nLength;
            g_log.Printf("%s(%i) ", g_luaRun.strEffectName.c_str(), g_luaRun.iBlock);
            g_log.Printf("- %s \n", szText);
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
    if (pFile->GetSize() > MaxModuleFileSize)
    {
        pStorage->Close(pFile);
        g_log.Printf("Error LoadLuaLibraries in file '%s' = %i \n", strFile.c_str(), 1);
        g_log.Printf("Error message: the file is larger than 4 MB\n");
        return;
    }
    std::string strCode(pFile->GetSize(), '\0');
    bool bRead = strCode.empty() || pFile->Read(&strCode[0], strCode.size());
    pStorage->Close(pFile);
    std::string strChunkName = "@" + strFile;
    // The module gets budgets of its own; the calling block's go on afterwards.
    SLuaBudget callerBudget = BeginLuaModule(L);
    int iTop = lua_gettop(L);
    // Text only: LuaJIT would run a chunk that starts with the escape byte as unchecked bytecode.
    if (!bRead || luaL_loadbufferx(L, strCode.data(), strCode.size(), strChunkName.c_str(), "t") != 0
        || lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
    {
        g_log.Printf("Error LoadLuaLibraries in file '%s' = %i \n", strFile.c_str(), 1);
        std::string strMessage;
        if (lua_gettop(L) > iTop && GetLuaErrorText(L, strMessage))
            g_log.Printf("Error message: %s\n", strMessage.c_str());
    }
    lua_settop(L, iTop);
    RestoreLuaBudget(L, callerBudget);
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
            size_t nLength = 0;
            const char* szName = lua_tolstring(L, i, &nLength);
            if (nLength > MaxModuleNameLength)
                continue;
            std::string strName(szName, nLength);
            for (const std::string& strPattern : g_luaRun.modulePatterns)
            {
                std::string strExpanded;
                for (char c : strPattern)
                    if (c == '?')
                        strExpanded += strName;
                    else
                        strExpanded += c;
                if (g_luaRun.loadedModules.size() >= MaxLuaModuleNames
                    && g_luaRun.loadedModules.count(ToLower(strExpanded)) == 0)
                    return TooManyModules;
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

// The value of the name, 0 when it is missing; a missing name is recorded for the caller.
const char* LookUpVariable(const char* szName, size_t nLength, lua_Number& value)
{
    value = 0;
    try
    {
        std::string strName(szName, nLength);
        if (g_luaRun.pVariables)
        {
            auto it = g_luaRun.pVariables->find(strName);
            if (it != g_luaRun.pVariables->end())
            {
                value = it->second ? lua_Number(*it->second) : 0;
                return nullptr;
            }
        }
        if (g_luaRun.accessedVariables.count(strName) != 0)
            return nullptr;
        if (nLength > MaxLuaAccessedBytes - g_luaRun.nAccessedBytes)
            return TooManyNames;
        g_luaRun.accessedVariables.insert(strName);
        g_luaRun.nAccessedBytes += nLength;
    }
    catch (...)
    {
        return OutOfMemory;
    }
    return nullptr;
}

int Raise(lua_State* L, const char* szError)
{
    lua_pushstring(L, szError);
    return lua_error(L);
}
}

int LuaPrint(lua_State* L)
{
    ConvertNumbers(L);
    const char* szError = AppendArguments(L);
    return szError ? Raise(L, szError) : 0;
}

int PrintToLog(lua_State* L)
{
    ConvertNumbers(L);
    const char* szError = LogArguments(L);
    return szError ? Raise(L, szError) : 0;
}

int LoadLuaLibraries(lua_State* L)
{
    // Modules that require modules nest C calls.
    CheckLuaCStack(L);
    ConvertNumbers(L);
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
    if (const char* szError = LookUpVariable(szName, nLength, value))
        return Raise(L, szError);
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

bool GetLuaErrorText(lua_State* L, std::string& strText)
{
    if (lua_type(L, -1) == LUA_TNUMBER)
    {
        // As Lua prints numbers, without converting the value on the stack (that allocates).
        lua_Number number = lua_tonumber(L, -1);
        char szNumber[32];
        if (number != number)
            std::strcpy(szNumber, "nan");
        else if (number == HUGE_VAL || number == -HUGE_VAL)
            std::strcpy(szNumber, number > 0 ? "inf" : "-inf");
        else
            std::snprintf(szNumber, sizeof(szNumber), LUA_NUMBER_FMT, number);
        strText = szNumber;
        return true;
    }
    if (lua_type(L, -1) != LUA_TSTRING)
        return false;
    size_t nLength = 0;
    const char* szText = lua_tolstring(L, -1, &nLength);
    strText.assign(szText, std::min(nLength, MaxLoggedMessage));
    if (nLength > MaxLoggedMessage)
        strText += "...";
    return true;
}
