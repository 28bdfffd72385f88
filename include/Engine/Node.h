// The typed settings tree of both programs: names mapped to float, int, string or subtree values,
// addressed by paths with "/" between the levels, stored under a registry key (each value a REG_SZ
// text that carries its type, each subtree a subkey) or in a plain text file.
//
// The shell, the scene application and the launcher own the names and defaults in the tree; the
// tree owns only its structure and the two stored formats. Main thread only, no locks. Node::Get
// alone throws (Node::KeyNotFound); everything else reports through its result.
#pragma once

#include <windows.h>

#include <exception>
#include <iosfwd>
#include <map>
#include <string>
#include <type_traits>

class Node;

// One entry of the tree. It does not own a subtree it points to: the tree that holds the entry
// deletes it. Assigning over an entry that held a subtree therefore leaves that subtree to whoever
// took it out.
class NodeValue
{
public:
    enum
    {
        TypeSubtree = 0,
        TypeFloat = 1,
        TypeInt = 2,
        TypeString = 3,
        TypeEmpty = 4
    };

    NodeValue() = default;
    explicit NodeValue(Node* pSubtree);
    explicit NodeValue(float fValue);
    explicit NodeValue(int iValue);
    // Any other integer (a DWORD size, an unsigned clock rate, a bool) is an int value too.
    template <typename TInteger, typename = typename std::enable_if<std::is_integral<TInteger>::value &&
                                                                    !std::is_same<TInteger, int>::value>::type>
    explicit NodeValue(TInteger value) : NodeValue(static_cast<int>(value))
    {
    }
    explicit NodeValue(const std::string& strValue);
    explicit NodeValue(const char* szValue);
    NodeValue(const NodeValue&) = default;
    NodeValue(NodeValue&& other) noexcept;
    NodeValue& operator=(const NodeValue&) = default;
    // Takes over the text and leaves the source's text empty; copies everything else.
    NodeValue& operator=(NodeValue&& other) noexcept;
    ~NodeValue() = default;

    int GetType() const { return m_iType; }
    // Each getter answers only for its own type and gives 0, false, "" or null otherwise: no
    // getter converts. GetBool is true only for a non-zero int.
    int GetInt() const { return m_iType == TypeInt ? m_iValue : 0; }
    bool GetBool() const { return m_iType == TypeInt && m_iValue != 0; }
    float GetFloat() const { return m_iType == TypeFloat ? m_fValue : 0.0f; }
    std::string GetString() const { return m_iType == TypeString ? m_strValue : std::string(); }
    Node* GetNode() const { return m_iType == TypeSubtree ? m_pNode : nullptr; }

private:
    Node* m_pNode = nullptr;
    float m_fValue = 0.0f;
    int m_iValue = 0;
    std::string m_strValue;
    int m_iType = TypeEmpty;
};

class Node
{
public:
    // Thrown by Get when a path would descend through a value that is not a subtree.
    class KeyNotFound : public std::exception
    {
    public:
        const char* what() const noexcept override { return "settings path runs through a value"; }
    };

    // Empty; registry keys are opened in the 64-bit view when this process runs under WOW64.
    Node();
    // Deletes every subtree held by an entry, recursively.
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Get-or-create: missing levels become subtrees, a missing last entry an empty value. Write
    // an entry by assigning a new NodeValue to the reference.
    NodeValue& Get(const std::string& strPath);
    // Get of strPath, or of strFallbackPath when strPath's value is empty (both created as needed).
    NodeValue& GetOr(const std::string& strPath, const std::string& strFallbackPath);
    // True when the path exists and its value has exactly that type. Creates nothing.
    bool Exists(const std::string& strPath, int iType) const;

    // The registry store under hRoot\strSubKey. Load replaces entries of the same names and keeps
    // the others; values in any other form are ignored, and so is a float value that is infinite
    // or not a number (logged). Save writes every float, int and non-empty
    // string and never deletes a value. Both return false at the first key or value they cannot
    // open, create or write; what was done before stays done.
    bool LoadFromRegistry(HKEY hRoot, const std::string& strSubKey);
    bool SaveToRegistry(HKEY hRoot, const std::string& strSubKey) const;

    // The text store: per value its full path, its type number and (types 1 to 3) the value, one
    // line each. A file that cannot be opened for writing is silently not written; a float that
    // is infinite or not a number is logged and left out.
    void SaveToFile(const std::string& strFileName) const;
    // Reads entries until the file ends and returns true. A value line that is no number (a
    // float "inf" or "nan" included) is logged and its entry skipped. False when the file cannot
    // be opened, and when the reading stops early, at a line over 199 characters or an entry cut
    // short (logged with the line): the entries read before it stay.
    bool LoadFromFile(const std::string& strFileName);

private:
    // Get without the exception: null when the path runs through a value.
    NodeValue* Find(const std::string& strPath);
    // Stores a loaded value at a path from outside data and owns the subtree the value may carry:
    // a path through a value is logged and skipped, a subtree that the value replaces is deleted.
    void StoreLoaded(const std::string& strPath, NodeValue&& value);
    void SaveLines(std::ostream& out, const std::string& strPrefix) const;
    bool LoadRegistrySubkeys(HKEY hKey);
    void LoadRegistryValues(HKEY hKey, DWORD dwValueCount);

    std::map<std::string, NodeValue> m_entries;
    bool m_b64BitView;
};
