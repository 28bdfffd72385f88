/*
 * Holds one named shader value that passes bind: a number, vector, matrix, texture or an array of
 * vectors or matrices. The single-value setters go through TakeKind, so the first of them fixes
 * the kind, while the array setters set the kind outright. Array counts are cut to the capacity
 * before they are stored, and Dump relies on those stored counts.
 */
#include "Engine/Effect.h"

#include "Engine/Log.h"

#include <algorithm>

// Both names must be non-null, since std::string cannot be built from a null pointer.
EffectVariable::EffectVariable(const char* szName, const char* szEffectName)
    : m_vector(0.0f, 0.0f, 0.0f, 0.0f), m_strName(szName), m_strEffectName(szEffectName)
{
    D3DXMatrixIdentity(&m_matrix);
}

// Gives false when the variable already has another kind; the setter then leaves everything as it
// was, without a message. After SetDWORD, a call to SetVector changes nothing.
bool EffectVariable::TakeKind(EffectVariableType kind)
{
    if (m_kind == TVUndefined)
        m_kind = kind;
    return m_kind == kind;
}

// Returns the variable itself so that calls can be chained, also when the value was refused.
EffectVariable& EffectVariable::SetDWORD(DWORD dwValue)
{
    if (TakeKind(TVDWORD))
        m_dwValue = dwValue;
    return *this;
}

EffectVariable& EffectVariable::SetVector(float x, float y, float z, float w)
{
    if (TakeKind(TVVector))
        m_vector = D3DXVECTOR4(x, y, z, w);
    return *this;
}

EffectVariable& EffectVariable::SetMatrix(const D3DXMATRIX& matrix)
{
    if (TakeKind(TVMatrix))
        m_matrix = matrix;
    return *this;
}

EffectVariable& EffectVariable::SetTexture(IDirect3DBaseTexture9* pTexture)
{
    if (TakeKind(TVTexture))
        m_pTexture = pTexture;
    return *this;
}

// Passes hand the array to the device without a check: a count must come with elements, and no
// more of them than the constant array holds.
unsigned EffectVariable::CountStoredElements(const void* pArray, unsigned uCount, const char* szKind) const
{
    if (uCount > m_uArrayCapacity)
        g_log.Printf("Error: constant %s array too big (%u > %u) [%s: %s]\n", szKind, uCount, m_uArrayCapacity,
                     m_strEffectName.c_str(), m_strName.c_str());
    // With a capacity of 60, a count of 70 is logged and becomes 60. A null array gives 0 whatever
    // the count, and is logged only when the count was above 0.
    if (pArray)
        return std::min(uCount, m_uArrayCapacity);
    if (uCount > 0)
        g_log.Printf("Error: constant array without elements (count %u) [%s: %s]; it binds none\n", uCount,
                     m_strEffectName.c_str(), m_strName.c_str());
    return 0;
}

// Keeps the pointer and not the matrices, so the caller's array must outlive its use by passes and
// by Dump. The return value is the count that will be bound, which can be less than the one asked
// for.
unsigned EffectVariable::SetMatrixArray(const D3DXMATRIX* pMatrices, unsigned uCount)
{
    m_pMatrixArray = pMatrices;
    m_kind = TVMatrixArray;
    m_uMatrixCount = CountStoredElements(pMatrices, uCount, "float4x4 matrix");
    return m_uMatrixCount;
}

unsigned EffectVariable::SetVectorArray(const D3DXVECTOR4* pVectors, unsigned uCount)
{
    // The matrix array's pointer and count stay as they were; m_kind alone tells which array is in
    // force.
    m_pVectorArray = pVectors;
    m_kind = TVVectorArray;
    m_uVectorCount = CountStoredElements(pVectors, uCount, "float4 vector");
    return m_uVectorCount;
}

namespace
{
// Four rows, the first after szFirst, the others indented by szIndent; the last closes with ")".
void DumpMatrix(const D3DXMATRIX& m, const char* szFirst, const char* szIndent)
{
    g_log.Printf("%s(%f, %f, %f, %f\n", szFirst, m._11, m._12, m._13, m._14);
    g_log.Printf("%s%f, %f, %f, %f\n", szIndent, m._21, m._22, m._23, m._24);
    g_log.Printf("%s%f, %f, %f, %f\n", szIndent, m._31, m._32, m._33, m._34);
    g_log.Printf("%s%f, %f, %f, %f)", szIndent, m._41, m._42, m._43, m._44);
}
} // namespace

// Writes the value without a closing line break, so the caller has to end the line.
void EffectVariable::Dump() const
{
    switch (m_kind)
    {
    case TVUndefined:
        g_log.Printf("TVUndefined:?;");
        break;
    case TVDWORD:
        // Printed as a signed number: 0xFFFFFFFF appears as -1.
        g_log.Printf("TVDWORD:%i", int(m_dwValue));
        break;
    case TVVector:
        g_log.Printf("TVVector:(%f, %f, %f, %f)", m_vector.x, m_vector.y, m_vector.z, m_vector.w);
        break;
    case TVMatrix:
        DumpMatrix(m_matrix, "TVMatrix:", "          ");
        break;
    case TVTexture:
        g_log.Printf("TVTexture:(-----)");
        break;
    case TVMatrixArray:
        // A count of 0, as a null array leaves it, prints nothing and never touches the pointer.
        for (unsigned i = 0; i < m_uMatrixCount; ++i)
        {
            g_log.Printf("TVMatrixArray[%i]:", int(i));
            DumpMatrix(m_pMatrixArray[i], "", "                  ");
        }
        break;
    case TVVectorArray:
        for (unsigned i = 0; i < m_uVectorCount; ++i)
        {
            const D3DXVECTOR4& v = m_pVectorArray[i];
            g_log.Printf("TVVectorArray[%i]:(%f, %f, %f, %f)", int(i), v.x, v.y, v.z, v.w);
        }
        break;
    default:
        g_log.Printf("Error in %s, line %u\n", "include\\Engine\\Effect.h", 86u);
        break;
    }
}
