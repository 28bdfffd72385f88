// The shader-constant elements of a pass: constant registers bound to technique variables or to
// literal vectors, numbered per shader kind within the pass, and the HLSL declarations of the
// bound ones.
#include "Graphics/Effects/EffectXmlLoader.h"

#include "Engine/WinUtils.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>

namespace
{
// Float constant registers of a vs_3_0 shader, the largest file any profile has; a constant that
// would reach past it can only be a mistake in the document.
const long long ShaderRegisterCount = 256;
// Beyond any register; larger numbers are read as this.
const long long RegisterReadLimit = 1 << 20;

struct ConstantTypeName
{
    const char* szName;
    ShaderConstantType type;
    const char* szHlsl;
};

const ConstantTypeName ConstantTypes[] = {{"Float4", Float4, "float4"},
                                          {"Matrix", Matrix, "float4x4"},
                                          {"MatrixArray", MatrixArray, "float4x4"},
                                          {"MatrixArray4x3", MatrixArray4x3, "float4x3"},
                                          {"Float4Array", Float4Array, "float4"}};

const char ExpectedConstantTypes[] = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";

const char* const TuningAttributes[4] = {"ParamX", "ParamY", "ParamZ", "ParamW"};

const char* AttributeOrEmpty(const TiXmlElement* pElement, const char* szName)
{
    const char* szValue = pElement->Attribute(szName);
    return szValue ? szValue : "";
}

// A "Register" text read as C's "%i" reads it; -1 when it does not scan or is negative.
int ReadRegister(const char* szText)
{
    char* pEnd = nullptr;
    const long long llValue = strtoll(szText, &pEnd, 0);
    if (pEnd == szText || llValue < 0)
        return -1;
    return int(llValue < RegisterReadLimit ? llValue : RegisterReadLimit);
}

// Registers a constant of the type and declared count uses.
long long Footprint(ShaderConstantType type, long long llCount)
{
    return (type == Matrix || type == MatrixArray) ? 4 * llCount : llCount;
}

// Elements the HLSL declaration of a bound constant has: 1 declares no array.
unsigned HlslElementCount(ShaderConstantType type, int iCount)
{
    switch (type)
    {
    case MatrixArray:
    case Float4Array:
        return unsigned(iCount);
    case MatrixArray4x3:
        return unsigned(iCount / 3);
    default:
        return 1;
    }
}
} // namespace

ShaderConstantType ParseShaderConstantType(const char* szType, std::string& strExpected)
{
    for (const ConstantTypeName& entry : ConstantTypes)
        if (IsSameName(szType, entry.szName))
            return entry.type;
    strExpected += ExpectedConstantTypes;
    return Float4;
}

bool ParseFloat4Literal(const char* szValue, EffectVariable& variable)
{
    float x = 0, y = 0, z = 0, w = 0;
    if (sscanf(szValue, "(%f, %f, %f, %f)", &x, &y, &z, &w) != 4)
        return false;
    if (variable.GetKind() == TVUndefined || variable.GetKind() == TVVector)
        variable.SetVector(x, y, z, w);
    return true;
}

const EffectXmlLoader::ShaderConstantForm& EffectXmlLoader::VertexConstantForm()
{
    static const ShaderConstantForm form = {"VertexShaderConstant", false, &EffectXmlLoader::m_vertexConstants};
    return form;
}

const EffectXmlLoader::ShaderConstantForm& EffectXmlLoader::PixelConstantForm()
{
    static const ShaderConstantForm form = {"PixelShaderConstant", true, &EffectXmlLoader::m_pixelConstants};
    return form;
}

void EffectXmlLoader::ParseShaderConstant(const TiXmlElement* pElement, const ShaderConstantForm& form)
{
    ShaderConstantState& state = this->*form.pState;
    const char* szType = AttributeOrEmpty(pElement, "Type");
    std::string strExpected;
    const ShaderConstantType type = ParseShaderConstantType(szType, strExpected);
    if (!strExpected.empty())
        return AddMessage(FormatString("Error in %s->Type: Find %s; Expected %s\n", form.szElement,
                                       Quote(szType).c_str(), strExpected.c_str()));
    // strtol, not atoi: a size past the range of long must not wrap into a small or negative one.
    const char* szArraySize = pElement->Attribute("ArraySize");
    const long long llSize = szArraySize ? strtol(szArraySize, nullptr, 10) : 1;
    const char* szRegister = pElement->Attribute("Register");
    const int iRegister = szRegister ? ReadRegister(szRegister) : state.iNextRegister;
    const long long llCount = type == MatrixArray4x3 ? 3 * llSize : llSize;
    const long long llFootprint = Footprint(type, llCount);
    // A negative size would run the counter backwards, a huge one would ask for more registers
    // than any shader has: the element is refused and the counter stays where it was.
    if (llSize < 0 || (iRegister < 0 ? 0 : iRegister) + llFootprint > ShaderRegisterCount)
        return AddMessage(FormatString("Error in %s->ArraySize: Find %s; Expected non-negative Integer\n",
                                       form.szElement, Quote(szArraySize ? szArraySize : "").c_str()));
    state.iNextRegister = int(iRegister + llFootprint);
    if (iRegister < 0)
        return AddMessage(FormatString("Error in %s->Register: Find %s; Expected Integer\n", form.szElement,
                                       Quote(szRegister ? szRegister : "").c_str()));
    BindShaderConstant(pElement, form, iRegister, type, int(llCount));
}

void EffectXmlLoader::BindShaderConstant(const TiXmlElement* pElement, const ShaderConstantForm& form, int iRegister,
                                         ShaderConstantType type, int iCount)
{
    const char* szValue = AttributeOrEmpty(pElement, "Value");
    std::string strVariable;
    if (ParseVariableReference(szValue, strVariable))
    {
        std::string tuning[4];
        for (int i = 0; i < 4; ++i)
        {
            const char* szName = pElement->Attribute(TuningAttributes[i]);
            tuning[i] = szName ? szName : AttributeOrEmpty(pElement, "Params");
        }
        m_technique.DeclareVariable(strVariable, m_iPassIndex, tuning[0], tuning[1], tuning[2], tuning[3]);
        const EffectVariablePtr pVariable = m_technique.GetVariable(strVariable);
        pVariable->SetArrayCapacity(unsigned(iCount));
        if (type == MatrixArray)
            pVariable->SetMatrixArray(nullptr, 0);
        else if (type == MatrixArray4x3 || type == Float4Array)
            pVariable->SetVectorArray(nullptr, 0);
        if (form.bPixel)
            m_pass.AddPixelShaderConstant(DWORD(iRegister), type, DWORD(iCount), pVariable);
        else
            m_pass.AddVertexShaderConstant(DWORD(iRegister), type, DWORD(iCount), pVariable);
        (this->*form.pState).header.push_back({iRegister, AttributeOrEmpty(pElement, "Type"), strVariable, iCount});
        return;
    }
    EffectVariable literal("", "");
    if (!ParseFloat4Literal(szValue, literal))
        return AddMessage(FormatString("Error in %s->Value: Find %s; Expected variable or vector\n", form.szElement,
                                       Quote(szValue).c_str()));
    if (form.bPixel)
        m_pass.AddPixelShaderConstant(DWORD(iRegister), type, literal);
    else
        m_pass.AddVertexShaderConstant(DWORD(iRegister), type, literal);
}

std::string EffectXmlLoader::BuildConstantLines(const std::vector<ShaderHeaderEntry>& header)
{
    std::string strLines;
    for (const ShaderHeaderEntry& entry : header)
    {
        std::string strIgnored;
        const ShaderConstantType type = ParseShaderConstantType(entry.strType.c_str(), strIgnored);
        const unsigned uElements = HlslElementCount(type, entry.iCount);
        strLines += std::string(ConstantTypes[type].szHlsl) + " " + entry.strVariable;
        if (uElements > 1)
            strLines += "[" + std::to_string(uElements) + "]";
        strLines += " : register(c" + std::to_string(entry.iRegister) + ");\n";
    }
    return strLines;
}

std::string EffectXmlLoader::BuildVertexShaderHeader(const std::string& strCode) const
{
    return BuildConstantLines(m_vertexConstants.header) + strCode;
}

std::string EffectXmlLoader::BuildPixelShaderHeader(const std::string& strCode) const
{
    std::string strText;
    for (const SamplerEntry& sampler : m_samplers)
        strText += "sampler " + sampler.second + " : register(s" + std::to_string(sampler.first) + ");\n";
    return strText + "\n" + BuildConstantLines(m_pixelConstants.header) + "\n" + strCode;
}
