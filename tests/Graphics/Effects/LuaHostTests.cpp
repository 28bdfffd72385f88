/*
 * Runs Lua blocks embedded in a text through the host that an effect manager sets up, and pins
 * down what they may print, read, load and call, and how they end when they fail or never finish.
 * A test writes scripts into a temporary folder, hands a text to Run, and compares the result, the
 * set of reported variable names and the log. A failed block shows in the result just as missing
 * output, so the log is what tells a clean end from an error. Pattern functions are checked
 * differently: the same expressions run in a plain LuaJIT state and both answers must match.
 */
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
// Counting this text gives the number of blocks that ended with an error. A failing module logs
// "Error LoadLuaLibraries" instead, so a count of 0 proves that the calling block survived.
const char* const BlockError = "Error CLuaMetaText::Update in block:\n";

// The effect manager's Lua host, "require" reaching a folder the test fills.
class LuaHostTest : public ::testing::Test
{
protected:
    // The disk joins the storage after the manager was built on it, which works because the
    // manager holds a pointer to the storage and looks files up later.
    LuaHostTest() : m_folder("LuaHostTests")
    {
        m_disk.SetRoot(m_folder.GetPath());
        m_storage.AddStorage(&m_disk, false);
        m_text.SetHost(&m_host);
    }
    // Detaches the disk while it and the storage are both alive; the members are destroyed after
    // this body.
    ~LuaHostTest() override
    {
        m_storage.RemoveStorage(&m_disk);
    }

    // Takes a text through the whole sequence: SetText, Parse, then Update, which runs the blocks.
    // The names that Update returns replace those of the previous call, so m_accessed speaks for
    // the latest Run alone. Calling m_text.Update directly repeats the blocks without parsing
    // again and leaves m_accessed as it was.
    std::string Run(const std::string& strText, const LuaVariableMap* pVariables = nullptr)
    {
        m_text.SetText(strText.data(), strText.size());
        m_text.Parse();
        m_accessed = m_text.Update(pVariables);
        return m_text.GetResult();
    }

    // The order of these members matters: the manager needs the address of the storage, and the
    // host reference needs the manager. Destruction runs backwards, so the text goes before the
    // manager whose host it uses.
    CTempFolder m_folder;
    Storage::CDiskStorage m_disk;
    Storage::CMetaStorage m_storage;
    // The manager sets its host up: "require" over the storage, the variable table, the functions.
    EffectManager m_manager{&m_storage};
    CLuaHost& m_host = *m_manager.GetLuaHost();
    CLuaMetaText m_text;
    // Names the blocks read that the variable map did not contain, as the latest Run reported
    // them.
    std::set<std::string> m_accessed;
};

struct SMetaTextCase
{
    const char* szName;
    const char* szText;
    const char* szResult;
    // Whether Parse should find a complete block; an open marker with no close marker does not
    // count as one.
    bool bHasBlocks;
};

TEST_F(LuaHostTest, BlocksPrintIntoTheText)
{
    // The doubled backslashes leave an escape for Lua to read, so print receives a real line feed
    // and the host adds the CR. In the case with three markers the block ends at the first close
    // marker, and "print('y')</lua>" remains plain text. A table argument stops print after 'a'
    // has already gone out, which is why that output stays.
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
    // The cases share one text object, so they also show that nothing of an earlier text or result
    // leaks into the next.
    for (const SMetaTextCase& c : cases)
    {
        EXPECT_EQ(Run(c.szText), c.szResult) << c.szName;
        EXPECT_EQ(m_text.HasLuaBlocks(), c.bHasBlocks) << c.szName;
        EXPECT_TRUE(m_text.IsUpdated()) << c.szName;
    }
}

TEST_F(LuaHostTest, EveryRunStartsFromAFreshState)
{
    // The block prints g before setting it. If the state outlived an Update, the second one would
    // print 1 instead of nil.
    EXPECT_EQ(Run("<lua>print(tostring(g)) g = 1</lua>"), "nil");
    m_text.Update(nullptr);
    EXPECT_EQ(m_text.GetResult(), "nil");

    // Without blocks the state is left alone.
    lua_State* L = m_host.GetState();
    // Plants a global from outside, then runs a text whose open marker is never closed. Finding 7
    // afterwards proves that an Update without blocks does not reset the state. The state is asked
    // for again instead of reusing L, since a reset could have replaced it.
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
    // New text marks the result as stale but does not drop it: "x" can still be read until the
    // next Update or ClearResult.
    m_text.SetText("y", 1);
    EXPECT_FALSE(m_text.IsUpdated());
    EXPECT_EQ(m_text.GetResult(), "x");
    m_text.Update(nullptr);
    m_text.ClearResult();
    EXPECT_FALSE(m_text.IsUpdated());
    EXPECT_EQ(m_text.GetResult(), "");

    // Run parses after this call, so the new pair applies to the text; a text parsed earlier would
    // have been split at the old markers.
    m_text.SetMarkers("[[", "]]");
    EXPECT_EQ(Run("a[[print('b')]]c"), "abc");
}

TEST_F(LuaHostTest, AnEmptyMarkerIsRefused)
{
    CLogWatch log;
    // A refused call changes neither marker. The second call offers a usable "{" with an empty
    // close marker, and the final Run shows "{b" as plain text while the default pair still works.
    m_text.SetMarkers("", "</lua>");
    m_text.SetMarkers("{", "");
    EXPECT_EQ(log.Count("an empty marker is refused"), 2);
    EXPECT_EQ(Run("a<lua>print('x')</lua>{b"), "ax{b");
}

TEST_F(LuaHostTest, VariablesReadThroughTheMap)
{
    const int32_t iEight = 8;
    const int32_t iMinusOne = -1;
    // The map holds pointers to the values, so the integers must outlive each Run that uses it.
    const LuaVariableMap withValue = {{"SpecularPow", &iEight}, {"Negative", &iMinusOne}};
    const LuaVariableMap withNull = {{"SpecularPow", nullptr}};
    const char* const szRead = "<lua>print(Variable.SpecularPow)</lua>";

    // A name missing from the map reads as 0 and is reported. A name that is present with a null
    // pointer also reads as 0 but is not reported, because the map knows it.
    EXPECT_EQ(Run(szRead), "0");
    EXPECT_THAT(m_accessed, ElementsAre("SpecularPow"));
    EXPECT_EQ(Run(szRead, &withValue), "8");
    EXPECT_THAT(m_accessed, IsEmpty());
    EXPECT_EQ(Run(szRead, &withNull), "0");
    EXPECT_THAT(m_accessed, IsEmpty());
    // The result reads as -1, 0 and true. The number key 3 is looked up as the name "3", is not
    // found and gets reported; the boolean key gives true and is not reported.
    EXPECT_EQ(Run("<lua>print(Variable.Negative, Variable[3], tostring(Variable[true]))</lua>", &withValue), "-10true");
    EXPECT_THAT(m_accessed, ElementsAre("3"));
}

TEST_F(LuaHostTest, PrintToLogNamesTheEffectAndBlock)
{
    // The effect name is set by a free function and not on the host, so it would outlast this
    // test; the last line clears it again.
    SetLuaEffectName("WATER.XML");
    CLogWatch log;
    // Blocks are numbered from 0 and the empty one counts, so the second block logs as (1). Each
    // argument gets a line of its own. The table argument raises an error, and the empty result
    // proves that the final print was not reached.
    EXPECT_EQ(Run("<lua></lua><lua>PrintToLog('hello', 2) PrintToLog({}) print('never')</lua>"), "");
    EXPECT_THAT(log.GetNewText(), HasSubstr("WATER.XML(1) - hello \n"));
    EXPECT_THAT(log.GetNewText(), HasSubstr("WATER.XML(1) - 2 \n"));
    EXPECT_THAT(log.GetNewText(), HasSubstr("Error message: incorrect argument\n"));
    SetLuaEffectName("");
}

TEST_F(LuaHostTest, RequireRunsTheGeneratorScriptsOnce)
{
    // The counter in the script shows how often it ran. Four spellings that differ in case and
    // extension, spread over two blocks, must all lead to one run, so both blocks print vs1.
    m_folder.Write("BUMPVS.LUA", "bumpRuns = (bumpRuns or 0) + 1\nfunction BumpVS() return 'vs' .. bumpRuns end\n");
    m_folder.Write("PHOTOSHOPMATHFP.LUA", "function BlendMode(i) if i == 1 then return 'mul' end end\n");
    EXPECT_EQ(Run("<lua>require('BumpVS') require('BumpVS', 'BumpVS.lua') print(BumpVS())</lua>"
                  "<lua>require 'bumpvs' require 'PhotoshopMathFP.lua' print(BumpVS(), BlendMode(1))</lua>"),
              "vs1vs1mul");
    // Each Update runs its modules again, in its fresh state.
    m_text.Update(nullptr);
    // Still vs1 and not vs2, because the counter started again in a new state. The module must
    // really have run again, or BumpVS would be nil.
    EXPECT_EQ(m_text.GetResult(), "vs1vs1mul");
}

TEST_F(LuaHostTest, ModuleNamesMatchOnlyThemselves)
{
    m_folder.Write("BUMPVS.LUA", "print('bump')");
    m_folder.Write("XBUMPVS.LUA", "print('other')");
    CLogWatch log;
    // Characters that are special in patterns are taken literally, so the first four calls find
    // nothing and log nothing: the output before the bar is empty. The last call loads one file,
    // not the longer name that ends the same way.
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
    // Both folders offer the same name in different case. The storage added first wins, and the
    // second file must not run as a further match.
    m_folder.Write("BUMPVS.LUA", "print('first')");
    second.Write("bumpvs.lua", "print('second')");
    EXPECT_EQ(Run("<lua>require('BumpVS')</lua>"), "first");
    // The second disk is a local that dies before m_storage, so it has to be detached here.
    m_storage.RemoveStorage(&secondDisk);
}

TEST_F(LuaHostTest, AFailingModuleIsLoggedAndTheBlockGoesOn)
{
    m_folder.Write("BROKEN.LUA", "print('half') error('broken')");
    m_folder.Write("SYNTAX.LUA", "function (");
    // The leading escape byte marks precompiled LuaJIT code, which must be refused even though
    // readable text follows it.
    m_folder.Write("BYTES.LUA", "\x1bLJ\x02\x0aprint('bytecode')");
    m_folder.Write("TABLE.LUA", "error({})");
    CLogWatch log;
    // One require call lists four modules that fail in different ways: at run time after some
    // output, at compile time, as bytecode, and with an error value that is no string. None stops
    // the next one, and what the first printed before failing is kept.
    EXPECT_EQ(Run("<lua>require('Broken', 'Syntax', 'Bytes', 'Table') print('!')</lua>"), "half!");
    for (const char* szFile : {"BROKEN.LUA", "SYNTAX.LUA", "BYTES.LUA", "TABLE.LUA"})
        EXPECT_EQ(log.Count(std::string("Error LoadLuaLibraries in file '") + szFile + "' = 1 \n"), 1) << szFile;
    EXPECT_EQ(log.Count(BlockError), 0);
}

TEST_F(LuaHostTest, BlocksAreTextOnly)
{
    CLogWatch log;
    // The block begins with the mark of precompiled code, so it must fail to load; "ab" shows that
    // its print did not run and that the text around it is intact.
    EXPECT_EQ(Run("a<lua>\x1bLJ\x02print('x')</lua>b"), "ab");
    EXPECT_EQ(log.Count(BlockError), 1);
}

TEST_F(LuaHostTest, AnErrorValueThatIsNoStringIsLoggedAsAFixedText)
{
    CLogWatch log;
    // A table and a missing value cannot be shown as text, so those two blocks log the fixed
    // wording. The number 12 converts to a string; level 0 keeps Lua from putting a position in
    // front of it, so the message is exactly 12.
    Run("<lua>error({})</lua><lua>error()</lua><lua>require(print)</lua><lua>error(12, 0)</lua>");
    EXPECT_EQ(log.Count("Error message: (the error value is not a string)\n"), 2);
    EXPECT_EQ(log.Count("Error message: 12\n"), 1);
    EXPECT_EQ(log.Count("Error message: incorrect argument\n"), 1);
}

TEST_F(LuaHostTest, ForbiddenCallsEndTheBlockAndDoNothing)
{
    std::string strVictim = m_folder.Write("victim.txt", "keep");
    std::string strPath = strVictim;
    // In a quoted Lua string a backslash starts an escape, so the path goes into the scripts with
    // forward slashes, which Windows accepts too.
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
        // Seeing "before" without "after" means the call itself raised an error. A call that
        // quietly returned nil would let "after" through.
        EXPECT_EQ(Run("<lua>print('before') " + strCall + " print('after')</lua>"), "before") << strCall;
        EXPECT_EQ(log.Count(BlockError), 1) << strCall;
    }
    // The file still exists under its old name, so neither os.remove nor os.rename took effect.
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
    // With no category os.setlocale means all of them, so the second call is refused like the
    // first and third. Only the collate category gets through and returns the locale name.
    EXPECT_EQ(Run("<lua>print(tostring(os.setlocale('C', 'numeric')), tostring(os.setlocale('C')),"
                  " tostring(os.setlocale('C', 'all')), os.setlocale('C', 'collate'))</lua>"),
              "nilnilnilC");
    // What the bump script asks for: an unknown locale gives nil and no error.
    CLogWatch log;
    // Whether this locale exists depends on the machine, so both nil and a string are accepted;
    // what must not happen is an error.
    Run("<lua>print(type(os.setlocale('windows-1251', 'collate')))</lua>");
    EXPECT_EQ(log.Count(BlockError), 0);
    EXPECT_THAT(m_text.GetResult(), ::testing::AnyOf("nil", "string"));
}

TEST_F(LuaHostTest, RunawayCodeEndsWithAnError)
{
    m_folder.Write("SPIN.LUA", "while true do end");
    CLogWatch log;
    // Six ways to run on: a bare loop, a loop whose pcall catches the error, a spinning module,
    // endless tail calls that never grow the stack, a loop inside a coroutine, and strings of 1 GB
    // each. The pcall case needs the budget to strike again after it was caught. The module fails
    // alone, so "b" still prints and five block errors remain, not six.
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
    // Block source and block output are both taken past 20000 characters, so a fixed buffer on
    // either path would show as a cut or failed result.
    EXPECT_EQ(Run("a<lua>local s = '" + strLong + "' print(#s)</lua>b"), "a20000b");
    EXPECT_EQ(Run("<lua>print('" + strLong + "')</lua>"), strLong);
}

TEST_F(LuaHostTest, FailingCallsLeaveNoLiveAllocations)
{
    m_folder.Write("BROKEN.LUA", "error('broken')");
    // Strings of 300 characters are too long for the small buffer inside std::string, so a copy of
    // one has to use the heap. The error is raised after such a string was handled; if it skipped
    // a destructor, the copy would stay allocated.
    const std::string strText = "<lua>print('" + std::string(300, 'p') + "', {})</lua>"
                                "<lua>require('" + std::string(300, 'r') + "', {})</lua>"
                                "<lua>require('Broken') PrintToLog('" + std::string(300, 'l') + "', {})</lua>"
                                "<lua>print(Variable." + std::string(300, 'v') + ") print(nil)</lua>";
    // The first run happens before the count is taken, so that memory allocated once and kept does
    // not look like a leak. The 20 further Updates must then add nothing.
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
    // In Lua 5.1 newproxy(true) gives script code a userdata whose metatable accepts __gc.
    // Printing "a" but not "b" shows that the block stops before such a finalizer could run.
    EXPECT_EQ(Run("<lua>print('a') local p = newproxy(true)"
                  " getmetatable(p).__gc = function() while true do end end"
                  " p = nil collectgarbage() print('b')</lua>"),
              "a");
    EXPECT_EQ(log.Count(BlockError), 1);
}

// The index function is a global a block may call itself, with no key at all.
TEST_F(LuaHostTest, TheIndexFunctionCalledWithoutAKeyGivesNil)
{
    // In Lua, type raises an error when it gets no argument at all, so the call without a key must
    // return a real nil and not simply nothing. The second call behaves like Variable.X: it gives
    // 0 and reports the name.
    EXPECT_EQ(Run("<lua>print(type(__variable_index()), __variable_index(Variable, 'X'))</lua>"), "nil0");
    EXPECT_THAT(m_accessed, ElementsAre("X"));
}

struct SHostileCase
{
    const char* szName;
    const char* szCode;
    // Part of the expected log message. It is the short form "budget exhausted" where more than
    // one budget may strike first.
    const char* szMessage;
};

// A folder in front of the resources may hold any effect document: whatever its blocks do, each
// ends with a logged error and the host goes on.
TEST_F(LuaHostTest, HostileBlocksEndWithALoggedError)
{
    // The sizes are chosen to hit one limit each. Thirty 'a*' over thirty letters with no 'c' to
    // find makes the matcher try every way to split the run. Upper-casing 1 MB costs few Lua
    // instructions but much time, so the clock has to stop it. A single print of 2^24 bytes is
    // already above 4 MB, and lines of 1000 characters fill 64 KB after about 65 calls.
    const SHostileCase cases[] = {
        {"coroutines nested without end", "local function f(n) return coroutine.wrap(f)(n + 1) end f(0)",
         "C stack overflow"},
        {"a pattern that backtracks for hours",
         "string.find(string.rep('a', 30) .. 'b', string.rep('a*', 30) .. 'c')", "pattern step budget exhausted"},
        {"a pcall loop around that pattern",
         "while true do pcall(string.match, string.rep('a', 30), string.rep('a*', 30) .. 'c') end",
         "budget exhausted"},
        {"library work the instruction count misses",
         "local s = string.rep('x', 2^20) for i = 1, 1e9 do s:upper() end", "time budget exhausted"},
        {"print without end", "local s = string.rep('x', 2^24) for i = 1, 807 do print(s) end",
         "the output of the run exceeds 4 MB"},
        {"replacement functions nested without end", "local function f() return (string.gsub('a', 'a', f)) end f()",
         "C stack overflow"},
        {"format nested through __tostring",
         "local t = setmetatable({}, {__tostring = function(x) return string.format('%s', x) end}) tostring(t)",
         "C stack overflow"},
        {"PrintToLog without end", "local s = string.rep('x', 1000) for i = 1, 1e9 do PrintToLog(s) end",
         "the log output of the run exceeds 64 KB"},
        {"unknown variable names without end", "for i = 1, 1e9 do local v = Variable[string.rep('x', 1000) .. i] end",
         "too many unknown variable names in the run"},
        {"module names without end", "for i = 1, 1e9 do require('m' .. i) end", "too many module names in the run"},
    };
    for (const SHostileCase& c : cases)
    {
        CLogWatch log;
        // The code sits between two prints. The result must be exactly "a", so output that broke
        // the limit is not added in part either.
        EXPECT_EQ(Run(std::string("<lua>print('a') ") + c.szCode + " print('b')</lua>"), "a") << c.szName;
        EXPECT_EQ(log.Count(BlockError), 1) << c.szName;
        EXPECT_THAT(log.GetNewText(), HasSubstr("Error message: ")) << c.szName;
        EXPECT_THAT(log.GetNewText(), HasSubstr(c.szMessage)) << c.szName;
        // A harmless block afterwards proves that the host recovered. Here find is not the last
        // argument, so just its first value, 2, is printed, followed by the length 1000.
        EXPECT_EQ(Run("<lua>print(string.find('abc', 'b'), #string.rep('y', 1000))</lua>"), "21000") << c.szName;
    }
}

// An allocation past the limit is a Lua error like any other; the state never holds more.
TEST_F(LuaHostTest, AStateStaysWithinItsMemoryLimit)
{
    CLogWatch log;
    // Appending i makes each string different, so Lua cannot share them and every step needs about
    // another megabyte.
    EXPECT_EQ(Run("<lua>print('a') local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 2^20) .. i end</lua>"), "a");
    EXPECT_EQ(log.Count("Error message: not enough memory\n"), 1);
    // LUA_GCCOUNT reports kilobytes, hence the factor. Both the collector's figure and the host's
    // own count must respect the limit.
    EXPECT_LE(size_t(lua_gc(m_host.GetState(), LUA_GCCOUNT, 0)) * 1024, CLuaHost::DefaultMemoryLimit);
    EXPECT_LE(m_host.GetMemoryUsed(), CLuaHost::DefaultMemoryLimit);

    // A limit too small for the libraries leaves no state; nothing runs and nothing breaks.
    m_host.SetMemoryLimit(4096);
    // With no state to run in, the block contributes nothing and the plain parts still come
    // through. Once the limit is restored, the next Run works again without further help.
    EXPECT_EQ(Run("a<lua>print('x')</lua>b"), "ab");
    EXPECT_EQ(log.Count("CLuaHost: the Lua "), 1);
    m_host.SetMemoryLimit(CLuaHost::DefaultMemoryLimit);
    EXPECT_EQ(Run("a<lua>print('x')</lua>b"), "axb");
}

// Every block has its own time, but a text of many slow blocks must not take them all.
TEST_F(LuaHostTest, AnUpdateOfManySlowBlocksEndsAtTheRunsLimit)
{
    // The budget is in milliseconds and applies to one block, so 30 blocks could take 600 ms
    // between them; the limit of the whole run must end that sooner.
    m_host.SetTimeBudget(20);
    std::string strText;
    for (int i = 0; i < 30; ++i)
        strText += "<lua>while true do end</lua>";
    CLogWatch log;
    Run(strText);
    // Blocks reached after the run's time is used up still log an error each instead of being
    // skipped silently. The two messages together must make 30, so no block here ends for another
    // reason.
    EXPECT_EQ(log.Count(BlockError), 30);
    EXPECT_GE(log.Count("Error message: time limit of the run exhausted\n"), 1);
    EXPECT_EQ(log.Count("Error message: time limit of the run exhausted\n")
                  + log.Count("Error message: time budget exhausted\n"),
              30);
    m_host.SetTimeBudget(CLuaHost::DefaultTimeBudgetMs);
}

// A module is stopped by its own budgets; its caller goes on with what it had left.
TEST_F(LuaHostTest, AModuleThatHitsALimitEndsAloneAndTheBlockGoesOn)
{
    m_folder.Write("DEEP.LUA", "local function f(n) return coroutine.wrap(f)(n + 1) end f(0)");
    m_folder.Write("GREEDY.LUA", "string.find(string.rep('a', 30) .. 'b', string.rep('a*', 30) .. 'c')");
    // 5 << 20 is 5242880 bytes, more than the 4 MB allowed. The print stands at the very front, so
    // its missing output shows that the file is refused before any of it runs.
    m_folder.Write("HUGE.LUA", "print('never') --" + std::string(5 << 20, 'x'));
    CLogWatch log;
    // The caller uses a pattern function after a module used up its pattern steps. As the last
    // argument, find passes on both of its values, 3 and 3, which print as "33".
    EXPECT_EQ(Run("<lua>require('Deep', 'Greedy', 'Huge') print(string.find('abc', 'c'))</lua>"), "33");
    for (const char* szFile : {"DEEP.LUA", "GREEDY.LUA", "HUGE.LUA"})
        EXPECT_EQ(log.Count(std::string("Error LoadLuaLibraries in file '") + szFile + "' = 1 \n"), 1) << szFile;
    EXPECT_THAT(log.GetNewText(), HasSubstr("C stack overflow\n"));
    EXPECT_THAT(log.GetNewText(), HasSubstr("pattern step budget exhausted\n"));
    EXPECT_EQ(log.Count("Error message: the file is larger than 4 MB\n"), 1);
    EXPECT_EQ(log.Count(BlockError), 0);
}

// LuaJIT's own string library in a bare state: what the host's pattern functions must agree with.
class CReferenceState
{
public:
    CReferenceState() : m_pState(luaL_newstate())
    {
        // The libraries are opened in a protected call, because an error raised outside one would
        // make Lua end the program.
        lua_cpcall(m_pState, OpenLibraries, nullptr);
    }
    ~CReferenceState()
    {
        lua_close(m_pState);
    }

    // Runs a chunk that must return a string and copies it by length, so zero bytes inside
    // survive. A chunk that fails gives "error " and the message, which then shows up as a
    // mismatch in the comparison. Clearing the stack first drops the previous result.
    std::string Run(const std::string& strCode)
    {
        lua_State* L = m_pState;
        lua_settop(L, 0);
        if (luaL_loadbuffer(L, strCode.data(), strCode.size(), "=block") != 0 || lua_pcall(L, 0, 1, 0) != 0)
            return std::string("error ") + lua_tostring(L, -1);
        size_t nLength = 0;
        const char* szResult = lua_tolstring(L, -1, &nLength);
        return std::string(szResult, nLength);
    }

private:
    static int OpenLibraries(lua_State* L)
    {
        for (lua_CFunction pOpen : {luaopen_base, luaopen_table, luaopen_string})
        {
            // In Lua 5.1 an open function must be called through Lua and not directly from C++,
            // hence the push and call.
            lua_pushcfunction(L, pOpen);
            lua_call(L, 0, 0);
        }
        return 0;
    }

    lua_State* m_pState;
};

// Does to the reference output what the host's print does to line feeds, so that the two can be
// compared. The check looks at the input, so "a\n\nb" becomes "a\r\n\r\nb", while an existing
// "\r\n" is left alone.
std::string WithCrLf(const std::string& strText)
{
    std::string strOut;
    for (size_t i = 0; i < strText.size(); ++i)
    {
        if (strText[i] == '\n' && (i == 0 || strText[i - 1] != '\r'))
            strOut += '\r';
        strOut += strText[i];
    }
    return strOut;
}

// Each case is an expression; both states show what pcall of it gives, the same line for both
// so that error positions agree.
TEST_F(LuaHostTest, PatternFunctionsGiveLuaJITsResults)
{
    // Show writes type and value of each argument and counts with select('#'), so a trailing nil
    // is not lost. Collect calls an iterator until it returns nothing. Classes puts each class
    // letter in place of '#' and counts the matches among all 256 byte values; for '%d' that is
    // 10.
    const char* const szPrelude =
        "local function Show(...) local t = {} for i = 1, select('#', ...) do local v = select(i, ...)"
        " t[i] = type(v) .. ' ' .. tostring(v) end return table.concat(t, '|') end"
        " local function Collect(f) local t = {} while true do local r = {f()} if #r == 0 then break end"
        " t[#t + 1] = Show(unpack(r)) end return table.concat(t, ';') end"
        " local all = {} for i = 0, 255 do all[#all + 1] = string.char(i) end all = table.concat(all)"
        " local function Classes(p) local r = {} for c in ('acdglpsuwxzACDGLPSUWXZ'):gmatch('.') do"
        " r[#r + 1] = select(2, all:gsub((p:gsub('#', c)), '')) end return table.concat(r, ',') end ";
    // An expression's values, or its error text, become one line: ('hello world'):find('o', 6)
    // gives "boolean true|number 8|number 8". Broken patterns are listed on purpose, since their
    // messages must agree as well. Some repeat counts sit at a limit: Lua allows 32 captures, so
    // 33 must fail.
    const char* const expressions[] = {
        // Plain searches and start positions.
        "('hello world'):find('o w')", "('hello world'):find('o', 6)", "('hello'):find('l', -2)",
        "('hello'):find('l', -10)", "('hello'):find('', 10)", "('hello'):find('', 0)", "(''):find('')",
        "('a.b'):find('.', 1, true)", "('a+b'):find('+', 1, 1)", "('a+b'):find('a+', 1, false)",
        "('abc'):find('b', 2.7)", "('abc'):find('c', '2')", "('abc'):find('b', 'x')", "string.find(12345, 34)",
        "('a\\0b'):find('\\0', 1, true)", "('a\\0b'):find('a\\0b')", "('a\\0b'):find('.\\0b')",
        "(string.rep('ab', 1000)):find('ba', 1500)", "string.find()", "string.find('a')", "('aaa'):find('aab', 1, true)",
        // Classes and sets.
        "Classes('%#')", "Classes('[%#]')", "Classes('[^%#]')", "Classes('[%#_]')", "Classes('%#+')",
        "('a]b'):find('[]]')", "('a]b'):find('[^]]')", "('a-b'):find('[a-]', 2)", "('a-b'):find('[-a]', 2)",
        "('x%]'):find('[%]]')", "('b-'):find('[a%-z]')", "('abcxyz'):match('[b-y]+')", "('a^b'):match('[%^b]+')",
        "('a\\0b'):find('%z')", "('a\\0b'):match('a%zb')", "('a.b'):find('%.')", "('a'):find('%')",
        "('a'):find('[a')", "('a'):find('[a%')", "('a'):find('[^')", "('a'):find('[')",
        // Quantifiers, anchors, captures.
        "('hello'):find('l+')", "('hello'):find('(h)(e)')", "('hello'):find('()ll()')",
        "('  trim me  '):match('^%s*(.-)%s*$')", "('key = value'):match('(%w+)%s*=%s*(%w+)')",
        "('x = 10, y = 20'):match('y = (%d+)')", "('abc'):match('^(a)')", "('abc'):match('^b')",
        "('a^b'):match('a^b')", "('a$b'):match('a$b')", "('ab'):match('b$')", "('ab$'):match('b$$')",
        "('aaa'):match('a-b')", "('aaab'):match('a-b')", "('aaa'):match('^a?a?a?a?$')", "('<a><b>'):match('<(.-)>')",
        "('<a><b>'):match('<(.*)>')", "('abc'):match('((a)(b))')", "('abc'):match('()')", "('abc'):match('', 4)",
        "('abc'):match('', 5)", "('a'):find('(')", "('a'):find(')')", "('a'):find('%1')", "('a'):find('(a%1)')",
        "('aa'):find('(a)%1')", "('a'):find('%0')", "('a'):find(string.rep('()', 33))", "('a'):find(string.rep('()', 32))",
        "('a'):find(string.rep('a?', 199))", "('a'):find(string.rep('a?', 300))",
        "(string.rep('a', 300)):find(string.rep('a?', 300))", "(string.rep('a', 199)):find(string.rep('a?', 199))",
        "(string.rep('a', 40)):match(string.rep('(a)', 40))", "('a%'):find('[%%]')", "('a'):find(string.rep('(', 20))",
        "('hello \"world\" end'):match('([\"\\'])(.-)%1')",
        // Balances and frontiers.
        "('f(a(b)c) d'):match('%b()')", "('((('):match('%b()')", "('x'):find('%b')", "('x'):find('%bx')",
        "('THE (quick) fox'):gsub('%f[%a]%a+', 'W')", "('hello'):find('%f[%l]')", "('x'):find('%fa')",
        "('ab'):find('%f[%z]')", "('ab'):find('%f[^%z]')",
        // gmatch.
        "Collect(('one two  three'):gmatch('%a+'))", "Collect(('k1=v1, k2=v2'):gmatch('(%w+)=(%w+)'))",
        "Collect(('abc'):gmatch(''))", "Collect(('abc'):gmatch('^a'))", "Collect(('a^b'):gmatch('^b'))",
        "Collect(('aXbX'):gmatch('()X'))", "Collect(('line1\\nline2\\n\\nline4'):gmatch('[^\\n]+'))",
        "Collect(string.gmatch(123, 2))", "string.gmatch('a')", "Collect(('a'):gmatch('%'))",
        // gsub.
        "('hello world'):gsub('o', '0')", "('hello world'):gsub('o', '0', 1)", "('hello'):gsub('', '-')",
        "('abc'):gsub('^', '>')", "('abc'):gsub('$', '<')", "('hello world'):gsub('(%w+)', '<%1>')",
        "('hello'):gsub('l', '%%')", "('hello'):gsub('l', '%0%0')", "('abc'):gsub('%w', '%2')",
        "('abc'):gsub('b', '%x')", "('a'):gsub('a', '%')", "('abc'):gsub('(b)()', '%2')",
        "('$1 and $2'):gsub('%$(%d)', {['1'] = 'one', ['2'] = false})",
        "('a b'):gsub('%w', function(c) return c:upper() .. '!' end)", "('a b'):gsub('%w', function() end)",
        "('abc'):gsub('b', 7)", "('abc'):gsub('b', function() return 1.5 end)",
        "('abc'):gsub('b', function() return {} end)", "('abc'):gsub('b', true)", "('abc'):gsub('b', 'x', -1)",
        "('abc'):gsub('b', 'x', 0)", "('abc'):gsub('b', 'x', 'y')", "('aaa'):gsub('a*', '-')", "('aaa'):gsub('^a', 'b')",
        "('abc'):gsub('.', {a = 1, b = true})", "string.gsub(123, 2, 9)", "('x'):gsub()",
        "('  code\\n  more\\n'):gsub('\\n', '\\n    ')", "('trailing   '):gsub('%s+$', '')",
        "('c$Index = $Value;'):gsub('%$(%w+)', {Index = '3', Value = 'r0'})",
        "('a,b,,c'):gsub(',', ', ')", "('%d%d'):gsub('%%d', '%%%%i')",
    };
    CReferenceState reference;
    for (const char* szExpression : expressions)
    {
        // The pcall turns an error into an ordinary value to show. That is why no block error may
        // be logged, even for a malformed pattern.
        std::string strCall = std::string("Show(pcall(function() return ") + szExpression + " end))";
        // Both sides get the same prelude and call and differ just in return against print.
        // Everything stays on one line, so positions inside error messages come out equal.
        std::string strExpected = WithCrLf(reference.Run(szPrelude + ("return " + strCall)));
        CLogWatch log;
        EXPECT_EQ(Run("<lua>" + (szPrelude + ("print(" + strCall + ")")) + "</lua>"), strExpected) << szExpression;
        EXPECT_EQ(log.Count(BlockError), 0) << szExpression;
    }
}
}
