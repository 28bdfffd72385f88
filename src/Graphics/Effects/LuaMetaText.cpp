/*
 * Turns a text with embedded Lua blocks into plain output: each block is replaced by what it
 * prints, and the text between blocks is kept. Parse cuts the text into spans, and Update runs the
 * blocks in order and joins the spans. Setting the text or the markers does not parse, so Parse
 * must follow before Update. The blocks of one Update share a Lua state, so globals set by one are
 * seen by the next. Output and variable lookups pass through g_luaRun.
 */
#include "Engine/LuaMetaText.h"

#include "Graphics/Effects/LuaRunState.h"
#include "Engine/Log.h"

#include <lua.hpp>

namespace
{
// Generator output uses line feeds; effect texts carry carriage return + line feed.
std::string ToCrLf(const std::string& strText)
{
    std::string strOut;
    strOut.reserve(strText.size() + strText.size() / 32);
    for (size_t i = 0; i < strText.size(); ++i)
    {
        // A line feed that already follows a carriage return stays as it is: "a\nb\r\n" becomes
        // "a\r\nb\r\n".
        if (strText[i] == '\n' && (i == 0 || strText[i - 1] != '\r'))
            strOut += '\r';
        strOut += strText[i];
    }
    return strOut;
}

std::string ErrorText(lua_State* L)
{
    std::string strText;
    // GetLuaErrorText reads the top slot, so an empty stack is ruled out first.
    if (lua_gettop(L) == 0 || !GetLuaErrorText(L, strText))
        strText = "(the error value is not a string)";
    return strText;
}
}

CLuaMetaText::CLuaMetaText() : m_strOpenMarker("<lua>"), m_strCloseMarker("</lua>")
{
}

void CLuaMetaText::SetText(const char* szText, size_t nLength)
{
    if (nLength == 0 || !szText)
        m_strText.clear();
    else
        m_strText.assign(szText, nLength);
    m_bUpdated = false;
}

void CLuaMetaText::SetMarkers(const std::string& strOpen, const std::string& strClose)
{
    // An empty marker matches everywhere without advancing.
    if (strOpen.empty() || strClose.empty())
    {
        g_log.Printf("CLuaMetaText::SetMarkers: an empty marker is refused; the markers stay '%s' and '%s'\n",
                     m_strOpenMarker.c_str(), m_strCloseMarker.c_str());
        return;
    }
    m_strOpenMarker = strOpen;
    m_strCloseMarker = strClose;
    m_bUpdated = false;
}

void CLuaMetaText::ClearResult()
{
    m_strResult.clear();
    m_bUpdated = false;
}

void CLuaMetaText::Parse()
{
    m_plainParts.clear();
    m_blocks.clear();
    m_order.clear();
    size_t nPos = 0;
    // A plain search: a regular expression recurses per character and overflows the stack on
    // long blocks.
    while (true)
    {
        size_t nOpen = m_strText.find(m_strOpenMarker, nPos);
        if (nOpen == std::string::npos)
            break;
        size_t nCode = nOpen + m_strOpenMarker.size();
        size_t nClose = m_strText.find(m_strCloseMarker, nCode);
        // Without a closing marker nPos stays put, so the rest becomes plain text, opening marker
        // included.
        if (nClose == std::string::npos)
            break;
        if (nOpen > nPos)
        {
            m_order.push_back({false, m_plainParts.size()});
            m_plainParts.push_back(m_strText.substr(nPos, nOpen - nPos));
        }
        m_order.push_back({true, m_blocks.size()});
        m_blocks.emplace_back(m_strText.substr(nCode, nClose - nCode), std::string());
        // With the default markers, "a<lua>x</lua>b" gives plain "a", block "x" and nPos 13, where
        // the plain "b" starts.
        nPos = nClose + m_strCloseMarker.size();
    }
    if (nPos < m_strText.size())
    {
        m_order.push_back({false, m_plainParts.size()});
        m_plainParts.push_back(m_strText.substr(nPos));
    }
}

void CLuaMetaText::RunBlock(lua_State* L, size_t nBlock)
{
    const std::string& strCode = m_blocks[nBlock].first;
    g_luaRun.strOutput.clear();
    g_luaRun.iBlock = int(nBlock);
    // Also clears the stop reason, so a block that ran out of budget does not end the next one.
    BeginLuaBlock(L);
    lua_settop(L, 0);
    // Text only: LuaJIT would run a chunk that starts with the escape byte as unchecked bytecode.
    if (luaL_loadbufferx(L, strCode.data(), strCode.size(), "=block", "t") != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
    {
        g_log.Printf("Error CLuaMetaText::Update in block:\n");
        g_log.Write(strCode + "\n");
        g_log.Printf("Error message: %s\n", ErrorText(L).c_str());
    }
    lua_settop(L, 0);
    // What a block printed before it failed is kept.
    m_blocks[nBlock].second = ToCrLf(g_luaRun.strOutput);
}

const std::set<std::string>& CLuaMetaText::Update(const LuaVariableMap* pVariables)
{
    // Reset replaces the state, so GetState must come after it. It also sets the budgets from
    // which BeginLuaUpdate works out the deadline.
    if (!m_blocks.empty() && m_pHost)
        m_pHost->Reset();
    g_luaRun.loadedModules.clear();
    g_luaRun.pVariables = pVariables;
    g_luaRun.accessedVariables.clear();
    BeginLuaUpdate();
    lua_State* L = m_pHost ? m_pHost->GetState() : nullptr;
    if (!m_blocks.empty() && !L)
        g_log.Printf("CLuaMetaText::Update: no Lua state; %u blocks print nothing\n", unsigned(m_blocks.size()));
    for (size_t i = 0; i < m_blocks.size(); ++i)
        if (L)
            RunBlock(L, i);
        else
            m_blocks[i].second.clear();
    m_strResult.clear();
    for (const SSpan& span : m_order)
        m_strResult += span.bBlock ? m_blocks[span.nIndex].second : m_plainParts[span.nIndex];
    g_luaRun.pVariables = nullptr;
    EndLuaUpdate();
    m_bUpdated = true;
    // The set is shared: the next Update of any object clears it.
    return g_luaRun.accessedVariables;
}
