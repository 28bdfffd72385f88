#include "Engine/LuaMetaText.h"

#include "Engine/EffectManager.h"
#include "Engine/Storage.h"

#include "TestHelpers.h"
#include "Utils/LiveAllocations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace
{
const char* const BlockError = "Error CLuaMetaText::Update in block:\n";

// The effect manager's Lua host, "require" reaching a folder the test fills.
class LuaHostTest : public ::testing::Test
{
protected:
    LuaHostTest() : m_folder("LuaHostTests")
    {
        m_disk.SetRoot(m_folder.GetPath());
        m_storage.AddStorage(&m_disk, false);
        m_text.SetHost(&m_host);
    }
    ~LuaHostTest() override
    {
        m_storage.RemoveStorage(&m_disk);
    }

    std::string Run(const std::string& strText, const LuaVariableMap* pVariables = nullptr)
    {
        m_text.SetText(strText.data(), strText.size());
        m_text.Parse();
        m_accessed = m_text.Update(pVariables);
        return m_text.GetResult();
    }

    CTempFolder m_folder;
    Storage::CDiskStorage m_disk;
    Storage::CMetaStorage m_storage;
    // The manager sets its host up: "require" over the storage, the variable table, the functions.
    EffectManager m_manager{&m_storage};
    CLuaHost& m_host = *m_manager.GetLuaHost();
    CLuaMetaText m_text;
    std::set<std::string> m_accessed;
};

struct SMetaTextCase
{
    const char* szName;
    const char* szText;
    const char* szResult;
    bool bHasBlocks;
};

TEST_F(LuaHostTest, BlocksPrintIntoTheText)
{
    const SMetaTextCase cases[] = {
        {"plain parts around a block", "a<lua>print('x')</lua>b", "axb", true},
        {"line feed becomes CR LF", "<lua>print('1\\n2\\n')</lua>", "1\r\n2\r\n", true},
        {"CR LF stays", "<lua>print('1\\r\\n2')</lua>", "1\r\n2", true},
        {"numbers and strings, no separator", "<lua>print(1, 'a', 2)</lua>", "1a2", true},
        {"adjacent blocks", "<lua>print('x')</lua><lua>print('y')</lua>", "xy", true},
        {"open marker alone", "a<lua>print('x')", "a<lua>print('x')", false},
        {"first close marker ends the block", "<lua>print('x')</lua>print('y')</lua>", "xprint('y')</lua>", true},
        {"globals reach later blocks", "<lua>g = 5</lua>-<lua>print(g)</lua>", "-5", true},
        {"output before an error stays", "<lua>print('x') error('stop') print('y')</lua>z", "xz", true},
        {"a block that does not compile", "a<lua>print(</lua>b", "ab", true},
        {"a wrong argument ends the block", "<lua>print('a', {}, 'b') print('c')</lua>", "a", true},
        {"empty text", "", "", false},
    };
    for (const SMetaTextCase& c : cases)
    {
        EXPECT_EQ(Run(c.szText), c.szResult) << c.szName;
        EXPECT_EQ(m_text.HasLuaBlocks(), c.bHasBlocks) << c.szName;
        EXPECT_TRUE(m_text.IsUpdated()) << c.szName;
    }
}

TEST_F(LuaHostTest, EveryRunStartsFromAFreshState)
{
    EXPECT_EQ(Run("<lua>print(tostring(g)) g = 1</lua>"), "nil");
    m_text.Update(nullptr);
    EXPECT_EQ(m_text.GetResult(), "nil");

    // Without blocks the state is left alone.
    lua_State* L = m_host.GetState();
    lua_pushnumber(L, 7);
    lua_setfield(L, LUA_GLOBALSINDEX, "kept");
    EXPECT_EQ(Run("no blocks<lua>"), "no blocks<lua>");
    lua_getfield(m_host.GetState(), LUA_GLOBALSINDEX, "kept");
    EXPECT_EQ(lua_tonumber(m_host.GetState(), -1), 7);
    lua_pop(m_host.GetState(), 1);
}

TEST_F(LuaHostTest, SettingTextOrMarkersClearsTheUpdatedFlag)
{
    Run("<lua>print('x')</lua>");
    m_text.SetText("y", 1);
    EXPECT_FALSE(m_text.IsUpdated());
    EXPECT_EQ(m_text.GetResult(), "x");
    m_text.Update(nullptr);
    m_text.ClearResult();
    EXPECT_FALSE(m_text.IsUpdated());
    EXPECT_EQ(m_text.GetResult(), "");

    m_text.SetMarkers("[[", "]]");
    EXPECT_EQ(Run("a[[print('b')]]c"), "abc");
}

TEST_F(LuaHostTest, AnEmptyMarkerIsRefused)
{
    CLogWatch log;
    m_text.SetMarkers("", "</lua>");
    m_text.SetMarkers("{", "");
    EXPECT_EQ(log.Count("an empty marker is refused"), 2);
    EXPECT_EQ(Run("a<lua>print('x')</lua>{b"), "ax{b");
}

TEST_F(LuaHostTest, VariablesReadThroughTheMap)
{
    const int32_t iEight = 8;
    const int32_t iMinusOne = -1;
    const LuaVariableMap withValue = {{"SpecularPow", &iEight}, {"Negative", &iMinusOne}};
    const LuaVariableMap withNull = {{"SpecularPow", nullptr}};
    const char* const szRead = "<lua>print(Variable.SpecularPow)</lua>";

    EXPECT_EQ(Run(szRead), "0");
    EXPECT_THAT(m_accessed, ElementsAre("SpecularPow"));
    EXPECT_EQ(Run(szRead, &withValue), "8");
    EXPECT_THAT(m_accessed, IsEmpty());
    EXPECT_EQ(Run(szRead, &withNull), "0");
    EXPECT_THAT(m_accessed, IsEmpty());
    EXPECT_EQ(Run("<lua>print(Variable.Negative, Variable[3], tostring(Variable[true]))</lua>", &withValue), "-10true");
    EXPECT_THAT(m_accessed, ElementsAre("3"));
}

TEST_F(LuaHostTest, PrintToLogNamesTheEffectAndBlock)
{
    SetLuaEffectName("WATER.XML");
    CLogWatch log;
    EXPECT_EQ(Run("<lua></lua><lua>PrintToLog('hello', 2) PrintToLog({}) print('never')</lua>"), "");
    EXPECT_THAT(log.GetNewText(), HasSubstr("WATER.XML(1) - hello \n"));
    EXPECT_THAT(log.GetNewText(), HasSubstr("WATER.XML(1) - 2 \n"));
    EXPECT_THAT(log.GetNewText(), HasSubstr("Error message: incorrect argument\n"));
    SetLuaEffectName("");
}

TEST_F(LuaHostTest, RequireRunsTheGeneratorScriptsOnce)
{
    m_folder.Write("BUMPVS.LUA", "bumpRuns = (bumpRuns or 0) + 1\nfunction BumpVS() return 'vs' .. bumpRuns end\n");
    m_folder.Write("PHOTOSHOPMATHFP.LUA", "function BlendMode(i) if i == 1 then return 'mul' end end\n");
    EXPECT_EQ(Run("<lua>require('BumpVS') require('BumpVS', 'BumpVS.lua') print(BumpVS())</lua>"
                  "<lua>require 'bumpvs' require 'PhotoshopMathFP.lua' print(BumpVS(), BlendMode(1))</lua>"),
              "vs1vs1mul");
    // Each Update runs its modules again, in its fresh state.
    m_text.Update(nullptr);
    EXPECT_EQ(m_text.GetResult(), "vs1vs1mul");
}

TEST_F(LuaHostTest, ModuleNamesMatchOnlyThemselves)
{
    m_folder.Write("BUMPVS.LUA", "print('bump')");
    m_folder.Write("XBUMPVS.LUA", "print('other')");
    CLogWatch log;
    EXPECT_EQ(Run("<lua>require('.*') require('BUMPVS.LU.') require('[B]UMPVS') require('') print('|')"
                  " require('bumpVS')</lua>"),
              "|bump");
    EXPECT_EQ(log.GetNewText(), "");
}

TEST_F(LuaHostTest, ANameTwoMembersListRunsOnce)
{
    CTempFolder second("LuaHostTests2");
    Storage::CDiskStorage secondDisk;
    secondDisk.SetRoot(second.GetPath());
    m_storage.AddStorage(&secondDisk, false);
    m_folder.Write("BUMPVS.LUA", "print('first')");
    second.Write("bumpvs.lua", "print('second')");
    EXPECT_EQ(Run("<lua>require('BumpVS')</lua>"), "first");
    m_storage.RemoveStorage(&secondDisk);
}

TEST_F(LuaHostTest, AFailingModuleIsLoggedAndTheBlockGoesOn)
{
    m_folder.Write("BROKEN.LUA", "print('half') error('broken')");
    m_folder.Write("SYNTAX.LUA", "function (");
    m_folder.Write("BYTES.LUA", "\x1bLJ\x02\x0aprint('bytecode')");
    m_folder.Write("TABLE.LUA", "error({})");
    CLogWatch log;
    EXPECT_EQ(Run("<lua>require('Broken', 'Syntax', 'Bytes', 'Table') print('!')</lua>"), "half!");
    for (const char* szFile : {"BROKEN.LUA", "SYNTAX.LUA", "BYTES.LUA", "TABLE.LUA"})
        EXPECT_EQ(log.Count(std::string("Error LoadLuaLibraries in file '") + szFile + "' = 1 \n"), 1) << szFile;
    EXPECT_EQ(log.Count(BlockError), 0);
}

TEST_F(LuaHostTest, BlocksAreTextOnly)
{
    CLogWatch log;
    EXPECT_EQ(Run("a<lua>\x1bLJ\x02print('x')</lua>b"), "ab");
    EXPECT_EQ(log.Count(BlockError), 1);
}

TEST_F(LuaHostTest, AnErrorValueThatIsNoStringIsLoggedAsAFixedText)
{
    CLogWatch log;
    Run("<lua>error({})</lua><lua>error()</lua><lua>require(print)</lua>");
    EXPECT_EQ(log.Count("Error message: (the error value is not a string)\n"), 2);
    EXPECT_EQ(log.Count("Error message: incorrect argument\n"), 1);
}

TEST_F(LuaHostTest, ForbiddenCallsEndTheBlockAndDoNothing)
{
    std::string strVictim = m_folder.Write("victim.txt", "keep");
    std::string strPath = strVictim;
    for (char& c : strPath)
        if (c == '\\')
            c = '/';
    const std::string calls[] = {
        "dofile('" + strPath + "')", "loadfile('" + strPath + "')", "load(function() return nil end)",
        "loadstring('print(1)')", "os.execute('echo')", "os.remove('" + strPath + "')",
        "os.rename('" + strPath + "', 'x')", "os.exit(1)", "os.getenv('PATH')", "os.tmpname()",
        "io.open('" + strPath + "', 'w')", "package.loadlib('kernel32.dll', 'ExitProcess')",
        "debug.sethook()", "jit.off()", "bit.band(1, 1)", "module('x')",
    };
    for (const std::string& strCall : calls)
    {
        CLogWatch log;
        EXPECT_EQ(Run("<lua>print('before') " + strCall + " print('after')</lua>"), "before") << strCall;
        EXPECT_EQ(log.Count(BlockError), 1) << strCall;
    }
    EXPECT_EQ(GetFileAttributesA(strVictim.c_str()) != INVALID_FILE_ATTRIBUTES, true);

    // A loose script gets the same treatment: its own error, the calling block goes on.
    m_folder.Write("LOOSE.LUA", "print('in') os.remove('" + strPath + "') print('never')");
    CLogWatch log;
    EXPECT_EQ(Run("<lua>require('Loose') print('out')</lua>"), "inout");
    EXPECT_EQ(log.Count("Error LoadLuaLibraries in file 'LOOSE.LUA' = 1 \n"), 1);
    EXPECT_EQ(GetFileAttributesA(strVictim.c_str()) != INVALID_FILE_ATTRIBUTES, true);
}

TEST_F(LuaHostTest, SetLocaleChangesOnlyTheCollation)
{
    EXPECT_EQ(Run("<lua>print(tostring(os.setlocale('C', 'numeric')), tostring(os.setlocale('C')),"
                  " tostring(os.setlocale('C', 'all')), os.setlocale('C', 'collate'))</lua>"),
              "nilnilnilC");
    // What the bump script asks for: an unknown locale gives nil and no error.
    CLogWatch log;
    Run("<lua>print(type(os.setlocale('windows-1251', 'collate')))</lua>");
    EXPECT_EQ(log.Count(BlockError), 0);
    EXPECT_THAT(m_text.GetResult(), ::testing::AnyOf("nil", "string"));
}

TEST_F(LuaHostTest, RunawayCodeEndsWithAnError)
{
    m_folder.Write("SPIN.LUA", "while true do end");
    CLogWatch log;
    EXPECT_EQ(Run("<lua>while true do end</lua>"
                  "<lua>print('a') while true do pcall(function() while true do end end) end</lua>"
                  "<lua>require('Spin') print('b')</lua>"
                  "<lua>local function f() return f() end print('c') f()</lua>"
                  "<lua>print('d') coroutine.wrap(function() while true do end end)()</lua>"
                  "<lua>print('e') local t = {} for i = 1, 100 do t[i] = string.rep('x', 2^30) end</lua>"),
              "abcde");
    EXPECT_EQ(log.Count(BlockError), 5);
    EXPECT_EQ(log.Count("Error LoadLuaLibraries in file 'SPIN.LUA' = 1 \n"), 1);
    EXPECT_GE(log.Count("instruction budget exhausted"), 3);
}

TEST_F(LuaHostTest, ALongBlockParses)
{
    std::string strLong(20000, 'x');
    EXPECT_EQ(Run("a<lua>local s = '" + strLong + "' print(#s)</lua>b"), "a20000b");
    EXPECT_EQ(Run("<lua>print('" + strLong + "')</lua>"), strLong);
}

TEST_F(LuaHostTest, FailingCallsLeaveNoLiveAllocations)
{
    m_folder.Write("BROKEN.LUA", "error('broken')");
    const std::string strText = "<lua>print('" + std::string(300, 'p') + "', {})</lua>"
                                "<lua>require('" + std::string(300, 'r') + "', {})</lua>"
                                "<lua>require('Broken') PrintToLog('" + std::string(300, 'l') + "', {})</lua>"
                                "<lua>print(Variable." + std::string(300, 'v') + ") print(nil)</lua>";
    Run(strText);
    std::ptrdiff_t nBefore = GetLiveAllocations();
    for (int i = 0; i < 20; ++i)
        m_text.Update(nullptr);
    EXPECT_EQ(GetLiveAllocations(), nBefore);
}

// Finalizers run with the hooks off, so a finalizer that spins would hang the program past the
// budget: blocks get no way to make one.
TEST_F(LuaHostTest, BlocksCannotMakeFinalizers)
{
    CLogWatch log;
    EXPECT_EQ(Run("<lua>print('a') local p = newproxy(true)"
                  " getmetatable(p).__gc = function() while true do end end"
                  " p = nil collectgarbage() print('b')</lua>"),
              "a");
    EXPECT_EQ(log.Count(BlockError), 1);
}

// The index function is a global a block may call itself, with no key at all.
TEST_F(LuaHostTest, TheIndexFunctionCalledWithoutAKeyGivesNil)
{
    EXPECT_EQ(Run("<lua>print(type(__variable_index()), __variable_index(Variable, 'X'))</lua>"), "nil0");
    EXPECT_THAT(m_accessed, ElementsAre("X"));
}
}
