// Effects: conditions, techniques named for their effect, deep copies, meta effects read from
// their raw text and built from what their Lua blocks print, and the choice of a technique the
// device validates.
#include "Engine/Effect.h"
#include "Engine/EffectManager.h"
#include "Engine/Storage.h"
#include "Graphics/Effects/EffectTestDevice.h"
#include "TestHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
// A technique of one pass whose first stage selects the given colour operation.
Technique MakeTechnique(const std::string& strName, const std::vector<DWORD>& passOps)
{
    // One pass is added for each entry of passOps, so an empty list gives a technique without
    // passes, which one of the validation cases needs.
    Technique technique;
    technique.SetName(strName);
    for (DWORD dwOp : passOps)
    {
        Pass pass;
        pass.AddTextureStageState(0, D3DTSS_COLOROP, dwOp, nullptr);
        // With the cull mode and the address mode a pass touches all three kinds of device state,
        // render, stage and sampler, that the validation test compares before and after.
        pass.AddRenderState(D3DRS_CULLMODE, D3DCULL_NONE, nullptr);
        pass.AddSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP, nullptr);
        technique.AddPass(pass);
    }
    return technique;
}

std::vector<std::string> ConditionNames(const Effect& effect)
{
    std::vector<std::string> names;
    effect.GetConditionTextures(names);
    return names;
}

// Reads the types straight from the condition's entries, in the order they were added; a texture
// added with a null type shows up as an empty string.
std::vector<std::string> ConditionTypes(const Effect& effect)
{
    std::vector<std::string> types;
    for (const ConditionTexture& entry : effect.GetCondition())
        types.push_back(entry.strType);
    return types;
}

// Meta effects run in the effect manager's Lua host, "require" reaching a folder the test fills.
class MetaEffectTest : public ::testing::Test
{
protected:
    // This body runs after all members are built, so the manager already holds the address of
    // m_storage when the disk is added to it.
    MetaEffectTest() : m_folder("EffectClassTests")
    {
        m_disk.SetRoot(m_folder.GetPath());
        m_storage.AddStorage(&m_disk, false);
    }
    // Runs before the members are destroyed, so the disk is taken out of the storage while both
    // still exist.
    ~MetaEffectTest() override
    {
        m_storage.RemoveStorage(&m_disk);
    }

    // Sets the host on each call, because a test may assign a fresh Effect to m_effect between two
    // loads. The result is that of LoadMetaEffect: false for a text without a complete Lua block.
    bool Load(const std::string& strText)
    {
        m_effect.GetMetaText().SetHost(&m_host);
        return m_effect.LoadMetaEffect(strText.data(), unsigned(strText.size()));
    }

    // The order of the members matters: m_manager takes the address of m_storage, and m_host is
    // bound from m_manager. Destruction runs the other way, so m_effect goes before the manager
    // whose Lua host it was given.
    CTempFolder m_folder;
    Storage::CDiskStorage m_disk;
    Storage::CMetaStorage m_storage;
    // The manager sets its host up: "require" over the storage, the variable table, the functions.
    EffectManager m_manager{&m_storage};
    CLuaHost& m_host = *m_manager.GetLuaHost();
    Effect m_effect;
};

// Both texts are searched for in the log, so their wording must match the message exactly, down to
// the space before the line end. BadBlock leaves out which block failed and so serves the name and
// the condition cases alike.
const char* const SecondBlock = "Error: second Condition block in meta effect \n";
const char* const BadBlock = "block in meta effect does not parse";

// One header text and the state the effect must have after loading it. In each case the load
// itself succeeds, even when a block is faulty: the fault shows only in the log and in the field
// left empty. szName is printed when a check fails.
struct SMetaHeaderCase
{
    const char* szName;
    std::string strText;
    const char* szEffectName;
    std::vector<std::string> condition;
    const char* szLogged; // null: nothing is logged
};

// A complete Lua block is what makes a text a meta effect; this one prints an empty string, so it
// adds nothing the cases would have to allow for.
const std::string LuaLine = "<lua>print('')</lua>\n";
} // namespace

TEST(EffectTest, ConditionMatchesItsNamesInAnyOrder)
{
    Effect effect;
    effect.AddConditionTexture("Diffuse", nullptr);
    effect.AddConditionTexture("Bump", "Normal");
    EXPECT_THAT(ConditionNames(effect), ElementsAre("Diffuse", "Bump"));
    EXPECT_THAT(ConditionTypes(effect), ElementsAre("", "Normal"));

    // Against the condition Diffuse, Bump these fail for a missing name, an extra name, a
    // different case, and a repeated name that brings the count to two without supplying Bump.
    const struct
    {
        std::vector<std::string> maps;
        bool bMatches;
    } cases[] = {
        {{"Diffuse", "Bump"}, true},
        {{"Bump", "Diffuse"}, true},
        {{"Diffuse"}, false},
        {{"Diffuse", "Bump", "Light"}, false},
        {{"Diffuse", "bump"}, false},
        {{"Diffuse", "Diffuse"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effect.MatchesCondition(c.maps), c.bMatches) << ::testing::PrintToString(c.maps);
    // An effect without a condition matches a material without maps.
    EXPECT_TRUE(Effect().MatchesCondition({}));
}

TEST(EffectTest, AddedTechniquesCarryTheEffectNameAsItStoodThen)
{
    Effect effect;
    effect.SetName("Water");
    Technique technique = MakeTechnique("First", {D3DTOP_MODULATE});
    // Called for its side effect: nothing has added Tint before, so asking for it makes the
    // variable that the added copies are checked for below.
    technique.GetVariable("Tint");
    effect.AddTechnique(technique);
    effect.SetName("Sea");
    // The same technique goes in twice, with the effect renamed in between, so the two stored
    // copies differ only in the effect name.
    effect.AddTechnique(technique);

    ASSERT_EQ(effect.GetTechniqueCount(), 2);
    EXPECT_EQ(effect.GetTechnique(0).GetEffectName(), "Water");
    EXPECT_EQ(effect.GetTechnique(1).GetEffectName(), "Sea");
    // The name is written into the stored copy; the caller's technique stays without one.
    EXPECT_EQ(technique.GetEffectName(), "");

    CLogWatch log;
    // Setting a variable the technique does not have writes one log message, and that message
    // quotes the effect name the technique carries, still the old one.
    effect.GetTechnique(0).SetVariable("Missing", DWORD(1));
    EXPECT_EQ(log.Count("in effect \"Water\""), 1);
    EXPECT_EQ(effect.GetTechnique(0).GetVariable("Tint")->GetEffectName(), "Water");
    // Different addresses show that the stored technique has a variable object of its own, so
    // setting it cannot reach the caller's technique.
    EXPECT_NE(effect.GetTechnique(0).GetVariable("Tint"), technique.GetVariable("Tint"));
}

TEST(EffectTest, CopiesAreDeep)
{
    Effect effect;
    effect.SetName("Water");
    effect.SetSource("Water.xml");
    effect.AddConditionTexture("Diffuse", "2D");
    Technique technique = MakeTechnique("First", {D3DTOP_MODULATE});
    technique.GetVariable("Tint")->SetDWORD(1);
    effect.AddTechnique(technique);

    Effect copy(effect);
    // Written through the copy only: if the two effects shared the variable, the original would
    // read 2 instead of 1 on the next line.
    copy.GetTechnique(0).SetVariable("Tint", DWORD(2));
    EXPECT_EQ(effect.GetTechnique(0).GetVariable("Tint")->GetDWORD(), 1u);
    EXPECT_EQ(copy.GetTechnique(0).GetVariable("Tint")->GetDWORD(), 2u);
    EXPECT_EQ(copy.GetName(), "Water");
    EXPECT_EQ(copy.GetSource(), "Water.xml");
    EXPECT_THAT(ConditionTypes(copy), ElementsAre("2D"));
    EXPECT_EQ(copy.GetTechnique(0).GetPassCount(), 1);
    // An effect put together by hand is neither meta nor built, and copying does not change that.
    EXPECT_FALSE(copy.IsMeta());
    EXPECT_FALSE(copy.IsBuilt());
}

TEST_F(MetaEffectTest, TextWithoutLuaLeavesTheEffectAlone)
{
    m_effect.SetName("Old");
    m_effect.AddTechnique(MakeTechnique("First", {D3DTOP_MODULATE}));
    m_effect.AddConditionTexture("Diffuse", nullptr);
    // No Lua block, no text at all, and a Lua tag that is not closed. The effect is not reset
    // between them, so a change made by one text would also fail the checks of the next.
    const std::string texts[] = {"<Effect><Name>New</Name></Effect>", "", "<lua>x"};
    for (const std::string& strText : texts)
    {
        EXPECT_FALSE(Load(strText)) << strText;
        EXPECT_EQ(m_effect.GetName(), "Old");
        EXPECT_EQ(m_effect.GetTechniqueCount(), 1);
        EXPECT_THAT(ConditionNames(m_effect), ElementsAre("Diffuse"));
        EXPECT_FALSE(m_effect.IsMeta());
    }
}

TEST_F(MetaEffectTest, NameAndConditionComeFromTheirFirstOneLineBlocks)
{
    // Declared ahead of the table because one case keeps the pointer from its c_str(), which has
    // to stay valid until the loop is done.
    const std::string strLongLine(20000, 'x');
    // A faulty block empties only its own field: with the name A and a condition whose Texture tag
    // is not closed, the name stays A, the condition is empty and the message is logged.
    const SMetaHeaderCase cases[] = {
        {"the effect name precedes the technique names",
         "<Effect>\n<Name>BasicDiffuseBumpOmni</Name>\n" + LuaLine + "<Technique><Name>First</Name></Technique>",
         "BasicDiffuseBumpOmni", {}, nullptr},
        {"a condition on one line gives its textures in order",
         "<Name>A</Name>\n<Condition><Texture>Diffuse</Texture><Texture Type=\"Cube\">Environment</Texture>"
         "<Texture>Bump</Texture></Condition>\n" + LuaLine,
         "A", {"Diffuse", "Environment", "Bump"}, nullptr},
        {"a condition over several lines is not read",
         "<Name>A</Name>\n<Condition>\n<Texture>Diffuse</Texture>\n</Condition>\n" + LuaLine, "A", {}, nullptr},
        {"a condition over CR lines is not read",
         "<Name>A</Name>\r<Condition>\r<Texture>Diffuse</Texture></Condition>\r" + LuaLine, "A", {}, nullptr},
        {"the second of two one-line conditions is reported",
         "<Condition><Texture>Diffuse</Texture></Condition>\n"
         "<Condition><Texture>Bump</Texture></Condition>\n" + LuaLine,
         "", {"Diffuse"}, SecondBlock},
        {"a split block is passed for the next opening tag",
         "<Name>\nA</Name><Name>B</Name>\n" + LuaLine, "B", {}, nullptr},
        {"two opening tags on one line: the block starts at the first",
         "<Name><Name>C</Name>\n" + LuaLine, "", {}, BadBlock},
        {"no blocks", LuaLine, "", {}, nullptr},
        {"a name block that does not parse", "<Name>A<b></Name>\n" + LuaLine, "", {}, BadBlock},
        {"a condition block that does not parse",
         "<Name>A</Name><Condition><Texture>Diffuse</Condition>\n" + LuaLine, "A", {}, BadBlock},
        {"an empty name", "<Name></Name>\n" + LuaLine, "", {}, nullptr},
        {"a long line", "<Name>" + strLongLine + "</Name>" + strLongLine + "\n" + LuaLine, strLongLine.c_str(), {},
         nullptr},
        {"lua in the middle of a one-line condition",
         "<Condition><Texture>Diffuse</Texture><lua>print('')</lua></Condition>", "", {"Diffuse"}, nullptr},
    };
    for (const SMetaHeaderCase& c : cases)
    {
        // Each case starts from an effect that already has a name and a technique, so an empty
        // name or a count of 0 proves that the load cleared them: the case without blocks must end
        // with an empty name, not with Old.
        m_effect = Effect();
        m_effect.SetName("Old");
        m_effect.AddTechnique(MakeTechnique("First", {D3DTOP_MODULATE}));
        // Made after the setup, so GetNewText holds only what this case's load wrote.
        CLogWatch log;
        EXPECT_TRUE(Load(c.strText)) << c.szName;
        EXPECT_TRUE(m_effect.IsMeta()) << c.szName;
        // Loading reads just the header. The techniques come with the build, after the Lua blocks
        // have run, which is why their count is 0 until then.
        EXPECT_FALSE(m_effect.IsBuilt()) << c.szName;
        EXPECT_EQ(m_effect.GetTechniqueCount(), 0) << c.szName;
        EXPECT_EQ(m_effect.GetName(), c.szEffectName) << c.szName;
        EXPECT_EQ(ConditionNames(m_effect), c.condition) << c.szName;
        if (c.szLogged)
            EXPECT_THAT(log.GetNewText(), HasSubstr(c.szLogged)) << c.szName;
        else
            EXPECT_EQ(log.GetNewText(), "") << c.szName;
    }
    // The table compares names only; the types are checked here for the condition of three
    // textures, where a missing Type attribute reads as an empty string.
    ASSERT_TRUE(Load(cases[1].strText));
    EXPECT_THAT(ConditionTypes(m_effect), ElementsAre("", "Cube", ""));
}

TEST_F(MetaEffectTest, AnUnknownBlockNameIsReported)
{
    ASSERT_TRUE(Load("<Name>A</Name>\n" + LuaLine));
    CLogWatch log;
    // Technique and Name are known block names and log nothing, though the loaded text has no
    // Technique block.
    m_effect.ReadMetaBlock("Technique");
    m_effect.ReadMetaBlock("Name");
    EXPECT_EQ(log.GetNewText(), "");
    // The text does hold a one-line Pass block, so the message has to be about the name and not
    // about a block that was not found.
    const std::string strText = "<Pass>x</Pass>\n" + LuaLine;
    ASSERT_TRUE(Load(strText));
    m_effect.ReadMetaBlock("Pass");
    EXPECT_EQ(log.Count("Error: unknown block name 'Pass' in meta effect \n"), 1);
}

TEST_F(MetaEffectTest, BlocksPrintingATechniqueBuildIntoTheEffect)
{
    // The Lua block prints technique Two only when Layers is 2, while Plain stands outside the
    // block and is there in either case. The number of techniques therefore tells whether the
    // block ran with the variable set.
    const std::string strText =
        "<Effect><Name>MetaWater</Name>\n"
        "<Condition><Texture>Diffuse</Texture></Condition>\n"
        "<lua>if Variable.Layers == 2 then print('<Technique><Name>Two</Name>"
        "<Pass><Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/></Stage></Pass>"
        "<Pass><Stage><Texture Value=\"Variable:Diffuse\"/></Stage></Pass></Technique>') end</lua>\n"
        "<Technique><Name>Plain</Name><Pass/></Technique></Effect>";
    ASSERT_TRUE(Load(strText));
    EXPECT_EQ(m_effect.GetName(), "MetaWater");
    EXPECT_THAT(ConditionNames(m_effect), ElementsAre("Diffuse"));

    const int32_t iLayers = 2;
    // The map holds the address of iLayers, not its value, so the variable has to outlive the call
    // that runs the block.
    const LuaVariableMap variables = {{"Layers", &iLayers}};
    CLogWatch log;
    MakeMetaEffectWithoutStaticVariables(&m_effect, &variables);
    EXPECT_EQ(log.GetNewText(), "");
    EXPECT_TRUE(m_effect.IsBuilt());
    EXPECT_TRUE(m_effect.GetMetaText().IsUpdated());
    EXPECT_EQ(m_effect.GetName(), "MetaWater");
    EXPECT_THAT(ConditionNames(m_effect), ElementsAre("Diffuse"));
    ASSERT_EQ(m_effect.GetTechniqueCount(), 2);
    // Printed text takes the place of its block, so Two comes before Plain, as in the document.
    EXPECT_EQ(m_effect.GetTechnique(0).GetName(), "Two");
    EXPECT_EQ(m_effect.GetTechnique(0).GetPassCount(), 2);
    EXPECT_EQ(m_effect.GetTechnique(0).GetEffectName(), "MetaWater");
    // The second pass names its texture with the prefix Variable:, which makes Diffuse a variable
    // of pass 1.
    EXPECT_TRUE(m_effect.GetTechnique(0).IsVariableUsedInPass("Diffuse", 1));
    EXPECT_EQ(m_effect.GetTechnique(1).GetName(), "Plain");

    // Built and run: a second call changes nothing; building again replaces, never appends.
    MakeMetaEffectWithoutStaticVariables(&m_effect, nullptr);
    // Had the block run again with the null map, Layers would be missing, Two would not be printed
    // and the count would be 1.
    EXPECT_EQ(m_effect.GetTechniqueCount(), 2);
    m_effect.BuildFromMetaText();
    // Appending would give four techniques here, and Diffuse twice in the condition.
    EXPECT_EQ(m_effect.GetTechniqueCount(), 2);
    EXPECT_THAT(ConditionNames(m_effect), ElementsAre("Diffuse"));

    // Without the variable the block prints nothing, and the missing name is reported.
    Effect unset;
    // This effect does not go through Load, so it needs its host set by hand before the text is
    // loaded.
    unset.GetMetaText().SetHost(&m_host);
    ASSERT_TRUE(unset.LoadMetaEffect(strText.data(), unsigned(strText.size())));
    MakeMetaEffectWithoutStaticVariables(&unset, nullptr);
    // The watch has been running since before the first build, so a count of 1 also shows that the
    // earlier calls did not write this message.
    EXPECT_EQ(log.Count("Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n"), 1);
    EXPECT_TRUE(unset.IsBuilt());
    ASSERT_EQ(unset.GetTechniqueCount(), 1);
    EXPECT_EQ(unset.GetTechnique(0).GetName(), "Plain");

    // An effect that is not meta and a null effect pointer are both passed over without a build.
    Effect plain;
    MakeMetaEffectWithoutStaticVariables(&plain, nullptr);
    MakeMetaEffectWithoutStaticVariables(nullptr, nullptr);
    EXPECT_FALSE(plain.IsBuilt());
}

TEST_F(MetaEffectTest, LoaderMessagesAreLoggedWithTheEffectName)
{
    // The texture value has no Variable: prefix, and the loader mentions it in its messages.
    const std::string strText = "<Effect><Name>Warned</Name>\n<lua>print('<Technique><Pass><Stage>"
                                "<Texture Value=\"Literal\"/></Stage></Pass></Technique>')</lua></Effect>";
    ASSERT_TRUE(Load(strText));
    CLogWatch log;
    MakeMetaEffectWithoutStaticVariables(&m_effect, nullptr);
    EXPECT_THAT(log.GetNewText(), HasSubstr("Messages on load meta effect Warned:\n"));
    EXPECT_THAT(log.GetNewText(), HasSubstr("Literal"));
    // A message does not stop the build: the technique is still added.
    EXPECT_TRUE(m_effect.IsBuilt());
    EXPECT_EQ(m_effect.GetTechniqueCount(), 1);

    // Text the blocks cut short is refused whole: the build leaves no technique, and says why.
    const std::string strCut = "<Effect><Name>Cut</Name>\n<lua>print('<Technique><Pass>')</lua>";
    Effect cut;
    cut.GetMetaText().SetHost(&m_host);
    ASSERT_TRUE(cut.LoadMetaEffect(strCut.data(), unsigned(strCut.size())));
    MakeMetaEffectWithoutStaticVariables(&cut, nullptr);
    // The log still holds the messages of the first effect, so the effect's name in the heading is
    // what tells the two apart.
    EXPECT_THAT(log.GetNewText(), HasSubstr("Messages on load meta effect Cut:\n"));
    // A refused text still counts as built, so IsBuilt alone does not mean that there are
    // techniques.
    EXPECT_TRUE(cut.IsBuilt());
    EXPECT_EQ(cut.GetTechniqueCount(), 0);
}

TEST(EffectXmlTextTest, PlainDocumentsLoadThroughTheirOwnLoader)
{
    Effect effect;
    EXPECT_TRUE(effect.LoadFromXmlText("<Effect><Name>Plain</Name><Condition><Texture>Diffuse</Texture>"
                                       "</Condition><Technique><Name>T</Name><Pass/></Technique></Effect>"));
    EXPECT_EQ(effect.GetName(), "Plain");
    EXPECT_THAT(ConditionNames(effect), ElementsAre("Diffuse"));
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    EXPECT_EQ(effect.GetTechnique(0).GetEffectName(), "Plain");

    CLogWatch log;
    Effect cut;
    // The heading of the message for a plain document uses the source, so it has to be set before
    // the load.
    cut.SetSource("Cut.xml");
    EXPECT_FALSE(cut.LoadFromXmlText("<Effect><Name>Cut</Name><Technique>"));
    // The name was complete in the text, yet it is not taken over: a document that fails to parse
    // leaves the effect as it was.
    EXPECT_EQ(cut.GetName(), "");
    EXPECT_EQ(cut.GetTechniqueCount(), 0);
    EXPECT_THAT(log.GetNewText(), HasSubstr("Messages on load effect file Cut.xml:\n"));
    // Well-formed XML is not enough; a root element other than Effect is refused.
    EXPECT_FALSE(Effect().LoadFromXmlText("<Material/>"));
}

namespace
{
// Gives the test a suite name of its own on top of the shared device fixture.
typedef EffectDeviceTest ValidTechniqueTest;

// uValidations is the number of passes tried. With pass 1 of the first technique refused it is 3:
// two passes of the first, then the one pass of the second, which is chosen.
struct SValidationCase
{
    const char* szName;
    std::vector<std::vector<DWORD>> techniques; // the colour operation of each pass
    DWORD dwRefusedOp;
    int iChosen; // -1: none
    unsigned uValidations;
};

// The array sizes must equal those of the recording device's tables, because memcpy and memcmp
// below take their lengths from here.
struct SDeviceStates
{
    DWORD m_renderStates[256];
    DWORD m_textureStates[8][33];
    DWORD m_samplerStates[16][14];
};
} // namespace

TEST_F(ValidTechniqueTest, TheFirstTechniqueTheDeviceAcceptsIsChosenAndNoStateStays)
{
    const DWORD Refused = D3DTOP_DOTPRODUCT3;
    const SValidationCase cases[] = {
        {"all accepted", {{D3DTOP_SELECTARG1, D3DTOP_ADD}, {D3DTOP_ADD}}, Refused, 0, 2},
        {"pass 1 of the first refused", {{D3DTOP_SELECTARG1, Refused}, {D3DTOP_ADD}}, Refused, 1, 3},
        {"pass 0 refused: pass 1 is not tried", {{Refused, D3DTOP_ADD}, {D3DTOP_ADD}}, Refused, 1, 2},
        {"a technique without passes is valid", {{Refused}, {}, {D3DTOP_ADD}}, Refused, 1, 1},
        {"none accepted", {{Refused}, {D3DTOP_ADD, Refused}}, Refused, -1, 3},
        {"no techniques", {}, Refused, -1, 0},
    };
    for (const SValidationCase& c : cases)
    {
        Effect effect;
        effect.SetName("Checked");
        for (size_t i = 0; i < c.techniques.size(); ++i)
            effect.AddTechnique(MakeTechnique("T" + std::to_string(i), c.techniques[i]));
        int iHookCalls = 0;
        // The hooks are set on the techniques stored in the effect, since AddTechnique keeps
        // copies. They should run once for each pass that is validated.
        for (int i = 0; i < effect.GetTechniqueCount(); ++i)
            effect.GetTechnique(i).SetHook([&iHookCalls](Technique&) { ++iHookCalls; });
        // The device is shared by all cases, so its counter starts again for each.
        m_device.m_uValidations = 0;
        // The answer depends on what stage 0 holds at the time of the call, so a pass must be
        // applied before it is validated, or the wrong operation would be judged.
        m_device.m_validate = [&c](const CRecordingDevice& device) {
            return device.m_textureStates[0][D3DTSS_COLOROP] == c.dwRefusedOp ? D3DERR_UNSUPPORTEDCOLOROPERATION
                                                                              : D3D_OK;
        };
        SDeviceStates before;
        std::memcpy(before.m_renderStates, m_device.m_renderStates, sizeof(before.m_renderStates));
        std::memcpy(before.m_textureStates, m_device.m_textureStates, sizeof(before.m_textureStates));
        std::memcpy(before.m_samplerStates, m_device.m_samplerStates, sizeof(before.m_samplerStates));

        CLogWatch log;
        Technique& chosen = effect.GetValidTechnique();
        if (c.iChosen >= 0)
        {
            // Addresses are compared: the result has to be the technique stored in the effect, not
            // a copy of it.
            EXPECT_EQ(&chosen, &effect.GetTechnique(c.iChosen)) << c.szName;
            EXPECT_EQ(log.Count("Can't find valid technique"), 0) << c.szName;
        }
        else
        {
            // With nothing to choose, a technique without passes comes back, so the caller can
            // still ask for its pass count and draw nothing.
            EXPECT_EQ(chosen.GetPassCount(), 0) << c.szName;
            EXPECT_EQ(log.Count("Error: Can't find valid technique in effect Checked\n"), 1) << c.szName;
        }
        EXPECT_EQ(m_device.m_uValidations, c.uValidations) << c.szName;
        EXPECT_EQ(iHookCalls, int(c.uValidations)) << c.szName;
        // The whole tables are compared, so a state left behind is found even if it is not one the
        // technique names.
        EXPECT_EQ(std::memcmp(before.m_renderStates, m_device.m_renderStates, sizeof(before.m_renderStates)), 0)
            << c.szName;
        EXPECT_EQ(std::memcmp(before.m_textureStates, m_device.m_textureStates, sizeof(before.m_textureStates)), 0)
            << c.szName;
        EXPECT_EQ(std::memcmp(before.m_samplerStates, m_device.m_samplerStates, sizeof(before.m_samplerStates)), 0)
            << c.szName;
    }
    // The callback refers to an entry of the local table, while the device belongs to the fixture
    // and outlives this function.
    m_device.m_validate = nullptr;
}
