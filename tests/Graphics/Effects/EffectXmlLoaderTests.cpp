// Effect documents as a whole: the element tree, "Disabled", stage numbering, conditions, names,
// variable references, refused XML, and cut or mangled documents.
#include "Graphics/Effects/EffectXmlLoad.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace
{
// Shared by the prefix and the mutation tests. Its text begins right at the XML declaration and
// ends with one newline after the closing root tag, and its single stage holds eight
// TextureStageState elements; the prefix test relies on all of this, so an edit here can change
// the numbers expected there.
const char* const RealisticDocument = R"(<?xml version="1.0" encoding="windows-1251"?>
<!-- a diffuse map with a separate alpha map -->
<Effect>
  <Name>BasicDiffuseAlpha</Name>
  <Description>Diffuse texture, alpha from its own map.</Description>
  <Condition>
    <Texture Type="2D">Diffuse</Texture>
    <Texture>Alpha</Texture>
  </Condition>
  <Technique>
    <Name>Simple</Name>
    <Pass>
      <RenderState State="TextureFactor" Value="Variable:TextureFactor"/>
      <Stage>
        <TextureStageState State="ColorOp" Value="Modulate"/>
        <TextureStageState State="ColorArg1" Value="Texture"/>
        <TextureStageState State="ColorArg2" Value="Current"/>
        <TextureStageState State="AlphaOp" Value="Modulate"/>
        <TextureStageState State="AlphaArg1" Value="TFactor"/>
        <TextureStageState State="AlphaArg2" Value="Texture"/>
        <TextureStageState State="TexCoordIndex" Value="Variable:DiffuseTexCoordIndex"/>
        <TextureStageState State="TextureTransformFlags" Value="Variable:DiffuseTransformFlags"/>
        <SamplerState State="AddressU" Value="Variable:DiffuseAddressU"/>
        <SamplerState State="AddressV" Value="Variable:DiffuseAddressV"/>
        <Texture Value="Variable:DiffuseMap"/>
      </Stage>
      <Transform State="Texture0" Value="Variable:DiffuseTransformMatrix"/>
    </Pass>
  </Technique>
</Effect>
)";
} // namespace

// Each row is loaded into a fresh TEffectLoad, its result is compared, and then its check looks at
// the effect. Rows without a check must leave no messages; rows with one look at messages only
// where the check does so itself.
TEST(EffectXmlLoaderTest, DocumentStructure)
{
    // A stage with one state, appended after another stage in a pass body to show which number the
    // following stage gets.
    const std::string strStates = "<Stage><TextureStageState State='ColorOp' Value='Add'/></Stage>";
    struct TCase
    {
        // Printed by SCOPED_TRACE with each failure, since the failing line alone does not always
        // tell which row was running.
        const char* szWhat;
        std::string strText;
        bool bResult;
        // A null function is allowed and tests false in the loop, which then demands an empty
        // message list instead.
        std::function<void(const TEffectLoad&)> check;
    } cases[] = {
        {"root in small letters", "<effect><technique><pass/></technique></effect>", true,
         [](const TEffectLoad& l) {
             // A failed ASSERT inside a lambda returns from that lambda only, so it protects the
             // indexed reads below it while the loop still goes on to the next row.
             ASSERT_EQ(l.effect.GetTechniqueCount(), 1);
             EXPECT_EQ(l.Tech().GetPassCount(), 1);
         }},
        {"a longer root name is another element", "<Effects><Technique/></Effects>", false,
         [](const TEffectLoad& l) { EXPECT_EQ(l.effect.GetTechniqueCount(), 0); }},
        {"empty text", "", false, nullptr},
        {"only a declaration and a comment", "<?xml version='1.0'?><!-- none -->", false, nullptr},
        {"empty Effect", "<Effect/>", true, [](const TEffectLoad& l) { EXPECT_EQ(l.effect.GetTechniqueCount(), 0); }},
        {"Technique without Pass", "<Effect><Technique><Name>T</Name></Technique></Effect>", true,
         [](const TEffectLoad& l) {
             ASSERT_EQ(l.effect.GetTechniqueCount(), 1);
             EXPECT_EQ(l.Tech().GetName(), "T");
             EXPECT_EQ(l.Tech().GetPassCount(), 0);
         }},
        {"empty Pass", PassDocument(""), true,
         [](const TEffectLoad& l) {
             // The empty Pass must still be added to the technique, because FirstPass takes pass 0
             // without looking at the count.
             const Pass& p = l.FirstPass();
             EXPECT_TRUE(p.GetRenderStates().empty() && p.GetTextureStageStates().empty() && p.GetTextures().empty());
         }},
        {"two Effects", "<Effect><Name>A</Name><Technique><Name>1</Name></Technique></Effect>"
                        "<Effect><Name>B</Name><Technique><Name>2</Name></Technique></Effect>", true,
         [](const TEffectLoad& l) {
             // Both roots are read into one Effect: the second name replaces the first, while the
             // techniques add up. Technique "1" keeps the effect name "A" that held when it was
             // read.
             EXPECT_EQ(l.effect.GetName(), "B");
             ASSERT_EQ(l.effect.GetTechniqueCount(), 2);
             EXPECT_EQ(l.Tech(0).GetName(), "1");
             EXPECT_EQ(l.Tech(0).GetEffectName(), "A");
             EXPECT_EQ(l.Tech(1).GetName(), "2");
         }},
        {"Disabled ends a technique after two passes",
         "<Effect><Technique><Name>Off</Name><Pass/><Pass/><Disabled/></Technique>"
         "<Technique><Name>On</Name><Pass/></Technique></Effect>", true,
         [](const TEffectLoad& l) {
             // Disabled as the last child still drops the whole technique with the two passes
             // before it, so "On" moves up to index 0.
             ASSERT_EQ(l.effect.GetTechniqueCount(), 1);
             EXPECT_EQ(l.Tech().GetName(), "On");
         }},
        {"Disabled after the states of the second of three passes",
         "<Effect><Technique><Pass><RenderState State='TextureFactor' Value='Variable:A'/></Pass>"
         "<Pass><RenderState State='TextureFactor' Value='Variable:B'/><Disabled/></Pass>"
         "<Pass><RenderState State='TextureFactor' Value='Variable:C'/></Pass></Technique></Effect>", true,
         [](const TEffectLoad& l) {
             const Technique& t = l.Tech();
             ASSERT_EQ(t.GetPassCount(), 2);
             // The passes read A, B, C; B is dropped, so C becomes pass 1. Comparing variable
             // pointers shows that the record left at index 1 is really C's and not a leftover of
             // B's.
             EXPECT_EQ(t.GetPass(1).GetRenderStates()[0].pVariable, t.FindVariable("C")->pVariable);
             EXPECT_TRUE(t.IsVariableUsedInPass("C", 1));
             // Declared by the dropped pass under the index the next pass reuses.
             EXPECT_TRUE(t.IsVariableUsedInPass("B", 1));
         }},
        {"Disabled before the states of the second pass",
         "<Effect><Technique><Pass/><Pass><Disabled/><RenderState State='TextureFactor' Value='Variable:B'/></Pass>"
         "<Pass><RenderState State='TextureFactor' Value='Variable:C'/></Pass></Technique></Effect>", true,
         [](const TEffectLoad& l) {
             ASSERT_EQ(l.Tech().GetPassCount(), 2);
             // Unlike the row above, Disabled comes first here, so the pass is left before its
             // RenderState is read and B is never declared.
             EXPECT_FALSE(l.Tech().IsVariableDeclared("B"));
             EXPECT_TRUE(l.Tech().IsVariableUsedInPass("C", 1));
         }},
        {"Disabled inside a stage keeps the stage's number",
         PassDocument("<Stage><TextureStageState State='ColorOp' Value='Add'/>"
                      "<TextureStageState State='AlphaOp' Value='Add'/><Disabled/>"
                      "<TextureStageState State='ColorArg1' Value='Texture'/></Stage>" + strStates), true,
         [](const TEffectLoad& l) {
             // Two records come from before Disabled in stage 0, and ColorArg1 after it is not
             // read. The third record belongs to the next Stage element, which is number 1 because
             // the disabled stage still used up number 0.
             const auto& records = l.FirstPass().GetTextureStageStates();
             ASSERT_EQ(records.size(), 3u);
             EXPECT_EQ(records[0].dwState, DWORD(D3DTSS_COLOROP));
             EXPECT_EQ(records[1].dwState, DWORD(D3DTSS_ALPHAOP));
             EXPECT_EQ(records[2].dwStage, 1u);
         }},
        {"Disabled in the Effect, Name in a Pass, Technique in a Pass",
         "<Effect><Disabled/><Name>Fx</Name><Technique><Pass><Name>P</Name><Technique><Name>In</Name></Technique>"
         "</Pass></Technique></Effect>", true,
         [](const TEffectLoad& l) {
             // Disabled directly under Effect stops nothing, a Name inside a Pass names neither
             // the technique nor the effect, and a Technique inside a Pass adds no technique.
             EXPECT_EQ(l.effect.GetName(), "Fx");
             ASSERT_EQ(l.effect.GetTechniqueCount(), 1);
             EXPECT_EQ(l.Tech().GetName(), "");
             EXPECT_EQ(l.Tech().GetPassCount(), 1);
         }},
        {"misplaced state elements are passed over",
         "<Effect><Technique><RenderState State='CullMode' Value='None'/><Pass>"
         "<TextureStageState State='ColorOp' Value='Add'/><Stage><RenderState State='CullMode' Value='None'/>"
         "</Stage></Pass></Technique></Effect>", true,
         [](const TEffectLoad& l) {
             // A state counts only under its proper parent: RenderState directly in a Pass,
             // TextureStageState in a Stage. The misplaced ones neither produce records nor make
             // the load fail.
             EXPECT_TRUE(l.FirstPass().GetRenderStates().empty());
             EXPECT_TRUE(l.FirstPass().GetTextureStageStates().empty());
         }},
        {"condition entries",
         "<Effect><Condition><Texture Type='2D'>Diffuse</Texture><Texture Type='2D'/><Texture><!--c-->Bump</Texture>"
         "<Map>Light</Map><TEXTURE>Alpha</TEXTURE></Condition></Effect>", true,
         [](const TEffectLoad& l) {
             // Of five entries two remain. The Texture without text, the one whose text follows a
             // comment, and the Map element are dropped; TEXTURE in capitals is accepted, and its
             // missing Type reads as an empty string.
             const auto& c = l.effect.GetCondition();
             ASSERT_EQ(c.size(), 2u);
             EXPECT_EQ(c[0].strTextureName, "Diffuse");
             EXPECT_EQ(c[0].strType, "2D");
             EXPECT_EQ(c[1].strTextureName, "Alpha");
             EXPECT_EQ(c[1].strType, "");
         }},
        {"a late Name", "<Effect><Name>Early</Name><Technique/><Name>Late</Name></Effect>", true,
         [](const TEffectLoad& l) {
             // A technique takes the effect's name as it stands when the technique is read, so a
             // later Name changes the effect but not the techniques already there.
             EXPECT_EQ(l.effect.GetName(), "Late");
             EXPECT_EQ(l.Tech().GetEffectName(), "Early");
         }},
        {"an empty Name empties the name", "<Effect><Name>A</Name><Name/></Effect>", true,
         [](const TEffectLoad& l) { EXPECT_EQ(l.effect.GetName(), ""); }},
        {"Variable: alone names the empty variable, without its colon it is a literal",
         PassDocument("<Stage><Texture Value='Variable:'/></Stage><Stage><Texture Value='Variable'/></Stage>"
                      "<Stage><Texture Value='vARIABLE: x'/></Stage>"), true,
         [](const TEffectLoad& l) {
             // Three stages give two textures. The literal in stage 1 is refused with a warning
             // but its stage still counts, so the third texture has stage number 2. The prefix
             // matches in any case, and the blank after the colon stays part of the name " x".
             const auto& textures = l.FirstPass().GetTextures();
             ASSERT_EQ(textures.size(), 2u);
             EXPECT_EQ(textures[0].pVariable, l.Tech().FindVariable("")->pVariable);
             EXPECT_EQ(textures[1].dwStage, 2u);
             EXPECT_EQ(textures[1].pVariable->GetName(), " x");
             EXPECT_EQ(l.messages, std::vector<std::string>{"Warning: Texture value is not a variable(\"Variable\")."});
         }},
        {"attribute names are exact", PassDocument("<RenderState state='CullMode' Value='None'/>"), true,
         [](const TEffectLoad& l) {
             // The attribute "state" is not taken for "State", so the state name reads as empty
             // and nothing stands between "Find: " and the semicolon.
             ASSERT_EQ(l.messages.size(), 1u);
             // Calling rfind with position 0 can match only at the very start, so comparing with 0
             // is a prefix test; the rest of the long list of names is left unchecked.
             EXPECT_EQ(l.messages[0].rfind("Error: Find: ; expected: ALPHABLENDENABLE, ", 0), 0u) << l.messages[0];
         }},
        {"a missing Value reads as empty",
         PassDocument("<RenderState State='CullMode'/><Stage><Texture/><SamplerState State='AddressU'/></Stage>"), true,
         [](const TEffectLoad& l) {
             // The messages come in document order. Where the state is known, the list of expected
             // words belongs to that state, so CullMode and AddressU give different lists for the
             // same empty value.
             EXPECT_EQ(l.messages, (std::vector<std::string>{
                                       "Error: Find: ; expected: CCW, CW, NONE.",
                                       "Warning: Texture value is not a variable(\"\").",
                                       "Error: Find: ; expected: BORDER, CLAMP, MIRROR, MIRRORONCE, WRAP."}));
             EXPECT_TRUE(l.FirstPass().GetRenderStates().empty());
             EXPECT_TRUE(l.FirstPass().GetSamplerStates().empty());
         }},
        {"a shader that does not assemble and a constant without Type",
         PassDocument("<PixelShader><Code>ps.1.1 f</Code></PixelShader><VertexShaderConstant Register='0'/>"), true,
         [](const TEffectLoad& l) {
             ASSERT_EQ(l.messages.size(), 2u) << l.messages[0];
             // Only the opening of the message is compared, as the text after the line break is
             // not fixed by this test. The load itself still succeeds; just the shader and the
             // constant are left out.
             EXPECT_EQ(l.messages[0].rfind("Error in pixel shader: \n", 0), 0u) << l.messages[0];
             EXPECT_EQ(l.messages[1].rfind("Error in VertexShaderConstant->Type: Find ; Expected ", 0), 0u);
             ASSERT_EQ(l.effect.GetTechniqueCount(), 1);
             EXPECT_TRUE(l.FirstPass().GetPixelShaders().empty());
             EXPECT_TRUE(l.FirstPass().GetVertexShaderConstants().empty());
         }},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        TEffectLoad load;
        LoadEffectText(c.strText, load);
        EXPECT_EQ(load.bResult, c.bResult);
        if (c.check)
            c.check(load);
        else
            EXPECT_TRUE(load.messages.empty());
    }
}

// Ten stages are written, Map0 to Map9. The first eight are kept as stages 0 to 7, and the two
// extra ones share a single message.
TEST(EffectXmlLoaderTest, StagesBeyondTheEighthLeaveOneMessageAndAreNotRead)
{
    std::string strBody;
    for (int i = 0; i < 10; ++i)
        strBody += "<Stage><Texture Value='Variable:Map" + std::to_string(i) + "'/></Stage>";
    TEffectLoad load;
    LoadEffectText(PassDocument(strBody), load);
    ASSERT_TRUE(load.bResult);
    EXPECT_EQ(load.messages,
              std::vector<std::string>{"Error: Stage: a pass has 8 texture stages; the ninth and later ones are not read."});
    const auto& textures = load.FirstPass().GetTextures();
    ASSERT_EQ(textures.size(), 8u);
    EXPECT_EQ(textures.back().dwStage, 7u);
    // Map8 sits in the ninth stage. Its absence shows that the contents of an extra stage are not
    // read at all, rather than read and then thrown away.
    EXPECT_FALSE(load.Tech().IsVariableDeclared("Map8"));
}

// Uses the loader directly because TEffectLoad does not carry the sampler list.
TEST(EffectXmlLoaderTest, TheSamplerListFollowsTheStagesOfThePass)
{
    // The middle stage holds a literal, which gives no sampler entry but still takes number 1. The
    // entries are therefore 0 for A and 2 for B, with a gap and no renumbering.
    const std::string strText = PassDocument("<Stage><Texture Value='Variable:A'/></Stage><Stage><Texture Value='0'/>"
                                             "</Stage><Stage><Texture Value='Variable:B'/></Stage>");
    EffectXmlLoader loader;
    Effect effect;
    ASSERT_TRUE(loader.LoadFromText(strText.data(), strText.size(), &effect));
    EXPECT_EQ(loader.GetSamplers(),
              (std::vector<EffectXmlLoader::SamplerEntry>{{0, "A"}, {2, "B"}}));
}

TEST(EffectXmlLoaderTest, MalformedXmlIsRefusedWholeWithTheParsersReason)
{
    struct TCase
    {
        const char* szText;
        // Rows and columns count from 1. In the second text four blanks and "<Pass " fill columns
        // 1 to 10 of row 3, so the attribute with the open quote starts at column 11. For unclosed
        // markup the position is that of its opening "<".
        const char* szMessage;
    } cases[] = {
        {"<Effect><Name>Fx</Name><Technique><Pass/></Technique>",
         "Error: XML: Error reading Element value. (at the end of the text)."},
        {"<Effect>\n  <Technique>\n    <Pass State='x></Pass>\n</Technique></Effect>",
         "Error: XML: Error parsing Element. (row 3, column 11)."},
        // Not an error to TinyXML, which takes it for markup it does not know.
        {"<Effect><Technique><Pass/></Technique></Effect>\n <!-- cut",
         "Error: XML: markup not closed at the end of the text (row 2, column 2)."},
        // Cut inside a comment that quotes markup, so the text still ends in a '>'.
        {"<Effect><Technique><Pass/></Technique></Effect>\n<!-- an old <Pass/>",
         "Error: XML: markup not closed at the end of the text (row 2, column 1)."},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.szText);
        TEffectLoad load;
        // Set before the load so that the checks below can tell an untouched effect from one that
        // was cleared or partly filled by a refused document.
        load.effect.SetName("Before");
        LoadEffectText(c.szText, load);
        EXPECT_FALSE(load.bResult);
        EXPECT_EQ(load.effect.GetName(), "Before");
        EXPECT_EQ(load.effect.GetTechniqueCount(), 0);
        EXPECT_EQ(load.messages, std::vector<std::string>{c.szMessage});
    }
}

TEST(EffectXmlLoaderTest, EveryPrefixLoadsAndCutDocumentsAreRefusedWithTheirMessage)
{
    const std::string strDocument = RealisticDocument;
    const size_t nRoot = strDocument.find("<Effect>");
    // The 9 is the length of the closing tag, so nEnd is the length of the shortest prefix that
    // holds the complete root element.
    const size_t nEnd = strDocument.find("</Effect>") + 9;
    for (size_t n = 0; n <= strDocument.size(); ++n)
    {
        TEffectLoad load;
        LoadEffectText(strDocument.substr(0, n), load);
        // Only the final newline follows the root, so exactly two prefixes get here: the one
        // ending at the closing tag and the full text.
        if (n >= nEnd)
        {
            ASSERT_TRUE(load.bResult) << n;
            ASSERT_TRUE(load.messages.empty()) << n;
            ASSERT_EQ(load.FirstPass().GetTextureStageStates().size(), 8u) << n;
            continue;
        }
        ASSERT_FALSE(load.bResult) << n;
        // Many cuts fall after a finished Condition or within the Technique, so these two checks
        // show that a refused document leaves nothing of its readable part in the effect.
        ASSERT_EQ(load.effect.GetTechniqueCount(), 0) << n;
        ASSERT_TRUE(load.effect.GetCondition().empty()) << n;
        // From here on the prefix holds at least the "<" of the root and must give exactly one
        // message. Shorter prefixes hold no more than the declaration and the comment, whole or
        // cut, and their messages are left open.
        if (n > nRoot)
        {
            ASSERT_EQ(load.messages.size(), 1u) << n;
            ASSERT_EQ(load.messages[0].rfind("Error: XML: ", 0), 0u) << n << ": " << load.messages[0];
        }
    }
}

// Passing means chiefly that no load crashes. Broken documents may be accepted or refused; beyond
// that only the message count of refused ones and the number of accepted ones are checked.
TEST(EffectXmlLoaderTest, SeededByteMutationsLoadWithoutFault)
{
    const std::string strDocument = RealisticDocument;
    // The fixed seed lets a failing round come up again when the same build is run.
    std::mt19937 random(20261219);
    // Bytes with a meaning in markup or at the edges of encodings. The zero byte reaches the
    // loader because LoadEffectText passes data and size, not a terminated string. The elements
    // are single chars, so sizeof gives their count.
    const char interesting[] = {'<', '>', '/', '"', '\'', '=', '&', ';', ':', 0, '\x80', '\xC3', '\xFF', '!', '?', ' '};
    int iLoaded = 0;
    for (int i = 0; i < 4000; ++i)
    {
        std::string strText = strDocument;
        const int iEdits = 1 + int(random() % 4);
        for (int e = 0; e < iEdits; ++e)
        {
            // The remainder needs a text that is not empty, which the end of the loop body keeps
            // true for the next edit.
            const size_t nAt = random() % strText.size();
            switch (random() % 4)
            {
            case 0: strText[nAt] = char(random() % 256); break;
            case 1: strText[nAt] = interesting[random() % sizeof(interesting)]; break;
            // Removes one to eight bytes; near the end of the text erase just stops at the last
            // byte.
            case 2: strText.erase(nAt, 1 + random() % 8); break;
            // Copies one to forty bytes of the text to another place, which can repeat tags or
            // attributes or nest them wrongly. substr makes its own string, so inserting into the
            // source is fine.
            default: strText.insert(nAt, strText.substr(random() % strText.size(), 1 + random() % 40)); break;
            }
            // Four edits remove at most 32 bytes, so the present document cannot run empty; this
            // matters if a very short one is put in its place.
            if (strText.empty())
                strText = "<";
        }
        TEffectLoad load;
        LoadEffectText(strText, load);
        iLoaded += load.bResult ? 1 : 0;
        if (!load.bResult)
        {
            // A refusal gives one reason or, where no root element is found, none. Accepted
            // documents may leave several messages, so they are not limited here.
            ASSERT_LE(load.messages.size(), 1u);
        }
    }
    // Most mutations break the XML; a good share only touch names and values.
    EXPECT_GT(iLoaded, 100);
}

// None of these texts closes its elements, so a parse would complain about that. Expecting the
// depth message instead shows that the nesting check comes first and still counts the elements
// behind the odd markup.
TEST(EffectXmlLoaderTest, DeepDocumentsBehindOpenMarkupAreRefusedBeforeTheParse)
{
    // Nested 2,000 deep behind markup the nesting check used to read past, the parse overflowed
    // the stack.
    std::string strDeep, strHiddenEnds, strHiddenUtf8Ends;
    for (int i = 0; i < 2000; ++i)
    {
        strDeep += "<Technique>";
        // Read plainly, each Pass would close again and the depth would stay at two. The end tag
        // lies inside an unfinished character reference, though, so it must not count as closing
        // and every Pass adds a level.
        strHiddenEnds += "<Pass>&#x</Pass>x41;";
        // 0xE0 leads a three-byte UTF-8 sequence, which takes in the "</" after it. The end tag is
        // then no tag, and the levels add up as above.
        strHiddenUtf8Ends += "<Pass>\xE0</Pass>";
    }
    // The first three texts open with a declaration lacking its closing question mark, a DOCTYPE
    // with an open quote, and an instruction ended by a bare ">"; the last two hide the end tags
    // instead.
    const std::string c_texts[] = {
        "<?xml version=\"1.0\"><Effect>" + strDeep,
        "<!DOCTYPE e \"><Effect>" + strDeep,
        "<?pi ><Effect>" + strDeep,
        "<Effect>" + strHiddenEnds,
        "<?xml version=\"1.0\"?><Effect>" + strHiddenUtf8Ends,
    };
    for (const std::string& strText : c_texts)
    {
        // The texts run to many thousands of characters, so the trace shows only their start,
        // which is enough to tell them apart.
        SCOPED_TRACE(strText.substr(0, 40));
        TEffectLoad load;
        LoadEffectText(strText, load);
        EXPECT_FALSE(load.bResult);
        EXPECT_EQ(load.messages, std::vector<std::string>{"Error: XML: elements nest deeper than 256 levels."});
    }
}

TEST(EffectXmlLoaderTest, LongOffendingTextsAreQuotedShortSoTheMessageSurvives)
{
    const std::string strLong(6000, 'Q');
    TEffectLoad load;
    // The long text goes in once as a state name and once as a texture value, so two different
    // messages have to shorten it.
    LoadEffectText(PassDocument("<RenderState State='" + strLong + "' Value='1'/><Stage><Texture Value='" + strLong +
                                "'/></Stage>"),
                   load);
    ASSERT_EQ(load.messages.size(), 2u);
    for (const std::string& strMessage : load.messages)
    {
        // Together the two checks fix the cut: a run of 300 letters followed by dots must be
        // there, and a run of 301 must not.
        EXPECT_NE(strMessage.find(std::string(300, 'Q') + "..."), std::string::npos);
        EXPECT_EQ(strMessage.find(std::string(301, 'Q')), std::string::npos);
    }
    // ZWRITEENABLE with its full stop closes the list of expected names, so finding it shows that
    // the end of the message was kept.
    EXPECT_NE(load.messages[0].find("ZWRITEENABLE."), std::string::npos);
}

TEST(EffectXmlLoaderTest, ParseVariableReference)
{
    // Filled beforehand to show that a failed parse leaves the output string as it was.
    std::string strName = "kept";
    EXPECT_FALSE(ParseVariableReference("Variable", strName));
    // Eight characters with a colon, but one letter short of the keyword, so neither the length
    // nor the colon alone is enough.
    EXPECT_FALSE(ParseVariableReference("Variabl:", strName));
    EXPECT_EQ(strName, "kept");
    // The keyword matches in any case, while the name after the colon keeps its own capitals.
    EXPECT_TRUE(ParseVariableReference("VARIABLE:DiffuseAddressU", strName));
    EXPECT_EQ(strName, "DiffuseAddressU");
    // Capitals by ASCII rules only: a windows-1251 byte is no letter.
    EXPECT_FALSE(ParseVariableReference("Vari\xC0" "ble:x", strName));
}
