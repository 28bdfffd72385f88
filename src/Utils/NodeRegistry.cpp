#include "Engine/Node.h"

#include "Engine/Log.h"
#include "RegistryText.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

// The registry form is shared with the launcher and with the settings users already have, so it
// is kept byte for byte: REG_SZ "<type>: <value>" without a terminating zero, one subkey per
// subtree.

namespace
{
// Key names and value names and data are read into buffers of this size; longer data is skipped.
const DWORD c_dwRegistryBufferSize = 2048;

class CRegistryKey
{
public:
    CRegistryKey() = default;
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;
    ~CRegistryKey()
    {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    HKEY* Receive() { return &m_hKey; }
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// The stored text of a float, int or non-empty string; empty for anything that is not written.
std::string FormatRegistryData(const NodeValue& value)
{
    unsigned uType = unsigned(value.GetType());
    std::vector<char> buffer(c_dwRegistryBufferSize);
    for (;;)
    {
        int iLength = -1;
        switch (value.GetType())
        {
        case NodeValue::TypeFloat:
            iLength = snprintf(buffer.data(), buffer.size(), "%u: %f", uType, double(value.GetFloat()));
            break;
        case NodeValue::TypeInt:
            iLength = snprintf(buffer.data(), buffer.size(), "%u: %i", uType, value.GetInt());
            break;
        case NodeValue::TypeString:
            if (value.GetString().empty())
                return std::string();
            iLength = snprintf(buffer.data(), buffer.size(), "%u: %s", uType, value.GetString().c_str());
            break;
        default:
            return std::string();
        }
        if (iLength < 0)
            return std::string();
        if (size_t(iLength) < buffer.size())
            return std::string(buffer.data(), size_t(iLength));
        buffer.resize(size_t(iLength) + 1);
    }
}

// Reads "<type>: <text>" the way "%u: %[^\t]" does: white space after the colon is skipped and
// the text ends before the first tab. False for data without a type prefix, and for a float that
// is infinite or not a number (logged): the text store could not write it back readably.
bool ParseRegistryData(const char* szName, const char* szData, NodeValue& value)
{
    if (szData[0] < '1' || szData[0] > '3' || szData[1] != ':' || szData[2] != ' ')
        return false;
    const char* szText = szData + 2;
    while (*szText && isspace(static_cast<unsigned char>(*szText)))
        ++szText;
    std::string strText(szText, strcspn(szText, "\t"));
    // strtof and strtol with base 0 read what "%f" and "%i" read ("0x" hexadecimal, a leading
    // "0" octal), with defined results on overflow; no number at all gives 0.
    switch (szData[0])
    {
    case '1':
    {
        const float fValue = strtof(strText.c_str(), nullptr);
        if (!std::isfinite(fValue))
        {
            g_log.Printf("Warning: settings registry value \"%s\" skipped: \"%s\" is no finite number.\n", szName,
                         strText.c_str());
            return false;
        }
        value = NodeValue(fValue);
        break;
    }
    case '2': value = NodeValue(int(strtol(strText.c_str(), nullptr, 0))); break;
    default: value = NodeValue(strText); break;
    }
    return true;
}
}

bool Node::SaveToRegistry(HKEY hRoot, const std::string& strSubKey) const
{
    // Creating the subkeys of nested subtrees through this handle needs KEY_CREATE_SUB_KEY as
    // well; with set-value access alone Windows refuses them.
    REGSAM samAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | (m_b64BitView ? KEY_WOW64_64KEY : 0);
    CRegistryKey key;
    if (RegCreateKeyExA(hRoot, strSubKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, samAccess, nullptr,
                        key.Receive(), nullptr) != ERROR_SUCCESS)
        return false;

    for (const auto& entry : m_entries)
    {
        const NodeValue& value = entry.second;
        if (value.GetType() == NodeValue::TypeSubtree)
        {
            if (value.GetNode() && !value.GetNode()->SaveToRegistry(key.Get(), entry.first))
                return false;
            continue;
        }
        std::string strData = FormatRegistryData(value);
        if (strData.empty())
            continue;
        if (SetRegistryText(key.Get(), entry.first.c_str(), strData) != ERROR_SUCCESS)
            return false;
    }
    RegFlushKey(key.Get());
    return true;
}

bool Node::LoadFromRegistry(HKEY hRoot, const std::string& strSubKey)
{
    CRegistryKey key;
    if (RegOpenKeyExA(hRoot, strSubKey.c_str(), 0, KEY_READ | (m_b64BitView ? KEY_WOW64_64KEY : 0), key.Receive()) !=
        ERROR_SUCCESS)
        return false;
    DWORD dwValueCount = 0;
    if (RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &dwValueCount, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    if (!LoadRegistrySubkeys(key.Get()))
        return false;
    LoadRegistryValues(key.Get(), dwValueCount);
    return true;
}

bool Node::LoadRegistrySubkeys(HKEY hKey)
{
    char szName[c_dwRegistryBufferSize];
    for (DWORD dwIndex = 0; RegEnumKeyA(hKey, dwIndex, szName, c_dwRegistryBufferSize) == ERROR_SUCCESS; ++dwIndex)
    {
        std::string strName = szName;
        if (!Exists(strName, NodeValue::TypeSubtree))
            StoreLoaded(strName, NodeValue(new Node));
        // Null when the name, read as a path, runs through a value: that subkey is skipped.
        NodeValue* pValue = Find(strName);
        Node* pSubtree = pValue ? pValue->GetNode() : nullptr;
        if (pSubtree && !pSubtree->LoadFromRegistry(hKey, strName))
            return false;
    }
    return true;
}

void Node::LoadRegistryValues(HKEY hKey, DWORD dwValueCount)
{
    char szName[c_dwRegistryBufferSize];
    // One byte beyond what the registry may fill, for the terminating zero it does not store.
    std::vector<char> data(c_dwRegistryBufferSize + 1);
    for (DWORD dwIndex = 0; dwIndex < dwValueCount; ++dwIndex)
    {
        DWORD dwNameLength = c_dwRegistryBufferSize;
        DWORD dwDataSize = c_dwRegistryBufferSize;
        DWORD dwType = 0;
        LONG lResult = RegEnumValueA(hKey, dwIndex, szName, &dwNameLength, nullptr, &dwType,
                                     reinterpret_cast<BYTE*>(data.data()), &dwDataSize);
        if (lResult == ERROR_MORE_DATA || (lResult == ERROR_SUCCESS && dwDataSize >= c_dwRegistryBufferSize))
        {
            g_log.Printf("Warning: settings registry value %lu skipped: its name or data is too long.\n",
                         static_cast<unsigned long>(dwIndex));
            continue;
        }
        if (lResult != ERROR_SUCCESS)
            continue;
        data[dwDataSize] = 0;
        NodeValue value;
        if (ParseRegistryData(szName, data.data(), value))
            StoreLoaded(szName, std::move(value));
    }
}
