// Effect documents for tests of materials: an in-memory storage that the effect manager lists,
// made the manager's for the scope's life. Documents must be added before the first lookup (the
// manager lists its storage once).
#pragma once

#include "Engine/EffectManager.h"
#include "Graphics/Effects/EffectTestStorage.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The test storage with modification times, so that the effect manager's check for updated
// files sees a document an editor saved again.
class CMaterialTestStorage : public CEffectTestStorage
{
public:
    int64_t GetFileTime(const std::string& strName) override
    {
        auto it = m_times.find(strName);
        return it == m_times.end() ? 1 : it->second;
    }
    // New bytes for the file and a later time.
    void Touch(const std::string& strName, const std::string& strData)
    {
        Add(strName, strData);
        m_times[strName] = GetFileTime(strName) + 1;
    }

private:
    std::map<std::string, int64_t> m_times;
};

class CMaterialEffectScope
{
public:
    CMaterialEffectScope()
    {
        EffectManager::DestroyInstance();
        EffectManager::GetInstance(&m_storage);
    }
    ~CMaterialEffectScope() { EffectManager::DestroyInstance(); }
    CMaterialEffectScope(const CMaterialEffectScope&) = delete;
    CMaterialEffectScope& operator=(const CMaterialEffectScope&) = delete;

    // A document of the given name and condition whose body (techniques) is given as text.
    void Add(const std::string& strName, const std::vector<std::string>& condition, const std::string& strBody)
    {
        m_storage.Add(strName + ".xml", MakeEffectDocument(strName, condition, strBody));
    }
    void AddText(const std::string& strFileName, const std::string& strText) { m_storage.Add(strFileName, strText); }
    // The document saved again with another body.
    void Touch(const std::string& strName, const std::vector<std::string>& condition, const std::string& strBody)
    {
        m_storage.Touch(strName + ".xml", MakeEffectDocument(strName, condition, strBody));
    }

    CMaterialTestStorage m_storage;
};

// A technique of that name whose one pass reads the variables as float4 vertex-shader constants.
inline std::string ConstantTechnique(const std::string& strName, const std::vector<std::string>& variables)
{
    std::string strText = "<Technique><Name>" + strName + "</Name><Pass>";
    for (const std::string& strVariable : variables)
        strText += "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:" + strVariable + "\"/>";
    return strText + "</Pass></Technique>\n";
}

// A float4 vertex-shader constant of the variable with extra attributes (tuning names:
// ParamX="Gloss", Params="Tint").
inline std::string TunedConstant(const std::string& strVariable, const std::string& strAttributes = "")
{
    return "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:" + strVariable + "\" " + strAttributes + "/>";
}

// A technique of that name with one pass holding the given elements.
inline std::string OnePassTechnique(const std::string& strName, const std::string& strPass = "")
{
    return "<Technique><Name>" + strName + "</Name><Pass>" + strPass + "</Pass></Technique>\n";
}

// A pass element whose vertex declaration reads a tangent frame from stream 1 (the assembled
// shader only places the vertex).
inline std::string TangentShader()
{
    return R"(<VertexShader><Declaration><Stream>
        <Register Number="0" Type="Float3" Semantics="Position"/><Register Number="1" Type="Float3" Semantics="Normal"/>
        <Register Number="2" Type="Float2" Semantics="TexCoord"/></Stream><Stream>
        <Register Number="3" Type="Float4" Semantics="Tangent"/><Register Number="4" Type="Float4" Semantics="Binormal"/>
        </Stream></Declaration><Code><![CDATA[vs.1.1
mov oPos, v0]]></Code></VertexShader>)";
}
