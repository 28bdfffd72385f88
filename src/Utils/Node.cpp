#include "Engine/Node.h"

#include "Engine/Log.h"
#include "Engine/WinUtils.h"

#include <fstream>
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
NodeValue::NodeValue(const char* szValue) : m_strValue(szValue ? szValue : ""), m_iType(TypeString) {}

NodeValue::NodeValue(NodeValue&& other) noexcept
    : m_pNode(other.m_pNode), m_fValue(other.m_fValue), m_iValue(other.m_iValue),
      m_strValue(std::move(other.m_strValue)), m_iType(other.m_iType)
{
    other.m_strValue.clear();
}

NodeValue& NodeValue::operator=(NodeValue&& other) noexcept
{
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

Node::~Node()
{
    for (auto& entry : m_entries)
        delete entry.second.GetNode();
}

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
        if (strRest.empty())
            return it->second.GetType() == iType;
        pLevel = it->second.GetNode();
        if (!pLevel)
            return false;
    }
}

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
            if (value.GetNode())
                value.GetNode()->SaveLines(out, strPath + "/");
            continue;
        }
        out << strPath << std::endl << value.GetType() << std::endl;
        switch (value.GetType())
        {
        case NodeValue::TypeFloat: out << value.GetFloat() << std::endl; break;
        case NodeValue::TypeInt: out << value.GetInt() << std::endl; break;
        case NodeValue::TypeString: out << value.GetString() << std::endl; break;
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

bool Node::LoadFromFile(const std::string& strFileName)
{
    std::ifstream in(strFileName.c_str());
    if (!in)
        return false;
    char szLine[c_nLineBufferSize];
    for (;;)
    {
        if (!in.getline(szLine, c_nLineBufferSize))
            break;
        std::string strPath = szLine;
        int iType = 0;
        if (!(in >> iType) || !in.getline(szLine, c_nLineBufferSize))
            break;
        NodeValue value;
        if (iType == NodeValue::TypeFloat || iType == NodeValue::TypeInt)
        {
            float fValue = 0.0f;
            int iValue = 0;
            bool bRead = iType == NodeValue::TypeFloat ? bool(in >> fValue) : bool(in >> iValue);
            if (!bRead)
                break;
            StoreLoaded(strPath, iType == NodeValue::TypeFloat ? NodeValue(fValue) : NodeValue(iValue));
            // The rest of the number's line; a file may end right after the number.
            if (!in.getline(szLine, c_nLineBufferSize))
                break;
            continue;
        }
        else if (iType == NodeValue::TypeString)
        {
            if (!in.getline(szLine, c_nLineBufferSize))
                break;
            value = NodeValue(std::string(szLine));
        }
        else
            continue;
        StoreLoaded(strPath, std::move(value));
    }
    return true;
}
