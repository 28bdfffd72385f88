// string.find, string.match, string.gmatch and string.gsub for the meta-text state.
//
// LuaJIT's matcher backtracks inside C, where the instruction hook never runs: thirty "a*" before
// a "c" keep it busy for hours on a line of thirty-one characters. This one reads the same pattern
// language with LuaJIT's results (its argument rules, its quirks, its messages) and counts every
// step against the running block's pattern budget. Character classes are ASCII, as LuaJIT's are,
// whatever the C locale says.
//
// Errors leave by longjmp (luaL_error): nothing here may own a C++ object.
#include "Graphics/Effects/LuaRunState.h"

#include <lua.hpp>

#include <cstddef>
#include <cstring>

namespace
{
const char Escape = '%';
const ptrdiff_t CaptureOpen = -1;
const ptrdiff_t CapturePosition = -2;
// LuaJIT refuses deeper backtracking the same way.
const int MaxMatchDepth = 200;

struct SCapture
{
    const char* pStart;
    ptrdiff_t nLength;
};

struct SMatch
{
    lua_State* L;
    const char* pSubject;
    const char* pSubjectEnd;
    int nCaptures;
    int nDepth;
    SCapture captures[LUA_MAXCAPTURES];
};

void Step(const SMatch& match)
{
    if (g_luaRun.budget.nPatternStepsLeft == 0)
        luaL_error(match.L, "pattern step budget exhausted");
    --g_luaRun.budget.nPatternStepsLeft;
}

void Steps(const SMatch& match, size_t nSteps)
{
    if (g_luaRun.budget.nPatternStepsLeft < nSteps)
    {
        g_luaRun.budget.nPatternStepsLeft = 0;
        luaL_error(match.L, "pattern step budget exhausted");
    }
    g_luaRun.budget.nPatternStepsLeft -= unsigned(nSteps);
}

int Byte(char c)
{
    return static_cast<unsigned char>(c);
}

bool InClass(int c, int iLetter)
{
    bool bUpper = c >= 'A' && c <= 'Z';
    bool bLower = c >= 'a' && c <= 'z';
    bool bDigit = c >= '0' && c <= '9';
    switch (iLetter)
    {
    case 'a': return bUpper || bLower;
    case 'c': return c < 32 || c == 127;
    case 'd': return bDigit;
    case 'g': return c > 32 && c < 127;
    case 'l': return bLower;
    case 'p': return c > 32 && c < 127 && !bUpper && !bLower && !bDigit;
    case 's': return c == ' ' || (c >= '\t' && c <= '\r');
    case 'u': return bUpper;
    case 'w': return bUpper || bLower || bDigit;
    case 'x': return bDigit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case 'z': return c == 0;
    default: return false;
    }
}

// The item "%" + cl against c: a class letter (its capital the complement), else cl itself.
bool MatchEscaped(int c, int cl)
{
    int iLetter = cl | 0x20;
    if (iLetter >= 'a' && iLetter <= 'z' && std::strchr("acdglpsuwxz", iLetter))
    {
        bool bIn = InClass(c, iLetter);
        return cl == iLetter ? bIn : !bIn;
    }
    return cl == c;
}

// A set: p on its "[", pClose on its "]". A "-" between two members makes a range; "%" takes
// the next character as a class or itself.
bool MatchSet(int c, const char* p, const char* pClose)
{
    bool bWanted = true;
    if (p[1] == '^')
    {
        bWanted = false;
        ++p;
    }
    while (++p < pClose)
    {
        if (*p == Escape)
        {
            ++p;
            if (MatchEscaped(c, Byte(*p)))
                return bWanted;
        }
        else if (p[1] == '-' && p + 2 < pClose)
        {
            p += 2;
            if (Byte(p[-2]) <= c && c <= Byte(*p))
                return bWanted;
        }
        else if (Byte(*p) == c)
            return bWanted;
    }
    return !bWanted;
}

// Where the single-character item at p ends.
const char* ItemEnd(const SMatch& match, const char* p)
{
    char c = *p++;
    if (c == Escape)
    {
        if (*p == '\0')
            luaL_error(match.L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[')
    {
        if (*p == '^')
            ++p;
        // The first member may be "]" itself.
        do
        {
            if (*p == '\0')
                luaL_error(match.L, "malformed pattern (missing ']')");
            if (*p++ == Escape && *p != '\0')
                ++p;
        } while (*p != ']');
        return p + 1;
    }
    return p;
}

bool MatchItem(int c, const char* p, const char* pEnd)
{
    switch (*p)
    {
    case '.': return true;
    case Escape: return MatchEscaped(c, Byte(p[1]));
    case '[': return MatchSet(c, p, pEnd - 1);
    default: return Byte(*p) == c;
    }
}

const char* Match(SMatch& match, const char* s, const char* p);

const char* MatchBalanced(SMatch& match, const char* s, const char* p)
{
    if (p[0] == '\0' || p[1] == '\0')
        luaL_error(match.L, "unbalanced pattern");
    if (s >= match.pSubjectEnd || *s != p[0])
        return nullptr;
    int nOpen = 1;
    while (++s < match.pSubjectEnd)
    {
        Step(match);
        if (*s == p[1])
        {
            if (--nOpen == 0)
                return s + 1;
        }
        else if (*s == p[0])
            ++nOpen;
    }
    return nullptr;
}

// As many repetitions as match, then one fewer each time the rest fails.
const char* MatchGreedy(SMatch& match, const char* s, const char* p, const char* pItemEnd)
{
    ptrdiff_t nCount = 0;
    while (s + nCount < match.pSubjectEnd && MatchItem(Byte(s[nCount]), p, pItemEnd))
    {
        Step(match);
        ++nCount;
    }
    for (; nCount >= 0; --nCount)
        if (const char* pEnd = Match(match, s + nCount, pItemEnd + 1))
            return pEnd;
    return nullptr;
}

// The rest first, then one more repetition each time it fails.
const char* MatchLazy(SMatch& match, const char* s, const char* p, const char* pItemEnd)
{
    while (true)
    {
        if (const char* pEnd = Match(match, s, pItemEnd + 1))
            return pEnd;
        if (s < match.pSubjectEnd && MatchItem(Byte(*s), p, pItemEnd))
            ++s;
        else
            return nullptr;
    }
}

const char* OpenCapture(SMatch& match, const char* s, const char* p, ptrdiff_t nKind)
{
    if (match.nCaptures >= LUA_MAXCAPTURES)
        luaL_error(match.L, "too many captures");
    SCapture& capture = match.captures[match.nCaptures++];
    capture.pStart = s;
    capture.nLength = nKind;
    const char* pEnd = Match(match, s, p);
    if (!pEnd)
        --match.nCaptures;
    return pEnd;
}

const char* CloseCapture(SMatch& match, const char* s, const char* p)
{
    int iOpen = match.nCaptures - 1;
    while (iOpen >= 0 && match.captures[iOpen].nLength != CaptureOpen)
        --iOpen;
    if (iOpen < 0)
        luaL_error(match.L, "invalid pattern capture");
    match.captures[iOpen].nLength = s - match.captures[iOpen].pStart;
    const char* pEnd = Match(match, s, p);
    if (!pEnd)
        match.captures[iOpen].nLength = CaptureOpen;
    return pEnd;
}

// "%1" to "%9": the text of that capture again.
const char* MatchBackReference(SMatch& match, const char* s, int cIndex)
{
    int iCapture = cIndex - '1';
    if (iCapture < 0 || iCapture >= match.nCaptures || match.captures[iCapture].nLength == CaptureOpen)
        luaL_error(match.L, "invalid capture index");
    size_t nLength = size_t(match.captures[iCapture].nLength);
    Steps(match, nLength);
    if (size_t(match.pSubjectEnd - s) >= nLength && std::memcmp(match.captures[iCapture].pStart, s, nLength) == 0)
        return s + nLength;
    return nullptr;
}

// "%f[set]": between a character outside the set (or the start) and one inside it.
const char* MatchFrontier(SMatch& match, const char* s, const char* p, const char** ppNext)
{
    if (*p != '[')
        luaL_error(match.L, "missing '[' after '%%f' in pattern");
    const char* pEnd = ItemEnd(match, p);
    int cBefore = s == match.pSubject ? 0 : Byte(s[-1]);
    // The subject's terminating zero counts as the character after the end.
    int cAt = Byte(*s);
    *ppNext = pEnd;
    if (MatchSet(cBefore, p, pEnd - 1) || !MatchSet(cAt, p, pEnd - 1))
        return nullptr;
    return s;
}

// Where the match of the pattern at p from s ends, or null.
const char* MatchFrom(SMatch& match, const char* s, const char* p)
{
    while (true)
    {
        Step(match);
        switch (*p)
        {
        case '\0':
            return s;
        case '(':
            if (p[1] == ')')
                return OpenCapture(match, s, p + 2, CapturePosition);
            return OpenCapture(match, s, p + 1, CaptureOpen);
        case ')':
            return CloseCapture(match, s, p + 1);
        case '$':
            if (p[1] == '\0')
                return s == match.pSubjectEnd ? s : nullptr;
            break;
        case Escape:
            if (p[1] == 'b')
            {
                s = MatchBalanced(match, s, p + 2);
                if (!s)
                    return nullptr;
                p += 4;
                continue;
            }
            if (p[1] == 'f')
            {
                s = MatchFrontier(match, s, p + 2, &p);
                if (!s)
                    return nullptr;
                continue;
            }
            if (p[1] >= '0' && p[1] <= '9')
            {
                s = MatchBackReference(match, s, Byte(p[1]));
                if (!s)
                    return nullptr;
                p += 2;
                continue;
            }
            break;
        default:
            break;
        }
        const char* pItemEnd = ItemEnd(match, p);
        bool bHere = s < match.pSubjectEnd && MatchItem(Byte(*s), p, pItemEnd);
        switch (*pItemEnd)
        {
        case '?':
            if (bHere)
                if (const char* pEnd = Match(match, s + 1, pItemEnd + 1))
                    return pEnd;
            p = pItemEnd + 1;
            continue;
        case '*':
            return MatchGreedy(match, s, p, pItemEnd);
        case '+':
            return bHere ? MatchGreedy(match, s + 1, p, pItemEnd) : nullptr;
        case '-':
            return MatchLazy(match, s, p, pItemEnd);
        default:
            if (!bHere)
                return nullptr;
            ++s;
            p = pItemEnd;
            continue;
        }
    }
}

const char* Match(SMatch& match, const char* s, const char* p)
{
    if (++match.nDepth > MaxMatchDepth)
        luaL_error(match.L, "pattern too complex");
    const char* pEnd = MatchFrom(match, s, p);
    --match.nDepth;
    return pEnd;
}

void BeginMatch(SMatch& match, lua_State* L, const char* szSubject, size_t nLength)
{
    match.L = L;
    match.pSubject = szSubject;
    match.pSubjectEnd = szSubject + nLength;
    match.nCaptures = 0;
    match.nDepth = 0;
}

// Capture i, or the whole match s..pEnd when the pattern has no captures.
void PushCapture(const SMatch& match, int i, const char* s, const char* pEnd)
{
    if (i >= match.nCaptures)
    {
        if (i != 0)
            luaL_error(match.L, "invalid capture index");
        lua_pushlstring(match.L, s, size_t(pEnd - s));
        return;
    }
    const SCapture& capture = match.captures[i];
    if (capture.nLength == CaptureOpen)
        luaL_error(match.L, "unfinished capture");
    if (capture.nLength == CapturePosition)
        lua_pushinteger(match.L, capture.pStart - match.pSubject + 1);
    else
        lua_pushlstring(match.L, capture.pStart, size_t(capture.nLength));
}

// With s null, only the pattern's own captures (find gives the positions before them).
int PushCaptures(const SMatch& match, const char* s, const char* pEnd)
{
    int nPushed = match.nCaptures == 0 && s ? 1 : match.nCaptures;
    luaL_checkstack(match.L, nPushed, "too many captures");
    for (int i = 0; i < nPushed; ++i)
        PushCapture(match, i, s, pEnd);
    return nPushed;
}

// Whether the text holds a pattern character anywhere, a zero byte not ending the search.
bool HasSpecials(const char* szPattern, size_t nLength)
{
    for (size_t i = 0; i < nLength; ++i)
        if (std::strchr("^$*+?.([%-", szPattern[i]) && szPattern[i] != '\0')
            return true;
    return false;
}

const char* FindPlain(const SMatch& match, const char* s, size_t nLength, const char* szWord, size_t nWord)
{
    if (nWord == 0)
        return s;
    if (nWord > nLength)
        return nullptr;
    const char* pLast = s + (nLength - nWord);
    for (const char* p = s; p <= pLast; ++p)
    {
        p = static_cast<const char*>(std::memchr(p, szWord[0], size_t(pLast - p) + 1));
        if (!p)
            return nullptr;
        Steps(match, nWord);
        if (std::memcmp(p + 1, szWord + 1, nWord - 1) == 0)
            return p;
    }
    return nullptr;
}

// 0-based start of find and match: negative counts from the end; clamped to the subject.
size_t StartIndex(lua_State* L, int iArg, size_t nLength)
{
    lua_Integer iStart = luaL_optinteger(L, iArg, 1);
    if (iStart < 0)
        iStart += lua_Integer(nLength);
    else
        --iStart;
    if (iStart < 0)
        iStart = 0;
    if (size_t(iStart) > nLength)
        iStart = lua_Integer(nLength);
    return size_t(iStart);
}

int FindOrMatch(lua_State* L, bool bFind)
{
    size_t nLength = 0;
    size_t nPattern = 0;
    const char* szSubject = luaL_checklstring(L, 1, &nLength);
    const char* szPattern = luaL_checklstring(L, 2, &nPattern);
    size_t nStart = StartIndex(L, 3, nLength);
    SMatch match;
    BeginMatch(match, L, szSubject, nLength);
    if (bFind && (lua_toboolean(L, 4) || !HasSpecials(szPattern, nPattern)))
    {
        if (const char* p = FindPlain(match, szSubject + nStart, nLength - nStart, szPattern, nPattern))
        {
            lua_pushinteger(L, p - szSubject + 1);
            lua_pushinteger(L, p - szSubject + lua_Integer(nPattern));
            return 2;
        }
        lua_pushnil(L);
        return 1;
    }
    bool bAnchored = *szPattern == '^';
    const char* p = bAnchored ? szPattern + 1 : szPattern;
    const char* s = szSubject + nStart;
    do
    {
        match.nCaptures = 0;
        match.nDepth = 0;
        if (const char* pEnd = Match(match, s, p))
        {
            if (!bFind)
                return PushCaptures(match, s, pEnd);
            lua_pushinteger(L, s - szSubject + 1);
            lua_pushinteger(L, pEnd - szSubject);
            return PushCaptures(match, nullptr, nullptr) + 2;
        }
    } while (s++ < match.pSubjectEnd && !bAnchored);
    lua_pushnil(L);
    return 1;
}

int Find(lua_State* L)
{
    return FindOrMatch(L, true);
}

int MatchFunction(lua_State* L)
{
    return FindOrMatch(L, false);
}

// The iterator of gmatch; its upvalues are the subject, the pattern and where to go on. A "^"
// is an ordinary character here, as in LuaJIT.
int GmatchStep(lua_State* L)
{
    size_t nLength = 0;
    const char* szSubject = lua_tolstring(L, lua_upvalueindex(1), &nLength);
    const char* szPattern = lua_tostring(L, lua_upvalueindex(2));
    lua_Integer iNext = lua_tointeger(L, lua_upvalueindex(3));
    if (iNext < 0 || size_t(iNext) > nLength)
        return 0;
    SMatch match;
    BeginMatch(match, L, szSubject, nLength);
    for (const char* s = szSubject + iNext; s <= match.pSubjectEnd; ++s)
    {
        match.nCaptures = 0;
        match.nDepth = 0;
        if (const char* pEnd = Match(match, s, szPattern))
        {
            // An empty match moves on by one, or the loop would never end.
            lua_pushinteger(L, (pEnd - szSubject) + (pEnd == s ? 1 : 0));
            lua_replace(L, lua_upvalueindex(3));
            return PushCaptures(match, s, pEnd);
        }
    }
    return 0;
}

int Gmatch(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, GmatchStep, 3);
    return 1;
}

// A replacement string: "%0" the whole match, "%1" to "%9" the captures, "%" and any other
// character that character.
void AddReplacementText(const SMatch& match, luaL_Buffer* pBuffer, const char* s, const char* pEnd)
{
    size_t nLength = 0;
    const char* szText = lua_tolstring(match.L, 3, &nLength);
    for (size_t i = 0; i < nLength; ++i)
    {
        if (szText[i] != Escape)
        {
            luaL_addchar(pBuffer, szText[i]);
            continue;
        }
        // A "%" at the end takes the terminating zero, as LuaJIT does.
        char c = szText[++i];
        if (c < '0' || c > '9')
            luaL_addchar(pBuffer, c);
        else if (c == '0')
            luaL_addlstring(pBuffer, s, size_t(pEnd - s));
        else
        {
            PushCapture(match, c - '1', s, pEnd);
            luaL_addvalue(pBuffer);
        }
    }
}

void AddReplacement(const SMatch& match, luaL_Buffer* pBuffer, const char* s, const char* pEnd)
{
    lua_State* L = match.L;
    int iType = lua_type(L, 3);
    if (iType == LUA_TNUMBER || iType == LUA_TSTRING)
    {
        AddReplacementText(match, pBuffer, s, pEnd);
        return;
    }
    // A function, or a table whose __index may be one: the script runs again inside this call.
    CheckLuaCStack(L);
    if (iType == LUA_TFUNCTION)
    {
        lua_pushvalue(L, 3);
        int nCaptures = PushCaptures(match, s, pEnd);
        lua_call(L, nCaptures, 1);
    }
    else
    {
        PushCapture(match, 0, s, pEnd);
        lua_gettable(L, 3);
    }
    if (!lua_toboolean(L, -1))
    {
        lua_pop(L, 1);
        lua_pushlstring(L, s, size_t(pEnd - s));
    }
    else if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(pBuffer);
}

int Gsub(lua_State* L)
{
    size_t nLength = 0;
    const char* szSubject = luaL_checklstring(L, 1, &nLength);
    const char* p = luaL_checkstring(L, 2);
    int iType = lua_type(L, 3);
    lua_Integer nMax = luaL_optinteger(L, 4, lua_Integer(nLength) + 1);
    if (iType != LUA_TNUMBER && iType != LUA_TSTRING && iType != LUA_TFUNCTION && iType != LUA_TTABLE)
        luaL_argerror(L, 3, "string/function/table expected");
    bool bAnchored = *p == '^';
    if (bAnchored)
        ++p;
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    SMatch match;
    BeginMatch(match, L, szSubject, nLength);
    const char* s = szSubject;
    lua_Integer nReplaced = 0;
    while (nReplaced < nMax)
    {
        match.nCaptures = 0;
        match.nDepth = 0;
        const char* pEnd = Match(match, s, p);
        if (pEnd)
        {
            ++nReplaced;
            AddReplacement(match, &buffer, s, pEnd);
        }
        if (pEnd && pEnd > s)
            s = pEnd;
        else if (s < match.pSubjectEnd)
            luaL_addchar(&buffer, *s++);
        else
            break;
        if (bAnchored)
            break;
    }
    luaL_addlstring(&buffer, s, size_t(match.pSubjectEnd - s));
    luaL_pushresult(&buffer);
    lua_pushinteger(L, nReplaced);
    return 2;
}
}

void OpenLuaPatternFunctions(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
    const luaL_Reg functions[] = {{"find", Find}, {"match", MatchFunction}, {"gmatch", Gmatch}, {"gsub", Gsub}};
    for (const luaL_Reg& function : functions)
    {
        lua_pushcfunction(L, function.func);
        lua_setfield(L, -2, function.name);
    }
    lua_pop(L, 1);
}
