/*
 * Keeps settings as a tree of named values addressed by slash-separated paths, and saves and loads
 * that tree as text. Lookup creates what is missing on its way, so reading, writing and loading
 * share one walk, while the existence test leaves the tree as it is. Saving writes a path line, a
 * type line and, for a number or a string, a value line for each entry. Loading reads those lines
 * back and stores each value under its path, which rebuilds the subtrees. A node owns the subtrees
 * its entries point to.
 */
#include "Engine/Node.h"

#include "Engine/Log.h"
#include "Engine/WinUtils.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

namespace
{
// Splits at the first "/": the name of this level and the rest (empty for an entry of this level).
void SplitPath(const std::string& strPath, std::string& strName, std::string& strRest)
{
    size_t nSlash = strPath.find('/');
    if (nSlash == std::string::npos)
    {
        strName = strPath;
        strRest.clear();
        return;
    }
    // "video/mode/width" gives "video" and "mode/width". "video/" leaves an empty rest, so the
    // callers treat it like "video".
    strName = strPath.substr(0, nSlash);
    strRest = strPath.substr(nSlash + 1);
}

// Text-store lines are read into this, so a longer line fails the read.
const std::streamsize c_nLineBufferSize = 200;
}

// ------------------------------------------------------------------------------------------------
// NodeValue

NodeValue::NodeValue(Node* pSubtree) : m_pNode(pSubtree), m_iType(TypeSubtree) {}
NodeValue::NodeValue(float fValue) : m_fValue(fValue), m_iType(TypeFloat) {}
NodeValue::NodeValue(int iValue) : m_iValue(iValue), m_iType(TypeInt) {}
NodeValue::NodeValue(const std::string& strValue) : m_strValue(strValue), m_iType(TypeString) {}
// A null pointer becomes an empty string, since building a std::string from null is undefined.
NodeValue::NodeValue(const char* szValue) : m_strValue(szValue ? szValue : ""), m_iType(TypeString) {}

NodeValue::NodeValue(NodeValue&& other) noexcept
    : m_pNode(other.m_pNode), m_fValue(other.m_fValue), m_iValue(other.m_iValue),
      m_strValue(std::move(other.m_strValue)), m_iType(other.m_iType)
{
    // A moved-from string has unspecified content, so it is emptied explicitly. The source keeps
    // its type and subtree pointer and must not go into a tree afterwards, or two entries would
    // own one subtree.
    other.m_strValue.clear();
}

NodeValue& NodeValue::operator=(NodeValue&& other) noexcept
{
    // Without this test a self-move would end in the clear() below and lose the text.
    if (this == &other)
        return *this;
    m_pNode = other.m_pNode;
    m_fValue = other.m_fValue;
    m_iValue = other.m_iValue;
    m_strValue = std::move(other.m_strValue);
    other.m_strValue.clear();
    m_iType = other.m_iType;
    return *this;
}

// ------------------------------------------------------------------------------------------------
// Tree and paths

Node::Node() : m_b64BitView(IsWow64()) {}

// Deleting a subtree runs this destructor again one level down, so the whole tree goes; for a null
// pointer delete does nothing.
Node::~Node()
{
    for (auto& entry : m_entries)
        delete entry.second.GetNode();
}

// Takes one name of the path per turn. The result is null only when a name before the last one
// holds something other than a subtree; a path that does not exist yet is added, so even a plain
// lookup can grow the tree.
NodeValue* Node::Find(const std::string& strPath)
{
    Node* pLevel = this;
    std::string strName, strRest = strPath;
    for (;;)
    {
        std::string strLevelPath = std::move(strRest);
        SplitPath(strLevelPath, strName, strRest);
        auto it = pLevel->m_entries.find(strName);
        if (it == pLevel->m_entries.end())
        {
            // On an empty tree "a/b" first adds a new node under "a" with "b" as the rest; the
            // next turn finds no "b", has no rest left and returns a default-constructed value.
            if (strRest.empty())
                return &pLevel->m_entries[strName];
            Node* pNew = new Node;
            pLevel->m_entries.emplace(strName, NodeValue(pNew));
            pLevel = pNew;
            continue;
        }
        if (strRest.empty())
            return &it->second;
        Node* pSubtree = it->second.GetNode();
        // With a number stored under "a", the path "a/b" ends here: the number is not replaced by
        // a subtree.
        if (!pSubtree)
            return nullptr;
        pLevel = pSubtree;
    }
}

NodeValue& Node::Get(const std::string& strPath)
{
    NodeValue* pValue = Find(strPath);
    if (!pValue)
        throw KeyNotFound();
    return *pValue;
}

// Get adds a missing entry as an empty one, so missing and empty both lead to the fallback. A path
// that runs through a value throws instead of falling back.
NodeValue& Node::GetOr(const std::string& strPath, const std::string& strFallbackPath)
{
    NodeValue& value = Get(strPath);
    if (value.GetType() == NodeValue::TypeEmpty)
        return Get(strFallbackPath);
    return value;
}

bool Node::Exists(const std::string& strPath, int iType) const
{
    const Node* pLevel = this;
    std::string strName, strRest = strPath;
    for (;;)
    {
        std::string strLevelPath = std::move(strRest);
        SplitPath(strLevelPath, strName, strRest);
        auto it = pLevel->m_entries.find(strName);
        if (it == pLevel->m_entries.end())
            return false;
        // An entry of another type counts as not existing.
        if (strRest.empty())
            return it->second.GetType() == iType;
        pLevel = it->second.GetNode();
        if (!pLevel)
            return false;
    }
}

// Takes over the subtree a value may carry, also when the value cannot be stored.
void Node::StoreLoaded(const std::string& strPath, NodeValue&& value)
{
    NodeValue* pTarget = Find(strPath);
    if (!pTarget)
    {
        g_log.Printf("Warning: settings entry \"%s\" skipped: its path runs through a value.\n", strPath.c_str());
        delete value.GetNode();
        return;
    }
    // A loaded value that takes the place of a subtree (a registry value and a subkey of one
    // name) would otherwise leave the subtree unowned.
    Node* pOld = pTarget->GetNode();
    // The second test keeps a subtree alive when it is stored again in its own place.
    if (pOld && pOld != value.GetNode())
        delete pOld;
    *pTarget = std::move(value);
}

// ------------------------------------------------------------------------------------------------
// Text store

void Node::SaveLines(std::ostream& out, const std::string& strPrefix) const
{
    for (const auto& entry : m_entries)
    {
        const NodeValue& value = entry.second;
        std::string strPath = strPrefix + entry.first;
        if (value.GetType() == NodeValue::TypeSubtree)
        {
            // The path grows on the way down: "width" inside "video" is written as "video/width".
            // A subtree without entries writes no line and is therefore absent after a load.
            if (value.GetNode())
                value.GetNode()->SaveLines(out, strPath + "/");
            continue;
        }
        if (value.GetType() == NodeValue::TypeFloat && !std::isfinite(value.GetFloat()))
        {
            // "inf" would end every later load of the file there.
            g_log.Printf("Warning: settings entry \"%s\" is not written: it is no finite number.\n", strPath.c_str());
            continue;
        }
        out << strPath << std::endl << value.GetType() << std::endl;
        switch (value.GetType())
        {
        case NodeValue::TypeFloat: out << value.GetFloat() << std::endl; break;
        case NodeValue::TypeInt: out << value.GetInt() << std::endl; break;
        case NodeValue::TypeString: out << value.GetString() << std::endl; break;
        // An empty value has a path and a type line only, and the loader expects no value line for
        // such a type.
        default: break;
        }
    }
}

void Node::SaveToFile(const std::string& strFileName) const
{
    std::ofstream out(strFileName.c_str(), std::ios::out | std::ios::trunc);
    if (out)
        SaveLines(out, std::string());
}

// Adds to the entries already present and replaces those of the same path. When the reading stops
// early the result is false, yet the entries stored up to there stay.
bool Node::LoadFromFile(const std::string& strFileName)
{
    std::ifstream in(strFileName.c_str());
    if (!in)
        return false;
    // The lines read, and the one the reading stopped at when that one could be read.
    unsigned uLine = 0, uStopLine = 0;
    char szLine[c_nLineBufferSize];
    auto readLine = [&](std::string& strLine) {
        if (!in.getline(szLine, c_nLineBufferSize))
            return false;
        ++uLine;
        strLine = szLine;
        return true;
    };
    for (;;)
    {
        std::string strPath, strType, strValue;
        if (!readLine(strPath))
        {
            // Nothing more to read is the one good end.
            if (in.eof() && in.gcount() == 0)
                return true;
            // A path line of 200 characters arrives here: getline stores 199, fails and reports a
            // count of 199, not 0.
            break;
        }
        // A blank last line ends the file as well.
        if (strPath.empty() && in.peek() == std::char_traits<char>::eof())
            return true;
        int iType = 0;
        if (!readLine(strType))
            break;
        if (!(std::istringstream(strType) >> iType))
        {
            uStopLine = uLine;
            break;
        }
        if (iType != NodeValue::TypeFloat && iType != NodeValue::TypeInt && iType != NodeValue::TypeString)
            continue;
        if (!readLine(strValue))
            break;
        if (iType == NodeValue::TypeString)
        {
            StoreLoaded(strPath, NodeValue(strValue));
            continue;
        }
        // A number the stream cannot read ("inf", "nan", beyond a float) is refused alone; the
        // entries after it still load.
        std::istringstream number(strValue);
        float fValue = 0.0f;
        int iValue = 0;
        // The conditional binds more loosely than "||", so the finiteness test belongs to the
        // float case alone.
        if (iType == NodeValue::TypeFloat ? !(number >> fValue) || !std::isfinite(fValue) : !(number >> iValue))
        {
            g_log.Printf("Warning: settings file \"%s\" line %u: \"%s\" is no %s; entry \"%s\" skipped.\n",
                         strFileName.c_str(), uLine, strValue.c_str(),
                         iType == NodeValue::TypeFloat ? "finite number" : "whole number", strPath.c_str());
            continue;
        }
        StoreLoaded(strPath, iType == NodeValue::TypeFloat ? NodeValue(fValue) : NodeValue(iValue));
    }
    g_log.Printf("Error: settings file \"%s\" stops at line %u (over 199 characters, no type number, or an entry "
                 "cut short); what follows is not read.\n",
                 strFileName.c_str(), uStopLine ? uStopLine : uLine + 1);
    return false;
}
