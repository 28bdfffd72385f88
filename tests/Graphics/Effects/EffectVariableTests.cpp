// Effect variables: the kind rule of the writers, array clipping and copying.
#include <gtest/gtest.h>

#include "Engine/Effect.h"
#include "TestHelpers.h"

#include <functional>

// Each case makes its writes on a fresh variable and then reads all its values back, so a refused
// write shows as a value still at its default. The first single write fixes the kind: after
// SetDWORD(5), SetVector(1, 2, 3, 4) leaves the kind at TVDWORD and the vector's x at 0. An array
// write changes the kind even then, but leaves the single value already stored, so the DWORD still
// reads 5.
TEST(EffectVariableTest, FirstSingleWriteFixesTheKindArraysTakeItAlways)
{
    // Only an address to compare. No texture object stands behind it, so nothing that handles it
    // may call through it.
    IDirect3DBaseTexture9* pTexture = reinterpret_cast<IDirect3DBaseTexture9*>(0x1000);
    D3DXVECTOR4 vectors[2];
    D3DXMATRIX scale;
    D3DXMatrixScaling(&scale, 2.0f, 2.0f, 2.0f);
    struct TCase
    {
        const char* szWhat;
        std::function<void(EffectVariable&)> write;
        EffectVariableType kind;
        DWORD dwValue;
        // An unwritten matrix reads as identity, hence 1 as the default for _11 against 0 for the
        // other values. Only a stored scale matrix gives 2; binding it as an array leaves the
        // single matrix at identity.
        float fVectorX, fMatrix11;
        IDirect3DBaseTexture9* pTexture;
    } cases[] = {
        {"nothing written", [](EffectVariable&) {}, TVUndefined, 0, 0.0f, 1.0f, nullptr},
        {"DWORD", [](EffectVariable& v) { v.SetDWORD(5); }, TVDWORD, 5, 0.0f, 1.0f, nullptr},
        {"DWORD, then vector", [](EffectVariable& v) { v.SetDWORD(5).SetVector(1, 2, 3, 4); }, TVDWORD, 5, 0.0f,
         1.0f, nullptr},
        {"vector, then DWORD", [](EffectVariable& v) { v.SetVector(1, 2, 3, 4).SetDWORD(7); }, TVVector, 0, 1.0f,
         1.0f, nullptr},
        {"matrix, then texture", [&](EffectVariable& v) { v.SetMatrix(scale).SetTexture(pTexture); }, TVMatrix, 0,
         0.0f, 2.0f, nullptr},
        {"texture, then DWORD", [&](EffectVariable& v) { v.SetTexture(pTexture).SetDWORD(3); }, TVTexture, 0, 0.0f,
         1.0f, pTexture},
        {"DWORD, then vector array", [&](EffectVariable& v) { v.SetDWORD(5).SetVectorArray(vectors, 0); },
         TVVectorArray, 5, 0.0f, 1.0f, nullptr},
        {"vector, then matrix array", [&](EffectVariable& v) { v.SetVector(1, 0, 0, 0).SetMatrixArray(&scale, 0); },
         TVMatrixArray, 0, 1.0f, 1.0f, nullptr},
        {"vector array, then DWORD", [&](EffectVariable& v) { v.SetVectorArray(vectors, 0); v.SetDWORD(9); },
         TVVectorArray, 0, 0.0f, 1.0f, nullptr},
    };
    for (const TCase& c : cases)
    {
        EffectVariable variable("V", "Fx");
        c.write(variable);
        EXPECT_EQ(variable.GetKind(), c.kind) << c.szWhat;
        EXPECT_EQ(variable.GetDWORD(), c.dwValue) << c.szWhat;
        EXPECT_EQ(variable.GetVectorAddress()->x, c.fVectorX) << c.szWhat;
        EXPECT_EQ(variable.GetMatrixAddress()->_11, c.fMatrix11) << c.szWhat;
        // The identity and the scaling by 2 both have 1 here, so one value serves all cases.
        EXPECT_EQ(variable.GetMatrixAddress()->_44, 1.0f) << c.szWhat;
        EXPECT_EQ(variable.GetTexture(), c.pTexture) << c.szWhat;
    }
}

TEST(EffectVariableTest, ArraysLongerThanTheCapacityAreLoggedAndClipped)
{
    D3DXVECTOR4 vectors[10];
    D3DXMATRIX matrices[1];
    CLogWatch log;
    EffectVariable vectorVariable("Palette", "Skin");
    vectorVariable.SetArrayCapacity(8);
    // Of the 10 vectors asked for, 8 fit: the return value is the count bound, not the count asked
    // for.
    EXPECT_EQ(vectorVariable.SetVectorArray(vectors, 10), 8u);
    // The variable keeps the caller's pointer and copies no elements, so the array must live as
    // long as the binding is used.
    EXPECT_EQ(vectorVariable.GetVectorArray(), vectors);
    EXPECT_EQ(vectorVariable.GetVectorCount(), 8u);
    EXPECT_EQ(log.Count("Error: constant float4 vector array too big (10 > 8) [Skin: Palette]\n"), 1);

    // No capacity is set here, and the default is 0, so even a single matrix is clipped away. The
    // kind and the pointer are taken all the same.
    EffectVariable matrixVariable("Bones", "Skin");
    EXPECT_EQ(matrixVariable.SetMatrixArray(matrices, 1), 0u);
    EXPECT_EQ(matrixVariable.GetMatrixArray(), matrices);
    EXPECT_EQ(matrixVariable.GetMatrixCount(), 0u);
    EXPECT_EQ(matrixVariable.GetKind(), TVMatrixArray);
    EXPECT_EQ(log.Count("Error: constant float4x4 matrix array too big (1 > 0) [Skin: Bones]\n"), 1);

    // Within the capacity nothing is logged.
    EXPECT_EQ(vectorVariable.SetVectorArray(vectors, 3), 3u);
    // The two are the vector and the matrix message from above; the write of 3 into a capacity of
    // 8 added none.
    EXPECT_EQ(log.Count("too big"), 2);
}

TEST(EffectVariableTest, AssignmentCopiesEveryMemberTheNamesIncluded)
{
    D3DXVECTOR4 vectors[4];
    EffectVariable source("Source", "FxA");
    source.SetArrayCapacity(4);
    source.SetVectorArray(vectors, 3);
    EffectVariable target("Target", "FxB");
    // Gives the target a kind and a value of its own. Assignment is not bound by the kind rule of
    // the writers: it replaces both, so the DWORD goes from 1 back to the source's 0.
    target.SetDWORD(1);
    target = source;
    EXPECT_EQ(target.GetName(), "Source");
    EXPECT_EQ(target.GetEffectName(), "FxA");
    EXPECT_EQ(target.GetKind(), TVVectorArray);
    EXPECT_EQ(target.GetVectorArray(), vectors);
    EXPECT_EQ(target.GetVectorCount(), 3u);
    EXPECT_EQ(target.GetArrayCapacity(), 4u);
    EXPECT_EQ(target.GetDWORD(), 0u);
}

// Passes hand the array to the device as it is: a count without elements must not reach it.
TEST(EffectVariableTest, ANullArrayBindsNoElements)
{
    CLogWatch log;
    EffectVariable variable("Bones", "Skin");
    variable.SetArrayCapacity(8);
    // The count of 2 is within the capacity of 8, so the null pointer alone brings it down to 0.
    EXPECT_EQ(variable.SetMatrixArray(nullptr, 2), 0u);
    EXPECT_EQ(variable.GetKind(), TVMatrixArray);
    EXPECT_EQ(variable.SetVectorArray(nullptr, 3), 0u);
    EXPECT_EQ(variable.GetVectorCount(), 0u);
    EXPECT_EQ(log.Count("array without elements"), 2);
    // Null with a count of 0 is a valid empty array, so the number of messages stays at 2.
    EXPECT_EQ(variable.SetVectorArray(nullptr, 0), 0u);
    EXPECT_EQ(log.Count("array without elements"), 2);
}
