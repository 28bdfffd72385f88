// Native checks of packgen's rules: the generated packs keep them, and each broken rule (a table
// of changes to a freshly built pack) is reported, naming the object or path and the rule.
#include "Packs.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace PackGen;

namespace {

// Builds the main and the island pack once, checks that both keep their rules as built, and then
// works through a table of changes. Each round puts the saved scene back, applies one change in
// place, runs the rules again and looks for the expected text among the reports. The saved scenes
// must be copied before the first change, since every round starts from them. Failures add to this
// counter without stopping the run, and any failure makes the exit code 1.
int g_failures = 0;

// Looks for the exact name among the geometry objects first, then among the cameras, and returns
// the first match or null. The pointer leads into the given scene, so writing through it changes
// the pack. The table's changes use the result directly, so a node they name has to exist in the
// built pack; renaming one in the builder means changing the table too.
ScenePack::ObjectProperties* FindNode(ScenePack::Scene& scene, const std::string& name)
{
    for (auto& g : *scene.mutable_geomobject())
        if (g.object().name() == name)
            return g.mutable_object();
    for (auto& c : *scene.mutable_camera())
        if (c.object().name() == name)
            return c.mutable_object();
    return nullptr;
}

// Moves a node by its first key only, which must exist. Values 12 to 14 hold the translation;
// rotation and later keys stay as they are, so the cases that bend a camera's path write to the
// later keys themselves.
void SetTranslation(ScenePack::ObjectProperties* node, float x, float y, float z)
{
    ScenePack::Matrix* m = node->mutable_matrixframe(0)->mutable_matrix();
    m->set_values(12, x);
    m->set_values(13, y);
    m->set_values(14, z);
}

// Reads the first key, as SetTranslation writes it: axis 0, 1 and 2 give values 12, 13 and 14.
float Translation(ScenePack::ObjectProperties* node, int axis)
{
    return node->matrixframe(0).matrix().values(12 + axis);
}

// The name of the first path dummy of path 1 whose name starts with prefix.
ScenePack::ObjectProperties* PathPoint(ScenePack::Scene& scene, const char* prefix)
{
    // The prefix alone decides the path, so "Path_02_01_" finds a point of path 2. It stops before
    // the time step that ends the name, which lets callers find a point without knowing its time.
    // The result is null when nothing matches.
    for (auto& g : *scene.mutable_geomobject())
        if (g.object().name().compare(0, std::strlen(prefix), prefix) == 0)
            return g.mutable_object();
    return nullptr;
}

// Selects both the scene that is restored and the second set of rules that is run.
enum class Which { Main, Island };

// One broken rule: the change edits a freshly restored scene, and expected must occur word for
// word in at least one report. Rewording a rule's message therefore means editing the table as
// well.
struct Case
{
    const char* what;
    Which pack;
    std::function<void(ScenePack::Scene&)> change;
    const char* expected; // a piece of the report
};

// Runs the common rules and then those of the pack's kind, even if the first set already found
// errors, so the result holds the reports of both.
std::vector<std::string> Check(PackBuilder& pack, Which which)
{
    std::vector<std::string> errors = CheckCommonRules(pack);
    const std::vector<std::string> more = which == Which::Main ? CheckMainRules(pack) : CheckIslandRules(pack, 50000.0f);
    errors.insert(errors.end(), more.begin(), more.end());
    return errors;
}

} // namespace

int main()
{
    PackBuilder main("MARIVELO.SSS"), island("UWGALLEON.SSS");
    BuildMainPack(main);
    BuildGalleonPack(island);
    for (auto* entry : {&main, &island}) {
        // The address of the entry tells which pack it is and so which rules apply.
        const std::vector<std::string> errors = Check(*entry, entry == &main ? Which::Main : Which::Island);
        for (const std::string& e : errors)
            std::printf("FAILED: %s breaks its rules: %s\n", entry->GetPackName().c_str(), e.c_str());
        // Every report on an untouched pack counts as a failure, while a table case below adds one
        // at most.
        g_failures += static_cast<int>(errors.size());
    }
    // These are copies, not references: the rounds below overwrite the scenes inside the packs and
    // restore them from here.
    const ScenePack::Scene mainScene = main.Scene(), islandScene = island.Scene();

    // The expected texts name the rule, and the object where the report gives one, so an unrelated
    // report does not satisfy a case. The changes are kept small so that the rest of the pack
    // stays as built.
    const Case cases[] = {
        {"an island without Land", Which::Island, [](ScenePack::Scene& s) { FindNode(s, "Land")->set_name("Ground"); }, "\"Land\": missing"},
        {"a gap in a path's points", Which::Island, [](ScenePack::Scene& s) {
             // The first ten characters, "Path_01_03", are replaced and the rest with the time
             // step is kept. Point 3 becomes point 9, which leaves a hole after point 2.
             ScenePack::ObjectProperties* p = PathPoint(s, "Path_01_03_");
             p->set_name("Path_01_09" + p->name().substr(10));
         }, "without gaps"},
        {"a point 0", Which::Island, [](ScenePack::Scene& s) {
             ScenePack::ObjectProperties* p = PathPoint(s, "Path_01_01_");
             p->set_name("Path_01_00" + p->name().substr(10));
         }, "two-digit numbers from 01"},
        {"one-digit numbers", Which::Island, [](ScenePack::Scene& s) {
             // Only the digits are shortened: "Path_01_02" becomes "Path_1_2" and the time step
             // stays behind it.
             ScenePack::ObjectProperties* p = PathPoint(s, "Path_01_02_");
             p->set_name("Path_1_2" + p->name().substr(10));
         }, "two-digit numbers"},
        {"a zero time step", Which::Island, [](ScenePack::Scene& s) { PathPoint(s, "Path_01_02_")->set_name("Path_01_02_0.00"); }, "above 0"},
        {"a short segment", Which::Island, [](ScenePack::Scene& s) {
             // Point 2 is put 4 units from point 1 along x at the same y and z, so the segment is
             // 4 long, under the limit of 10.
             ScenePack::ObjectProperties* a = PathPoint(s, "Path_01_01_");
             SetTranslation(PathPoint(s, "Path_01_02_"), Translation(a, 0) + 4.0f, Translation(a, 1), Translation(a, 2));
         }, "10 units or less"},
        {"a vertical segment", Which::Island, [](ScenePack::Scene& s) {
             // Same x and y but 400 higher: the segment is long enough in space and has no
             // horizontal run, which is the part this case is about.
             ScenePack::ObjectProperties* a = PathPoint(s, "Path_01_01_");
             SetTranslation(PathPoint(s, "Path_01_02_"), Translation(a, 0), Translation(a, 1), Translation(a, 2) + 400.0f);
         }, "vertical segment"},
        {"a point off the boat's depth", Which::Island, [](ScenePack::Scene& s) {
             // x and y are kept, so depth is the one thing that changes.
             ScenePack::ObjectProperties* p = PathPoint(s, "Path_01_03_");
             SetTranslation(p, Translation(p, 0), Translation(p, 1), -900.0f);
         }, "boat's depth"},
        {"a first point on Land's origin", Which::Island, [](ScenePack::Scene& s) { SetTranslation(PathPoint(s, "Path_02_01_"), 0.0f, 0.0f, kBoatDepth); }, "Land's origin"},
        {"a path of two points", Which::Island, [](ScenePack::Scene& s) {
             // Renames points 3 to 9 of path 2 so that their names no longer start with "Path_",
             // leaving points 1 and 2. This works as long as the path has no point beyond 9.
             for (int k = 3; k <= 9; ++k) {
                 char prefix[32];
                 std::snprintf(prefix, sizeof(prefix), "Path_02_%02d_", k);
                 // A number the path doesn't have gives null and is skipped, so the path may be
                 // shorter than nine points.
                 if (ScenePack::ObjectProperties* p = PathPoint(s, prefix))
                     p->set_name(std::string("Moved_") + prefix);
             }
         }, "fewer than 3 points"},
        {"a lead-in point next to the loop (the first loop segment swings through the wreck)", Which::Island, [](ScenePack::Scene& s) {
             // Scaling by 1.05 keeps the bearing from the origin and adds 5 percent to the
             // distance: a loop point at (1000, 2000) puts the lead-in point at (1050, 2100), at
             // the same depth.
             ScenePack::ObjectProperties* loop = PathPoint(s, "Path_01_02_");
             SetTranslation(PathPoint(s, "Path_01_01_"), Translation(loop, 0) * 1.05f, Translation(loop, 1) * 1.05f, Translation(loop, 2));
         }, "stands in the view nearer than the boat"},
        {"a path dummy off Land", Which::Island, [](ScenePack::Scene& s) { PathPoint(s, "Path_01_02_")->set_parentname("Scene Root"); }, "direct child of \"Land\""},
        {"a gap in the path cameras", Which::Island, [](ScenePack::Scene& s) { FindNode(s, "Camera_p_04")->set_name("Camera_p_07"); }, "\"Camera_p_05\": path cameras are numbered"},
        {"a plain and a continuous camera of one number", Which::Island, [](ScenePack::Scene& s) { FindNode(s, "Camera_p_03")->set_name("Camera_p_c03"); FindNode(s, "Camera_p_04")->set_name("Camera_p_03"); }, "both a plain and a continuous"},
        {"a rotated Land", Which::Island, [](ScenePack::Scene& s) { FindNode(s, "Land")->mutable_matrixframe(0)->mutable_matrix()->set_values(1, 0.5f); }, "\"Land\": must be a still pure translation"},
        {"a particle dummy off Land", Which::Island, [](ScenePack::Scene& s) { FindNode(s, "Bubble01")->set_parentname("Galleon_hull"); }, "\"Bubble01\": particle dummies"},
        {"an island camera far from the boat", Which::Island, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Camera_s_01"), 20000.0f, 0.0f, -1500.0f); }, "\"Camera_s_01\": an island camera beyond"},
        {"the waterline dummy off the axis", Which::Main, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Dummy_waterline01"), 10.0f, 0.0f, -1500.0f); }, "\"Dummy_waterline01\""},
        {"the centre below the rest depth", Which::Main, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Dummy_center02"), 0.0f, 0.0f, -2000.0f); }, "\"Dummy_center02\""},
        {"collinear water dummies", Which::Main, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Dummy_water03"), 1500.0f, -520.0f, 0.0f); SetTranslation(FindNode(s, "Dummy_water02"), 450.0f, -260.0f, 0.0f); SetTranslation(FindNode(s, "Dummy_water01"), -600.0f, 0.0f, 0.0f); }, "collinear"},
        {"a metre that is not 100 units", Which::Main, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Dummy_meter02"), -150.0f, 700.0f, -1500.0f); }, "\"Dummy_meter02\": must lie 100 units"},
        {"the wake off the sea's frame", Which::Main, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Pena01"), 0.0f, 0.0f, 5.0f); }, "\"Pena01\": must share the frame"},
        {"a node under a lamp", Which::Main, [](ScenePack::Scene& s) { FindNode(s, "Sound_noise01")->set_parentname("Spot_glass02"); }, "\"Sound_noise01\": hangs under \"Spot_glass02\""},
        {"twins that do not mirror", Which::Main, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Dummy_bubble04"), 0.0f, -200.0f, -60.0f); }, "\"Dummy_bubble04\": must mirror"},
        {"an above-water camera low over the waves", Which::Main, [](ScenePack::Scene& s) { FindNode(s, "Camera_a_03")->mutable_matrixframe(4)->mutable_matrix()->set_values(14, 300.0f); }, "\"Camera_a_03\": a key under 375 over the surface"},
        {"an underwater camera above the surface", Which::Main, [](ScenePack::Scene& s) { FindNode(s, "Camera_u_03")->mutable_matrixframe(7)->mutable_matrix()->set_values(14, 50.0f); }, "\"Camera_u_03\": a key outside the water"},
        {"an underwater camera deep under the boat", Which::Main, [](ScenePack::Scene& s) { FindNode(s, "Camera_u_01")->mutable_matrixframe(3)->mutable_matrix()->set_values(14, -2500.0f); }, "\"Camera_u_01\": a key more than 600 under"},
        {"a loop that does not close", Which::Main, [](ScenePack::Scene& s) {
             // Changes the last key, whatever the number of keys, so the end of the loop no longer
             // meets its start.
             ScenePack::ObjectProperties* c = FindNode(s, "Camera_a_02");
             c->mutable_matrixframe(c->matrixframe_size() - 1)->mutable_matrix()->set_values(12, 123.0f);
         }, "\"Camera_a_02\": the loop does not close"},
        {"uneven key times", Which::Main, [](ScenePack::Scene& s) { FindNode(s, "Camera_u_01")->mutable_matrixframe(3)->set_time(125); }, "\"Camera_u_01\": key times not spaced"},
        {"a 16:9 camera", Which::Main, [](ScenePack::Scene& s) {
             // Value 5 scales the height and value 0 the width, so their ratio is the picture's
             // shape. With value 5 at 1, a 4:3 camera has 0.75 in value 0, and this sets 0.5625.
             for (auto& c : *s.mutable_camera())
                 if (c.object().name() == "Camera_a_01")
                     c.mutable_projectionmatrix()->set_values(0, c.projectionmatrix().values(5) * 9.0f / 16.0f);
         }, "\"Camera_a_01\": not a 4:3 perspective"},
        {"an alpha map not merged", Which::Main, [](ScenePack::Scene& s) {
             // Clears the address modes of the material's first map and leaves the list of maps
             // alone, so the report has to come from the lost merge setting and not from a missing
             // map.
             for (auto& m : *s.mutable_material())
                 if (m.name() == "Pena")
                     m.mutable_texturemap(0)->set_addressmodes(0);
         }, "material \"Pena\": an Alpha map must follow a Diffuse map that merges it"},
        {"a texture not embedded", Which::Main, [](ScenePack::Scene& s) { s.mutable_material(0)->mutable_texturemap(0)->set_texture(0, "missing.jpg"); }, "texture \"missing.jpg\" is not embedded"},
        {"a map size that is not the image's", Which::Main, [](ScenePack::Scene& s) { s.mutable_material(1)->mutable_texturemap(0)->set_width(100); }, "map size differs"},
        {"a sky inside the farthest fog", Which::Main, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Sky_low01"), 0.0f, 10000.0f, 0.0f); }, "\"Sky_low01\": the sky must lie beyond"},
        {"a far sea inside the above-water fog", Which::Main, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Water03"), 40000.0f, 0.0f, -2.0f); }, "\"Water03\": the far sea must reach"},
        {"a mirrored camera frame", Which::Island, [](ScenePack::Scene& s) { FindNode(s, "Camera_s_01")->mutable_matrixframe(0)->mutable_matrix()->set_values(0, -FindNode(s, "Camera_s_01")->matrixframe(0).matrix().values(0)); FindNode(s, "Camera_s_01")->mutable_matrixframe(0)->mutable_matrix()->set_values(1, -FindNode(s, "Camera_s_01")->matrixframe(0).matrix().values(1)); FindNode(s, "Camera_s_01")->mutable_matrixframe(0)->mutable_matrix()->set_values(2, -FindNode(s, "Camera_s_01")->matrixframe(0).matrix().values(2)); }, "\"Camera_s_01\": a key that is no rotation"},
        {"an island floor inside the fog from the resting place", Which::Island, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Galleon_floor_far"), 200000.0f, 0.0f, 0.0f); }, "\"Land\": the floor (\"..._floor...\") must reach"},
        {"a level floor rising to the boat beyond its basin", Which::Main, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Bottom01"), 0.0f, 0.0f, 4000.0f); }, "\"Bottom01\": the floor from 14000 out must lie 5000 under the boat"},
        {"an island floor staying on its shelf past it", Which::Island, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Galleon_floor_far"), 0.0f, 0.0f, 5000.0f); }, "\"Galleon_floor_far\": the floor from 20000 to 60000 out must lie 7000 under the boat"},
        {"an island sea surface inside the fog from the resting place", Which::Island, [](ScenePack::Scene& s) { SetTranslation(FindNode(s, "Water_galleon01"), 0.0f, -100000.0f, 0.0f); }, "\"Land\": the sea surface (\"Water_...\") must reach"},
        {"a mesh of a missing material", Which::Main, [](ScenePack::Scene& s) { s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0)->set_materialname("Nothing"); }, "material \"Nothing\" is not in the pack"},
        {"an index past the vertices", Which::Main, [](ScenePack::Scene& s) {
             // The index data is a byte string that is read-only through its getter, so a copy is
             // edited and set back. Two bytes of FF make 65535 when read as one 16-bit index.
             ScenePack::Mesh* mesh = s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0);
             std::string indices = mesh->indices();
             indices[0] = indices[1] = static_cast<char>(0xFF);
             mesh->set_indices(indices);
         }, "an index past the vertices"},
    };
    for (const Case& c : cases) {
        PackBuilder& pack = c.pack == Which::Main ? main : island;
        // Restoring before every change keeps the cases independent of each other and of their
        // order. The other pack may still hold its own last change, but it is restored before it
        // is used again.
        pack.Scene() = c.pack == Which::Main ? mainScene : islandScene;
        c.change(pack.Scene());
        const std::vector<std::string> errors = Check(pack, c.pack);
        bool reported = false;
        // One change may break several rules, so extra reports are accepted and one match is
        // enough.
        for (const std::string& e : errors)
            reported = reported || e.find(c.expected) != std::string::npos;
        if (!reported) {
            ++g_failures;
            std::printf("FAILED: %s: no report containing \"%s\"; reports:\n", c.what, c.expected);
            // Listing what was reported tells a reworded message from a rule that did not fire;
            // with no lines below the heading, no rule reported anything.
            for (const std::string& e : errors)
                std::printf("  %s\n", e.c_str());
        }
    }
    if (g_failures == 0)
        std::printf("pack rule checks passed\n");
    // Returns 1 and not the count, because an exit status is commonly cut to 8 bits and 256
    // failures would then read as success.
    return g_failures == 0 ? 0 : 1;
}
