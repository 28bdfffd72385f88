// The effect manager: choosing an effect file by name pattern and condition, the cached lookups,
// files that break, meta effects found by their headers, the compiled meta-effect cache, the
// observers and the reload of a touched file.
#include "Engine/EffectManager.h"
#include "Engine/Storage.h"
#include "Graphics/Effects/EffectTestStorage.h"
#include "TestHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace
{
// One listed effect: its name and the textures of its condition. AddEntries turns each into a
// document of its own.
struct SEntrySpec
{
    const char* szName;
    std::vector<std::string> condition;
};

// Each test gets a fresh storage and manager from this fixture, so no listing or cached lookup
// carries over from one test to the next.
class EffectManagerTest : public ::testing::Test
{
protected:
    // Stores the specs in order as FILE0.XML, FILE1.XML and so on. Call it before the first
    // lookup, because the manager lists its storage once and answers from that list afterwards.
    void AddEntries(const std::vector<SEntrySpec>& entries)
    {
        // Numbering restarts with each call, so a second call on the same storage would reuse the
        // names of the first.
        int iFile = 0;
        for (const SEntrySpec& entry : entries)
            m_storage.Add("FILE" + std::to_string(iFile++) + ".XML", MakeEffectDocument(entry.szName, entry.condition));
    }
    // The chosen effect's name, or "null".
    std::string Choose(const std::vector<std::string>& maps, const std::string& strPattern)
    {
        // Turning a miss into the text "null" lets hits and misses share one string comparison. It
        // also keeps GetName() from being called on a null pointer.
        Effect* pEffect = m_manager.FindEffect(maps, strPattern);
        return pEffect ? pEffect->GetName() : "null";
    }

    // Declared before the manager, which takes its address: members are built in this order and
    // destroyed in reverse, so the storage outlives its user.
    CEffectTestStorage m_storage;
    EffectManager m_manager{&m_storage};
};

TEST_F(EffectManagerTest, ChoosesTheFirstEntryWhoseWholeNameAndExactConditionMatch)
{
    // The order matters. XBasicDiffuse and basicDiffuse stand before BasicDiffuse, so a partial or
    // case-blind match would pick the wrong one. The two EnvironmentBump entries with equal
    // conditions show that the earlier one wins.
    AddEntries({{"XBasicDiffuse", {"Diffuse"}},
                {"basicDiffuse", {"Diffuse"}},
                {"BasicDiffuse", {"Diffuse"}},
                {"BasicDiffuseAlpha", {"Diffuse", "Alpha"}},
                {"BasicDiffuseLight", {"Diffuse", "Light"}},
                {"BasicDiffuseBumpOmni", {"Diffuse", "Bump"}},
                {"BasicDiffuseEnvironmentBump", {"Bump", "Environment", "Diffuse"}},
                {"BasicDiffuseEnvironmentBumpFrensel", {"Bump", "Environment", "Diffuse"}},
                {"BasicEmpty", {}},
                {"EnvironmentBump", {"Bump", "Environment"}}});
    const struct
    {
        // The maps are compared by count and membership, not as a set. {"Diffuse", "Diffuse"} has
        // two maps, both found in {"Diffuse", "Alpha"}, so the first Basic entry with two textures
        // including Diffuse is chosen. Three maps such as Diffuse, Light and Alpha match no entry,
        // since none has exactly those.
        std::vector<std::string> maps;
        // The pattern must cover the whole name: "Diffuse" fits no entry here, although many names
        // contain it, while ".*Bump" reaches EnvironmentBump, which "Basic.*" excludes.
        const char* szPattern;
        const char* szChosen;
    } cases[] = {
        {{"Diffuse", "Bump"}, "Basic.*", "BasicDiffuseBumpOmni"},
        {{"Bump", "Diffuse"}, "Basic.*", "BasicDiffuseBumpOmni"},
        {{"Diffuse"}, "Basic.*", "BasicDiffuse"},
        {{"Diffuse"}, "basic.*", "basicDiffuse"},
        {{"Light", "Diffuse"}, "Basic.*", "BasicDiffuseLight"},
        {{"Diffuse", "Diffuse"}, "Basic.*", "BasicDiffuseAlpha"},
        {{"Diffuse", "Light", "Alpha"}, "Basic.*", "null"},
        {{"Environment", "Diffuse", "Bump"}, "Basic.*", "BasicDiffuseEnvironmentBump"},
        {{}, "Basic.*", "BasicEmpty"},
        {{"Bump", "Environment"}, "Basic.*", "null"},
        {{"Bump", "Environment"}, ".*Bump", "EnvironmentBump"},
        {{"Diffuse"}, "Diffuse", "null"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Choose(c.maps, c.szPattern), c.szChosen) << c.szPattern << " with " << c.maps.size() << " maps";
        // The second answer comes from the lookup cache and must be the same.
        EXPECT_EQ(Choose(c.maps, c.szPattern), c.szChosen) << c.szPattern << " cached";
    }
}

TEST_F(EffectManagerTest, MaterialSetNamePrefersSetSpecificEntries)
{
    // With the set "Night" the pattern "Basic.*" is first tried as "Night\.Basic.*".
    // NightXBasicDiffuse is listed ahead of the right entry to catch a dot left unescaped, which
    // would match the X.
    AddEntries(
        {{"BasicDiffuse", {"Diffuse"}}, {"NightXBasicDiffuse", {"Diffuse"}}, {"Night.BasicDiffuse", {"Diffuse"}}});
    // Without a set name both Night entries fail, because the whole name has to start with Basic.
    // This also puts an answer in the lookup cache, which the set name must then invalidate.
    EXPECT_EQ(Choose({"Diffuse"}, "Basic.*"), "BasicDiffuse");

    CLogWatch log;
    m_manager.SetMaterialSetName("Night");
    EXPECT_EQ(Choose({"Diffuse"}, "Basic.*"), "Night.BasicDiffuse");
    // A lookup by name applies the set as well: the plain name is asked for and the Night entry
    // comes back.
    ASSERT_NE(m_manager.FindEffectByName("BasicDiffuse"), nullptr);
    EXPECT_EQ(m_manager.FindEffectByName("BasicDiffuse")->GetName(), "Night.BasicDiffuse");
    EXPECT_EQ(log.Count("Material set name is already set"), 0);

    // Replacing a set name that is already there logs the message but still takes effect. No entry
    // starts with "Day.", so the next lookup falls back to the plain pattern; a stale cached
    // answer would still give Night.BasicDiffuse.
    m_manager.SetMaterialSetName("Day");
    EXPECT_EQ(log.Count("EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials "
                        "won't be changed.\n"),
              1);
    EXPECT_EQ(Choose({"Diffuse"}, "Basic.*"), "BasicDiffuse");
}

TEST_F(EffectManagerTest, ListsOnceAndReadsAChosenFileOnce)
{
    // The storage is empty, so both lookups miss. An empty list must count as listed, or each miss
    // would search the storage again.
    EXPECT_EQ(m_manager.FindEffect({"Diffuse"}, "Basic.*"), nullptr);
    EXPECT_EQ(m_manager.FindEffect({"Diffuse"}, "Basic.*"), nullptr);
    EXPECT_EQ(m_storage.m_nFinds, 1) << "a storage that lists nothing is not listed again";

    // A second storage and manager are needed, since the fixture's manager has already taken its
    // empty list.
    CEffectTestStorage storage;
    storage.Add("A.XML", MakeEffectDocument("BasicDiffuse", {"Diffuse"}));
    EffectManager manager(&storage);
    Effect* pFirst = manager.FindEffect({"Diffuse"}, "Basic.*");
    // Read after the first lookup, so opens for listing and loading are included and the last
    // check sees just what the later lookups add.
    const int nOpens = storage.m_nOpens;
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->GetTechniqueCount(), 1);
    EXPECT_EQ(pFirst->GetSource(), "A.XML");
    EXPECT_EQ(manager.FindEffect({"Diffuse"}, "Basic.*"), pFirst);
    // Another pattern is another cache key, so the entries are searched again. The same pointer
    // shows that the loaded effect belongs to the file entry and not to the lookup.
    EXPECT_EQ(manager.FindEffect({"Diffuse"}, "BasicD.*"), pFirst);
    EXPECT_EQ(storage.m_nOpens, nOpens);
}

TEST_F(EffectManagerTest, BrokenFilesAndPatternsAreLoggedAndSkipped)
{
    m_storage.AddUnreadable("GONE.XML");
    // The text breaks off inside the Technique tag, after the name and the condition are complete.
    m_storage.Add("CUT.XML", "<Effect><Name>BasicCut</Name><Condition><Texture>Diffuse</Texture></Condition><Tech");
    m_storage.Add("NOTXML.XML", "just text");
    std::string strDeep;
    // 400 open elements come before the name, so a parser that stops at its depth limit does not
    // reach it.
    for (int i = 0; i < 400; ++i)
        strDeep += "<Effect>";
    m_storage.Add("DEEP.XML", strDeep + "<Name>BasicDeep</Name>");
    CLogWatch log;

    // The unclosed group makes the pattern invalid. The lookup returns null but the files are
    // still listed, as the messages about GONE.XML and DEEP.XML show.
    EXPECT_EQ(m_manager.FindEffect({"Diffuse"}, "Basic("), nullptr);
    EXPECT_EQ(log.Count("Error: effect name pattern \"Basic(\" is not a valid regular expression"), 1);
    EXPECT_EQ(log.Count("Error: effect file \"GONE.XML\" does not open; it has no effect name.\n"), 1);
    EXPECT_EQ(log.Count("Error: effect file \"DEEP.XML\" nests deeper than"), 1);

    std::vector<std::string> names;
    for (const EffectFileEntry& entry : m_manager.GetEntries())
        names.push_back(entry.GetFileName() + "=" + entry.GetName());
    // Broken files stay in the list with an empty name, which "Basic.*" cannot match, so they need
    // no special case in the search.
    EXPECT_THAT(names, ElementsAre("CUT.XML=BasicCut", "NOTXML.XML=", "DEEP.XML=", "GONE.XML="));
    // What the header parser read before the fault counts; the effect itself does not load.
    Effect* pCut = m_manager.FindEffect({"Diffuse"}, "Basic.*");
    ASSERT_NE(pCut, nullptr);
    // The lookup returns an effect without techniques instead of null, so callers cannot take a
    // non-null result as proof that the file loaded.
    EXPECT_EQ(pCut->GetTechniqueCount(), 0);
    EXPECT_EQ(log.Count("Messages on load effect file CUT.XML:\n"), 1);
}

// The regular-expression engine descends once per character of a name and per term of a pattern:
// a name or a pattern of a broken document or material must not overflow the stack.
TEST_F(EffectManagerTest, OverlongNamesAndPatternsAreLoggedAndSkipped)
{
    AddEntries({{"Basic", {"Diffuse"}}});
    // Listed before SHORT.XML, so the search would meet it first if its name were still tried. The
    // length in the message is 5 for "Basic" plus 100000.
    m_storage.Add("LONG.XML", MakeEffectDocument("Basic" + std::string(100000, 'x'), {"Diffuse"}));
    m_storage.Add("SHORT.XML", MakeEffectDocument("BasicShort", {"Diffuse"}));
    CLogWatch log;

    // ".+" asks for at least one more character, which rules out the entry named just "Basic".
    EXPECT_EQ(Choose({"Diffuse"}, "Basic.+"), "BasicShort");
    EXPECT_EQ(log.Count("Error: effect file \"LONG.XML\" has a name of 100005 characters"), 1);
    // The length is 50000 + 1 + 5 = 50006. The last alternative would match the entry "Basic" with
    // this very condition, so "null" shows that the pattern was rejected before any matching.
    EXPECT_EQ(Choose({"Diffuse"}, std::string(50000, 'a') + "|Basic"), "null");
    EXPECT_EQ(log.Count("Error: effect name pattern of 50006 characters is too long"), 1);
}

TEST_F(EffectManagerTest, EntriesKeepTheirBytesWhenTheirFolderGoes)
{
    CTempFolder folder("EffectManagerFolder");
    folder.Write("A.xml", MakeEffectDocument("BasicA", {"Diffuse"}));
    folder.Write("B.xml", MakeEffectDocument("BasicB", {"Bump"}));
    Storage::CDiskStorage disk;
    disk.SetRoot(folder.GetPath());
    Storage::CMetaStorage storage;
    storage.AddStorage(&disk, false);
    EffectManager manager(&storage);

    // This lookup makes the manager list the folder while it is still attached. B.xml is listed
    // too, but its effect has not been asked for yet.
    ASSERT_NE(manager.FindEffect({"Diffuse"}, "Basic.*"), nullptr);
    // From here the meta storage can no longer reach B.xml, so its effect has to be built from the
    // bytes the entry kept. The technique count below shows that the whole document was kept, not
    // just the header.
    storage.RemoveStorage(&disk);
    Effect* pB = manager.FindEffect({"Bump"}, "Basic.*");
    ASSERT_NE(pB, nullptr);
    EXPECT_EQ(pB->GetTechniqueCount(), 1);
}

TEST_F(EffectManagerTest, LoaderMessagesOfAPlainDocumentAreLoggedWithTheFileName)
{
    // The empty condition makes this entry match a lookup without maps. The technique is
    // well-formed XML, but its render state name is unknown.
    m_storage.Add("ODD.XML", MakeEffectDocument("BasicOdd", {},
                                                "<Technique><Name>T</Name><Pass>"
                                                "<RenderState State='NoSuchState' Value='1'/></Pass></Technique>"));
    CLogWatch log;
    Effect* pEffect = m_manager.FindEffect({}, "Basic.*");
    ASSERT_NE(pEffect, nullptr);
    // An unknown state produces a message and does not cost the effect its technique.
    EXPECT_EQ(pEffect->GetTechniqueCount(), 1);
    const std::string strLog = log.GetNewText();
    const size_t nHeading = strLog.find("Messages on load effect file ODD.XML:\n");
    ASSERT_NE(nHeading, std::string::npos);
    // The search starts at the heading, so the loader's message has to follow the line that names
    // its file.
    EXPECT_NE(strLog.find("NoSuchState", nHeading), std::string::npos);
}

// A meta effect as the shipped ones are written: name on one line, the condition over several,
// then the Lua blocks, which call a generator script of the storage.
const char* const MetaDocument = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                                 "<Effect>\n"
                                 "  <Name>BasicDiffuseBumpOmni</Name>\n"
                                 "  <Condition>\n"
                                 "    <Texture>Diffuse</Texture>\n"
                                 "    <Texture>Bump</Texture>\n"
                                 "  </Condition>\n"
                                 "  <Technique><Name>OmniPass</Name><Pass>\n"
                                 "<lua>require \"Gen\" if 1 < 2 then print(Gen(Variable.SpecularPow)) end</lua>\n"
                                 "  </Pass></Technique>\n"
                                 "</Effect>\n";

TEST_F(EffectManagerTest, MetaEffectIsFoundByItsMultiLineHeaderCondition)
{
    m_storage.Add("DIFFUSEBUMP.XML", MetaDocument);
    // The script that require "Gen" in the document's Lua block resolves to through the storage.
    m_storage.Add("GEN.LUA",
                  "function Gen(p) return '<RenderState State=\"TextureFactor\" Value=\"' .. p .. '\"/>' end");

    Effect* pEffect = m_manager.FindEffect({"Bump", "Diffuse"}, "Basic.*");
    ASSERT_NE(pEffect, nullptr);
    EXPECT_TRUE(pEffect->IsMeta());
    EXPECT_EQ(pEffect->GetName(), "BasicDiffuseBumpOmni");
    EXPECT_THAT(pEffect->GetCondition(), IsEmpty()) << "the effect's own reading takes one-line blocks only";
    // A meta effect has no techniques until its Lua blocks have run and BuildFromMetaText has read
    // the result.
    EXPECT_EQ(pEffect->GetTechniqueCount(), 0);

    // The blocks run in the manager's host, which reaches the storage's scripts and variables.
    const int32_t iPower = 7;
    // The map holds the address of iPower and not its value, so the variable must stay alive until
    // Update has run.
    const LuaVariableMap variables{{"SpecularPow", &iPower}};
    // An empty return means that the blocks ran without an error. The generated text is fetched
    // separately with GetResult.
    EXPECT_THAT(pEffect->GetMetaText().Update(&variables), IsEmpty());
    EXPECT_THAT(pEffect->GetMetaText().GetResult(), HasSubstr("<RenderState State=\"TextureFactor\" Value=\"7\"/>"));
    pEffect->BuildFromMetaText();
    ASSERT_EQ(pEffect->GetTechniqueCount(), 1);
    EXPECT_EQ(pEffect->GetTechnique(0).GetPass(0).GetRenderStates().size(), 1u);
}

TEST_F(EffectManagerTest, CompiledMetaEffectsAreKeptPerFileAndValues)
{
    Effect first;
    first.SetName("First");
    Effect second;
    second.SetName("Second");
    const MetaVariableValues values{{"A", 1}, {"B", 2}};
    m_manager.AddCompiledMetaEffect("F.XML", values, first);
    m_manager.AddCompiledMetaEffect("F.XML", values, second);

    // The values are given in another order than they were stored, and still form the same key.
    Effect* pFound = m_manager.FindCompiledMetaEffect("F.XML", {{"B", 2}, {"A", 1}});
    ASSERT_NE(pFound, nullptr);
    // The manager hands out its own copy, so the caller's effect may go once it has been added.
    EXPECT_NE(pFound, &first);
    EXPECT_EQ(pFound->GetName(), "First") << "a key is stored once";
    // A subset of the values, a changed value and another file name each make a different key.
    EXPECT_EQ(m_manager.FindCompiledMetaEffect("F.XML", {{"A", 1}}), nullptr);
    EXPECT_EQ(m_manager.FindCompiledMetaEffect("F.XML", {{"A", 1}, {"B", 3}}), nullptr);
    EXPECT_EQ(m_manager.FindCompiledMetaEffect("G.XML", values), nullptr);

    const struct
    {
        // The file name decides first, so "A" with Z = 9 sorts before "B" with A = 1. Then the
        // values compare pair by pair, name before number: W = 5 sorts before X = 1. When one list
        // is the beginning of the other, the shorter is less.
        MetaEffectKey a;
        MetaEffectKey b;
        bool bLess;
    } order[] = {
        {{"A", {{"Z", 9}}}, {"B", {{"A", 1}}}, true},
        {{"A", {{"X", 1}}}, {"A", {{"X", 1}, {"Y", 0}}}, true},
        {{"A", {{"X", 1}, {"Y", 0}}}, {"A", {{"X", 1}}}, false},
        {{"A", {{"X", 1}}}, {"A", {{"X", 2}}}, true},
        {{"A", {{"W", 5}}}, {"A", {{"X", 1}}}, true},
        {{"A", {{"X", 1}}}, {"A", {{"X", 1}}}, false},
    };
    for (const auto& c : order)
        EXPECT_EQ(c.a < c.b, c.bLess) << c.a.strFileName << " " << c.a.values.size();
    // The extra parentheses are required: the preprocessor does not treat braces as grouping, so
    // the commas inside them would split the macro's argument.
    EXPECT_TRUE((MetaEffectKey{"A", {{"X", 1}}} == MetaEffectKey{"A", {{"X", 1}}}));
    EXPECT_FALSE((MetaEffectKey{"A", {{"X", 1}}} == MetaEffectKey{"A", {{"X", 2}}}));
}

// An observer that records what it is told and may do something while it is told.
class CRecordingObserver : public EffectUpdateObserver
{
public:
    // Nothing is registered here, because the base class adds the observer to the manager when it
    // is constructed, by copying as well.
    explicit CRecordingObserver(std::vector<std::string>* pCalls, const char* szName)
        : m_pCalls(pCalls), m_szName(szName)
    {
    }
    void OnEffectUpdated(const EffectPtr& pEffect) override
    {
        // Recorded before the hook runs, so the call stays in the list whatever the hook deletes.
        // An empty effect pointer is written as "none".
        m_pCalls->push_back(std::string(m_szName) + ":" + (pEffect ? pEffect->GetName() : "none"));
        if (m_onUpdate)
            m_onUpdate();
    }

    // Borrowed: the vector must outlive the observer and its copies.
    std::vector<std::string>* m_pCalls;
    const char* m_szName;
    std::function<void()> m_onUpdate;
};

// Observers register with the process-wide manager; it is made over the test's storage.
class EffectObserverTest : public ::testing::Test
{
protected:
    // Members are ready before the constructor body runs, so the manager gets a finished storage.
    // The destructor body likewise destroys the manager before m_storage goes.
    EffectObserverTest() { EffectManager::SetInstance(new EffectManager(&m_storage)); }
    ~EffectObserverTest() override { EffectManager::DestroyInstance(); }

    // Peeking does not create a manager, so this is null once DestroyInstance has been called.
    EffectManager* Manager() { return EffectManager::PeekInstance(); }

    CEffectTestStorage m_storage;
    std::vector<std::string> m_calls;
};

TEST_F(EffectObserverTest, ObserversAreToldInListOrderUntilTheyGo)
{
    EffectPtr pEffect = std::make_shared<Effect>();
    pEffect->SetName("Fx");
    CRecordingObserver a(&m_calls, "a");
    {
        CRecordingObserver b(&m_calls, "b");
        CRecordingObserver copy(b);
        copy.m_szName = "copy";
        // The observer a is already registered by its construction. Adding it again gives it a
        // second place at the end, so it is told twice in each round.
        Manager()->AddObserver(&a);
        Manager()->NotifyObservers(pEffect);
        EXPECT_THAT(m_calls, ElementsAre("a:Fx", "b:Fx", "copy:Fx", "a:Fx"));
    }
    m_calls.clear();
    Manager()->NotifyObservers(pEffect);
    // b and copy left the list when their scope ended, without an explicit RemoveObserver.
    EXPECT_THAT(m_calls, ElementsAre("a:Fx", "a:Fx"));

    // One call removes both places of a.
    Manager()->RemoveObserver(&a);
    EXPECT_THAT(Manager()->GetObservers(), IsEmpty());
}

TEST_F(EffectObserverTest, AnObserverRemovedDuringTheRoundIsNotTold)
{
    CRecordingObserver first(&m_calls, "first");
    auto* pSecond = new CRecordingObserver(&m_calls, "second");
    // The hook runs in the middle of a round and deletes an observer whose turn is still to come.
    // The manager must notice the removal, or it would call a destroyed object.
    first.m_onUpdate = [&]() {
        delete pSecond;
        pSecond = nullptr;
    };
    Manager()->NotifyObservers(EffectPtr());
    EXPECT_THAT(m_calls, ElementsAre("first:none"));
    // Does nothing after the hook has cleared the pointer; it frees the observer if the hook did
    // not run.
    delete pSecond;
}

TEST_F(EffectObserverTest, AnObserverOutlivingTheManagerMakesNoNewOne)
{
    auto* pObserver = new CRecordingObserver(&m_calls, "late");
    EXPECT_EQ(Manager()->GetObservers().size(), 1u);
    EffectManager::DestroyInstance();
    // The observer's destructor has to cope with a manager that is gone. Creating one just to
    // unregister would leave a new instance behind, which the next check would find.
    delete pObserver;
    EXPECT_EQ(EffectManager::PeekInstance(), nullptr);
}

// Sets the file's modification time iSeconds away from now, as an editor saving it would.
void TouchFile(const std::string& strPath, int iSeconds)
{
    HANDLE hFile = CreateFileA(strPath.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A failed assertion leaves this helper only; the calling test goes on.
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time;
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    // File times count in units of 100 nanoseconds, 10000000 to a second, so 100 seconds add
    // 1000000000. A negative iSeconds also works, because the unsigned sum wraps around to an
    // earlier time.
    time.QuadPart += ULONGLONG(iSeconds) * 10000000ull;
    now.dwLowDateTime = time.LowPart;
    now.dwHighDateTime = time.HighPart;
    EXPECT_TRUE(SetFileTime(hFile, nullptr, nullptr, &now));
    CloseHandle(hFile);
}

TEST(EffectManagerReloadTest, CheckForUpdatedFilesReloadsATouchedFileAndTellsTheObservers)
{
    CTempFolder folder("EffectManagerReload");
    const std::string strPath = folder.Write("A.xml", MakeEffectDocument("BasicDiffuse", {"Diffuse"}));
    // The control file: it is not touched, so no update may be logged for it.
    folder.Write("B.xml", MakeEffectDocument("BasicBump", {"Bump"}));
    Storage::CDiskStorage disk;
    disk.SetRoot(folder.GetPath());
    EffectManager::SetInstance(new EffectManager(&disk));
    EffectManager* pManager = EffectManager::PeekInstance();
    std::vector<std::string> calls;
    CRecordingObserver observer(&calls, "o");

    Effect* pOld = pManager->FindEffect({"Diffuse"}, "Basic.*");
    ASSERT_NE(pOld, nullptr);
    // Puts a compilation under A.xml, to be dropped when that file is reloaded.
    pManager->AddCompiledMetaEffect("A.xml", {}, *pOld);
    // With nothing changed on disk, a check must not tell the observers anything.
    pManager->CheckForUpdatedFiles();
    EXPECT_THAT(calls, IsEmpty());

    folder.Write("A.xml", MakeEffectDocument("BasicDiffuseNew", {"Diffuse"},
                                             "<Technique><Name>Second</Name><Pass></Pass></Technique>"));
    // The rewrite could fall within the same clock step as the first write. Moving the time 100
    // seconds ahead makes the change certain to be seen.
    TouchFile(strPath, 100);
    CLogWatch log;
    pManager->CheckForUpdatedFiles();

    // The log line carries the name from before the reload, while the observer receives the effect
    // with its new name.
    EXPECT_EQ(log.Count("Update effect file: BasicDiffuse\n"), 1);
    EXPECT_EQ(log.Count("Update effect file: BasicBump"), 0);
    EXPECT_THAT(calls, ElementsAre("o:BasicDiffuseNew"));
    EXPECT_EQ(pManager->FindCompiledMetaEffect("A.xml", {}), nullptr);
    // The same lookup was answered from the old file before, so this also checks that the reload
    // replaced the cached answer.
    Effect* pNew = pManager->FindEffect({"Diffuse"}, "Basic.*");
    ASSERT_NE(pNew, nullptr);
    EXPECT_EQ(pNew->GetName(), "BasicDiffuseNew");
    EXPECT_EQ(pNew->GetTechnique(0).GetName(), "Second");
    // The manager goes before the local disk storage and observer do, so it is not left holding
    // pointers to them.
    EffectManager::DestroyInstance();
}
} // namespace
