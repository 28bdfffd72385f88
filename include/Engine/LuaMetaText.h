// Meta texts: effect documents with Lua blocks that print parts of the document.
//
// CLuaHost owns the one Lua state (LuaJIT, the Lua 5.1 API) in which every block of every meta
// text runs; the effect manager owns the host and sets it up. CLuaMetaText holds one text cut into
// plain parts and blocks and rebuilds the whole text by running the blocks against a map of
// variable values. The Lua state opens sandboxed: no file, process or bytecode access; budgets of
// instructions, time and pattern-matching steps end a runaway block, and caps on memory, C stack
// depth and output end one that grows without bound, each with a logged error. The C functions
// below are what the blocks call; their shared buffers are process-wide. Rendering thread only:
// runs must not overlap.
// This header stays free of the Lua headers, so that effects can hold a CLuaMetaText by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;

namespace Storage
{
class IStorage;
}

typedef int (*LuaCFunction)(lua_State* L);

// From variable name to the 32-bit value a material supplies (read as signed); a null pointer
// reads as 0.
typedef std::map<std::string, const int32_t*> LuaVariableMap;

class CLuaHost
{
public:
    // Instructions a block, or a module it requires, may run before it is ended with an error.
    // Generator scripts need a few hundred thousand at most.
    static constexpr unsigned DefaultInstructionBudget = 50000000;
    // Milliseconds a block and the modules it requires may take, whatever they spend it on
    // (work inside library functions runs no instructions). Generator scripts take about one.
    static constexpr unsigned DefaultTimeBudgetMs = 1000;
    // Bytes the Lua state may hold; an allocation past them is the Lua error "not enough memory".
    // A generator run holds well under one megabyte.
    static constexpr size_t DefaultMemoryLimit = 64 << 20;

    CLuaHost();
    ~CLuaHost();
    CLuaHost(const CLuaHost&) = delete;
    CLuaHost& operator=(const CLuaHost&) = delete;

    // Stores the global name of the table through which blocks read variables and creates it.
    void SetVariableTableName(const std::string& strName);
    // The variable table under the stored name, reading through the variable map; nothing when
    // the name is empty.
    void CreateVariableTable();
    // Sets pFunction as the global strName now and again after every Reset.
    void Register(LuaCFunction pFunction, const std::string& strName);
    // Closes the state and opens a fresh one with the same libraries, table and functions.
    void Reset();

    // 0 runs without the instruction hook, and so without the time budget and the C stack check
    // (for measurements only); takes effect at the next open or Reset.
    void SetInstructionBudget(unsigned nInstructions) { m_nBudget = nInstructions; }
    unsigned GetInstructionBudget() const { return m_nBudget; }
    // Take effect at the next Reset.
    void SetTimeBudget(unsigned nMilliseconds) { m_nTimeBudgetMs = nMilliseconds; }
    void SetMemoryLimit(size_t nBytes) { m_nMemoryLimit = nBytes; }
    // Bytes the open state holds.
    size_t GetMemoryUsed() const { return m_memory.nUsed; }

    lua_State* GetState() const { return m_pState; }

private:
    struct SMemory
    {
        size_t nUsed = 0;
        size_t nLimit = 0;
        // The allocator the state came with (a lua_Alloc) and its user data.
        void* (*pAllocate)(void*, void*, size_t, size_t) = nullptr;
        void* pAllocator = nullptr;
    };

    // The state's lua_Alloc: its own allocator, within the limit.
    static void* Allocate(void* pMemory, void* pBlock, size_t nOldSize, size_t nNewSize);
    void Open();
    void Close();
    void SetGlobalFunction(LuaCFunction pFunction, const std::string& strName);

    lua_State* m_pState = nullptr;
    std::vector<std::pair<LuaCFunction, std::string>> m_functions;
    std::string m_strVariableTableName;
    unsigned m_nBudget = DefaultInstructionBudget;
    unsigned m_nTimeBudgetMs = DefaultTimeBudgetMs;
    size_t m_nMemoryLimit = DefaultMemoryLimit;
    SMemory m_memory;
};

class CLuaMetaText
{
public:
    CLuaMetaText();

    // The text becomes the nLength characters at szText (empty for 0); Parse must follow.
    void SetText(const char* szText, size_t nLength);
    // An empty marker is logged and refused; both markers then stay as they were.
    void SetMarkers(const std::string& strOpen, const std::string& strClose);
    // The host is not owned; it must outlive every Update.
    void SetHost(CLuaHost* pHost) { m_pHost = pHost; }

    const std::string& GetText() const { return m_strText; }
    const std::string& GetResult() const { return m_strResult; }
    bool HasLuaBlocks() const { return !m_blocks.empty(); }
    bool IsUpdated() const { return m_bUpdated; }
    void ClearResult();

    // Cuts the text into plain parts and blocks: each block runs from an open marker to the
    // first close marker after it; an open marker without a close marker stays plain text.
    void Parse();
    // Runs every block in a fresh Lua state (when there are blocks) with pVariables as the values
    // read through the variable table, then rebuilds the result. Returns the names read that
    // pVariables lacked; the set is process-wide and valid until the next Update.
    const std::set<std::string>& Update(const LuaVariableMap* pVariables);

private:
    struct SSpan
    {
        bool bBlock;
        size_t nIndex;
    };

    void RunBlock(lua_State* L, size_t nBlock);

    bool m_bUpdated = false;
    CLuaHost* m_pHost = nullptr;
    std::string m_strOpenMarker;
    std::string m_strCloseMarker;
    std::string m_strText;
    std::string m_strResult;
    std::vector<std::string> m_plainParts;
    // (code, last output)
    std::vector<std::pair<std::string, std::string>> m_blocks;
    std::vector<SSpan> m_order;
};

// The C functions of the blocks, registered by the effect manager: "print" appends its string or
// number arguments to the block's output; "require" runs the storage's scripts matching each
// module name through the module patterns, each at most once an Update; "PrintToLog" logs its
// arguments with the effect name and block number; LuaVariableIndex is the variable table's
// "__index" (the host sets it). Any other argument type raises "incorrect argument".
int LuaPrint(lua_State* L);
int LoadLuaLibraries(lua_State* L);
int PrintToLog(lua_State* L);
int LuaVariableIndex(lua_State* L);

// Where "require" looks; not owned. The effect manager sets the main storage.
void SetLuaStorage(Storage::IStorage* pStorage);
Storage::IStorage* GetLuaStorage();
// Appends a module pattern ("?" stands for the module name) unless it is already listed.
void AddLuaModulePattern(const std::string& strPattern);
// The name "PrintToLog" prints: the source file of the effect being compiled.
void SetLuaEffectName(const std::string& strName);
