// The parameter tree: line counting and numbering, value rules (clamps, steps, candidates, edit
// texts), the filter walk and the stability of addresses while the tree grows.
#include "TuningTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>

using namespace TuningTestSupport;

namespace
{
// The name must belong to a line that has already been parsed: the tests dereference the result
// without checking it.
TuningControl::CLeaf* Leaf(TuningControl& control, const std::string& strName)
{
    return control.GetLeaf(strName, false);
}

TEST(TuningTreeTest, LinesCountAndNumberBranchesBeforeParameters)
{
    TuningControl control;
    // A is both a branch and a parameter here. The tree keeps the two apart, so neither replaces
    // the other, and the branch takes the earlier line.
    ParseLines(control, {"A.B 1", "A 2", "V[] 1; 2; 3"});
    control.GetRoot().SetExpanded(true);
    TuningControl::CBranch& root = control.GetRoot();
    ASSERT_EQ(root.GetBranches().size(), 1u);
    ASSERT_EQ(root.GetLeaves().size(), 2u);
    // A hidden parameter counts no lines, as the Hide at the end of the test shows, so each one is
    // unhidden before counting. The loop sees the entries as const, hence the cast.
    for (const auto& leaf : root.GetLeaves())
        const_cast<TuningControl::CLeaf&>(leaf.second).Unhide();
    root.GetChildBranch("A")->GetChildLeaf("B")->Unhide();

    TuningControl::CLeaf* pVector = root.GetChildLeaf("V");
    EXPECT_EQ(pVector->CountLines(), 1);
    // An open vector takes one line for its header and one for each value, here 1 + 3; a closed
    // one takes the header alone.
    pVector->SetExpanded(true);
    EXPECT_EQ(pVector->CountLines(), 4);
    // The root, the closed branch A (one line, whatever it holds), parameter A, then the four
    // lines of V.
    EXPECT_EQ(root.CountLines(), 1 + 1 + 1 + 4);

    TuningControl::CLineRef line = root.GetLine(0, "");
    EXPECT_EQ(line.m_pNode, &root);
    EXPECT_EQ(line.m_valueIndex, -1);
    EXPECT_EQ(line.m_strPath, "");
    line = root.GetLine(1, "");
    EXPECT_EQ(line.m_pNode, root.GetChildBranch("A"));
    EXPECT_EQ(line.m_strPath, "A");
    line = root.GetLine(2, "");
    EXPECT_EQ(line.m_pNode, root.GetChildLeaf("A"));
    EXPECT_EQ(line.m_valueIndex, 0);
    line = root.GetLine(3, "");
    EXPECT_EQ(line.m_pNode, pVector);
    EXPECT_EQ(line.m_valueIndex, -1);
    EXPECT_EQ(root.GetLine(6, "").m_valueIndex, 2);
    EXPECT_EQ(root.GetLine(7, "").m_pNode, nullptr);
    EXPECT_EQ(root.FindLine({"V"}, 1), 5);
    // Finding a line assumes the branches on the way are open (the selection opens them first).
    EXPECT_EQ(root.FindLine({"A", "B"}, 0), 2);
    // Hiding outweighs expansion: V is still expanded, yet it has no lines and looking for it
    // gives a negative number.
    pVector->Hide();
    EXPECT_EQ(pVector->CountLines(), 0);
    EXPECT_LT(root.FindLine({"V"}, -1), 0);
}

// The line has to describe a parameter called X, because the loop looks up that name.
struct ValueCase
{
    const char* szLine;
    float set;
    float expected;
};

TEST(TuningTreeTest, SetClampsToTheRangeAndBooleansToZeroOrOne)
{
    // In the reversed range <10, 5> the maximum wins: 7 is raised to 10 and then lowered to 5, and
    // 20 also ends at 5. A boolean ignores the sign, so -2 gives 1, while -1e-11 is close enough
    // to zero to give 0. A missing minimum leaves -FLT_MAX alone.
    const ValueCase cases[] = {
        {"X 0 <0, 5>", 7.0f, 5.0f},         {"X 0 <0, 5>", -1.0f, 0.0f},  {"X 0 <10, 5>", 7.0f, 5.0f},
        {"X 0 <10, 5>", 20.0f, 5.0f},       {"X 0 (bool)", 0.3f, 1.0f},   {"X 0 (bool)", -1e-11f, 0.0f},
        {"X 0 (bool)", -2.0f, 1.0f},        {"X 0 <, 1>", -FLT_MAX, -FLT_MAX},
    };
    for (const ValueCase& c : cases)
    {
        // A fresh control for each case, since a second X in the same tree would be logged as a
        // duplicate name.
        TuningControl control;
        ParseLines(control, {c.szLine});
        TuningControl::CValue& value = Leaf(control, "X")->GetValueList().front();
        value.Set(c.set);
        EXPECT_EQ(value.GetValue(), c.expected) << c.szLine << " set " << c.set;
    }
}

TEST(TuningTreeTest, StepsAreClampedAndNormalisedByType)
{
    TuningControl control;
    ParseLines(control, {"F 1 0.01", "I 1 0.01 (int)", "M 9 <, 10> (int)", "B 0 (bool)", "Big 3e38 1e38"});
    TuningControl::CLeaf* pF = Leaf(control, "F");
    // The arguments are the value's index and the direction. The step 0.01 is kept as the exponent
    // -2, so 1 becomes 1.01.
    pF->StepValue(0, 1);
    EXPECT_FLOAT_EQ(pF->GetValueList().front().GetValue(), 1.01f);
    TuningControl::CLeaf* pI = Leaf(control, "I");
    // The line asks for a step of 0.01, but an integer's exponent does not go below 0, so one step
    // adds 1.
    EXPECT_EQ(pI->GetDescription().m_stepExponent, 0);
    pI->StepValue(0, 1);
    EXPECT_EQ(pI->GetValueList().front().GetValue(), 2.0f);
    pI->ChangeStepExponent(-3);
    EXPECT_EQ(pI->GetDescription().m_stepExponent, 0);
    TuningControl::CLeaf* pM = Leaf(control, "M");
    // The first step goes from 9 to 10 and the second is held there by the maximum.
    pM->StepValue(0, 1);
    pM->StepValue(0, 1);
    EXPECT_EQ(pM->GetValueList().front().GetValue(), 10.0f);
    TuningControl::CLeaf* pB = Leaf(control, "B");
    // A boolean's exponent stays 0 even when raised, and stepping up twice stops at 1 instead of
    // wrapping round to 0.
    pB->ChangeStepExponent(2);
    EXPECT_EQ(pB->GetDescription().m_stepExponent, 0);
    pB->StepValue(0, 1);
    pB->StepValue(0, 1);
    EXPECT_EQ(pB->GetValueList().front().GetValue(), 1.0f);
    // Steps and exponents stop at what a float holds, so no infinity is ever written.
    TuningControl::CLeaf* pBig = Leaf(control, "Big");
    for (int i = 0; i < 5; ++i)
        pBig->StepValue(0, 1);
    EXPECT_EQ(pBig->GetValueList().front().GetValue(), FLT_MAX);
    for (int i = 0; i < 100; ++i)
        pBig->ChangeStepExponent(1);
    EXPECT_EQ(pBig->GetDescription().m_stepExponent, 38);
    // Far more steps than needed: at 1e38 each, about seven cover the whole way from FLT_MAX to
    // -FLT_MAX, and the rest must leave the value there.
    for (int i = 0; i < 100; ++i)
        pBig->StepValue(0, -1);
    EXPECT_EQ(pBig->GetValueList().front().GetValue(), -FLT_MAX);
    for (int i = 0; i < 200; ++i)
        pBig->ChangeStepExponent(-1);
    EXPECT_EQ(pBig->GetDescription().m_stepExponent, -10);
}

TEST(TuningTreeTest, CandidatesCycleAndMatchWithinThePrecision)
{
    TuningControl control;
    // P is 0.000004 away from its candidate and matches at the default precision of -5, while Q,
    // 0.00001 away, does not. R's precision of -2 is coarser, so a difference of 0.004 still
    // matches.
    ParseLines(control, {"C 2 {off = 0} {on = 1} {auto = 2}", "P 1.000004 {one = 1}", "Q 1.00001 {one = 1}",
                         "R 1.004 (-2) {one = 1}"});
    TuningControl::CLeaf* pC = Leaf(control, "C");
    TuningControl::CValue& c = pC->GetValueList().front();
    EXPECT_TRUE(c.IsCandidateMode());
    EXPECT_EQ(c.ToString(), "auto");
    // With candidates a step moves through the list and wraps at both ends: up from the last,
    // auto, to off, then down again to auto.
    pC->StepValue(0, 1);
    EXPECT_EQ(c.ToString(), "off");
    pC->StepValue(0, -1);
    EXPECT_EQ(c.ToString(), "auto");
    EXPECT_EQ(Leaf(control, "P")->GetValueList().front().ToString(), "one");
    TuningControl::CValue& q = Leaf(control, "Q")->GetValueList().front();
    EXPECT_FALSE(q.IsCandidateMode()) << "no candidate matches when the value is made";
    // The mode can be switched on without a match; the text is then a placeholder, as no candidate
    // name fits the number.
    q.SetCandidateMode(true);
    EXPECT_EQ(q.ToString(), "--Undefined--");
    EXPECT_EQ(Leaf(control, "R")->GetValueList().front().FindCandidate(), 0);
}

TEST(TuningTreeTest, DisplayTextsByType)
{
    TuningControl control;
    // Integer texts drop the fraction towards zero, so -7.9 reads -7. H lies far outside the int
    // range, where a plain C++ conversion is undefined, so its text stops at the largest int.
    ParseLines(control, {"F 2", "I -7.9 (int)", "B 0.5 (bool)", "Z 0 (bool)", "H 3e38 (int)"});
    EXPECT_EQ(Leaf(control, "F")->GetValueList().front().ToString(), "2.0000000000");
    EXPECT_EQ(Leaf(control, "I")->GetValueList().front().ToString(), "-7");
    EXPECT_EQ(Leaf(control, "B")->GetValueList().front().ToString(), "true");
    EXPECT_EQ(Leaf(control, "Z")->GetValueList().front().ToString(), "false");
    EXPECT_EQ(Leaf(control, "H")->GetValueList().front().ToString(), "2147483647");
}

// The result and the value are checked separately, because a text can be reported as bad and still
// change the value.
struct EditCase
{
    const char* szLine;
    const char* szEdit;
    bool bResult;
    float expected;
};

TEST(TuningTreeTest, EditTextsApplyAsNumbers)
{
    // For "5x" the leading 5 is applied although the result is false; "abc" and "--1" have no
    // leading number and leave 1 in place. Numbers beyond the float range are held at its ends,
    // whereas the line parser refuses them.
    const EditCase cases[] = {
        {"X 1 <, 10> (int)", "12.5", true, 10.0f}, {"X 1", "abc", false, 1.0f},   {"X 1", "5x", false, 5.0f},
        {"X 1", "-.25", true, -0.25f},             {"X 1", "1e39", true, FLT_MAX}, {"X 1", "-1e400", true, -FLT_MAX},
        {"X 1", "--1", false, 1.0f},
    };
    for (const EditCase& c : cases)
    {
        TuningControl control;
        ParseLines(control, {c.szLine});
        TuningControl::CValue& value = Leaf(control, "X")->GetValueList().front();
        for (const char* p = c.szEdit; *p; ++p)
            value.AppendEditText(*p);
        // While an edit text is pending it is what the value displays. Parsing uses it up whether
        // or not it succeeds, so the second parse below finds nothing.
        EXPECT_EQ(value.ToString(), c.szEdit);
        EXPECT_EQ(value.ParseEditText(), c.bResult) << c.szEdit;
        EXPECT_EQ(value.GetValue(), c.expected) << c.szEdit;
        EXPECT_EQ(value.GetEditText(), "");
        EXPECT_FALSE(value.ParseEditText()) << "an empty edit text changes nothing";
    }
}

TEST(TuningTreeTest, VectorValuesAreInsertedAndRemovedButNeverEmptied)
{
    TuningControl control;
    ParseLines(control, {"V[] 1; 2"});
    TuningControl::CLeaf* pV = Leaf(control, "V");
    // A new 0 goes in after the given index, so -1 puts it in front. The list is then 0;1;2, and
    // index 2 appends.
    pV->InsertValue(-1);
    pV->InsertValue(2);
    EXPECT_EQ(Dump(control), "V[]=0;1;2;0");
    // Three removals at the front leave only the 0 appended last; the other three must not take it
    // away.
    for (int i = 0; i < 6; ++i)
        pV->RemoveValue(0);
    EXPECT_EQ(Dump(control), "V[]=0");
}

TEST(TuningTreeTest, FilterShowsMatchingParametersAndOpensTheirBranches)
{
    TuningControl control;
    ParseLines(control, {"Camera.Speed 1", "Camera.Height 1", "Fog.CamDistance 1", "Fog.Start 1", "Other 1"}, 1);
    TuningControl::CBranch& root = control.GetRoot();
    // Case is ignored: "CAM" matches both the branch Camera, which shows everything in it, and the
    // parameter CamDistance inside Fog.
    root.ApplyFilter({"CAM"});
    TuningControl::CBranch* pFog = root.GetChildBranch("Fog");
    EXPECT_TRUE(root.GetChildBranch("Camera")->GetChildLeaf("Height")->IsShown()) << "its branch's name matched";
    EXPECT_TRUE(pFog->GetChildLeaf("CamDistance")->IsShown());
    EXPECT_FALSE(pFog->GetChildLeaf("Start")->IsShown());
    EXPECT_FALSE(root.GetChildLeaf("Other")->IsShown());
    EXPECT_TRUE(pFog->IsOpenedByFilter());
    EXPECT_TRUE(root.IsOpenedByFilter());

    // Two words: below branches whose names hold "A", parameters holding "X".
    TuningControl other;
    ParseLines(other, {"Axis.X 1", "Axis.Y 1", "Axis.Max.Z 1", "Box.X 1", "Box.Y 1"}, 1);
    other.GetRoot().ClearOpenedByFilter();
    other.GetRoot().ApplyFilter({"A", "X"});
    TuningControl::CBranch* pAxis = other.GetRoot().GetChildBranch("Axis");
    EXPECT_TRUE(pAxis->GetChildLeaf("X")->IsShown());
    EXPECT_FALSE(pAxis->GetChildLeaf("Y")->IsShown());
    EXPECT_TRUE(pAxis->GetChildBranch("Max")->GetChildLeaf("Z")->IsShown()) << "all of Max, whose name holds X";
    EXPECT_FALSE(other.GetRoot().GetChildBranch("Box")->GetChildLeaf("X")->IsShown());
    EXPECT_TRUE(pAxis->IsOpenedByFilter());
    // No SetExpanded call was made on this branch: being opened by the filter is enough to count
    // as expanded.
    EXPECT_TRUE(pAxis->IsExpanded());
    // Expanding explicitly clears what the filter opened.
    pAxis->SetExpanded(false);
    EXPECT_FALSE(pAxis->IsExpanded());
    // No words: everything is shown again.
    other.GetRoot().ApplyFilter({});
    EXPECT_TRUE(other.GetRoot().GetChildBranch("Box")->GetChildLeaf("X")->IsShown());
}

TEST(TuningTreeTest, AddressesSurviveTheGrowthOfTheTree)
{
    TuningControl control;
    ParseLines(control, {"A.X 1 {one = 1}"});
    // Callers may keep this pointer and read or write through it later, so growing the tree must
    // not move the value.
    float* pValue = control.GetValuePtr("A.X");
    control.GetRoot().SetExpanded(true);
    control.GetRoot().GetChildBranch("A")->SetExpanded(true);
    TuningControl::CLeaf* pLeaf = Leaf(control, "A.X");
    const TuningControl::CDescription* pDescription = pLeaf->GetValueList().front().GetDescription();
    control.SelectPath({"A", "X"}, 0);
    TuningControl::CNode* pSelected = control.GetSelectedNode();
    ASSERT_EQ(pSelected, pLeaf);
    for (int i = 0; i < 2000; ++i)
    {
        // Asking for an unknown name adds it, so this grows both A's own parameters and the root's
        // branches, enough to expose storage that moves its elements.
        control.GetValuePtr("A.N" + std::to_string(i));
        control.GetValuePtr("B" + std::to_string(i) + ".Y");
    }
    EXPECT_EQ(control.GetValuePtr("A.X"), pValue);
    EXPECT_EQ(Leaf(control, "A.X"), pLeaf);
    EXPECT_EQ(pLeaf->GetValueList().front().GetDescription(), pDescription);
    EXPECT_EQ(pDescription, &pLeaf->GetDescription());
    EXPECT_EQ(control.GetSelectedNode(), pSelected);
    // The text comes from the candidates in the description, so it also shows that the value's
    // link to its description still works.
    EXPECT_EQ(pLeaf->GetValueList().front().ToString(), "one");
}

TEST(TuningTreeTest, ModifiedLooksAtShownParametersOnly)
{
    TuningControl control;
    ParseLines(control, {"A.X 1", "Y 2"});
    EXPECT_FALSE(control.IsModified());
    *control.GetValuePtr("A.X") = 1.5f;
    EXPECT_TRUE(control.IsModified());
    // A.X still holds 1.5; it is only left out of the check because its branch is no longer shown.
    control.GetRoot().GetChildBranch("A")->SetShown(false);
    EXPECT_FALSE(control.IsModified());
    *control.GetValuePtr("Y") = 2.0f + 1e-7f;
    EXPECT_FALSE(control.IsModified()) << "within the tolerance";
}
}
