// The bundled example glimpse, checked the way an author checks a glimpse: through the glimpse
// program's scene, inspect, pose, cues and mesh commands. The example is meant to use every
// kind of content the viewer builds and plays, so these checks fail when a feature stops
// reaching the scene (or when the example loses it).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/JsonValue.h"
#include "support/GlimpseRun.h"

namespace {

namespace fs = std::filesystem;
using vela::JsonValue;

// Apart from the folder check, the tests run the program through Glimpse, which parses its stdout
// into a JsonValue, and then pick values out of that document with small lookup helpers. Member,
// NodeNamed, ComponentOf and MaterialOf record a test failure and return a shared null value when
// something is absent. FindNode, FindComponent, FirstMaterial and FindSequence answer with a null
// pointer instead, so a test can assert presence or absence itself. What the helpers return points
// into the parsed document, so the run that owns it has to outlive the result.
const fs::path kExample = fs::path(GLIMPSE_SOURCE_DIR) / "examples/showcase";
// Built from kExample, so it has to stay below it: namespace-scope objects in one file are
// initialised in the order they are defined.
const std::string kRecipe = (kExample / "recipe_default.json").string();

// The exit code is -1 until a run fills it in, and doc keeps its default value when the output
// does not parse. Tests therefore assert the exit code before they read the document.
struct ShowcaseRun {
    int exitCode = -1;
    JsonValue doc;
};

// Runs `glimpse ARGS` and parses what it prints on stdout (stderr is not looked at).
ShowcaseRun Glimpse(const std::string& in_arguments) {
    // Set up on the first call only, so the runs of one test process share a folder. The process
    // id in the name keeps test processes that run at the same time apart.
    static const fs::path s_scratch = [] {
        const fs::path folder = fs::temp_directory_path() / ("glimpse-showcase-test-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        return folder;
    }();
    const glimpsetest::GlimpseRun ran = glimpsetest::RunGlimpse(in_arguments, s_scratch);
    ShowcaseRun run;
    run.exitCode = ran.exitCode;
    // A parse error becomes a non-fatal failure that quotes the first 200 characters of the
    // output. The caller still gets the exit code, with an unfilled doc.
    try {
        run.doc = JsonValue::Parse(ran.out);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "glimpse " << in_arguments << " printed no JSON (" << e.what() << "): " << ran.out.substr(0, 200);
    }
    return run;
}

// The quotes keep a path with spaces together as one argument. Nothing is escaped, so the text
// must not contain a single quote itself.
std::string Quoted(const std::string& in_text) { return "'" + in_text + "'"; }

// A function-local static, so references to it stay valid after the helper that returned it has
// ended.
const JsonValue& Null() {
    static const JsonValue s_null;
    return s_null;
}

// The failure is non-fatal: the test runs on with the null value. Only an absent key counts as a
// failure; a key that is present with a null value is returned as it is, which the id check in the
// scene test relies on.
const JsonValue& Member(const JsonValue& in_object, std::string_view in_key) {
    const JsonValue* found = in_object.Find(in_key);
    if (!found) ADD_FAILURE() << "no member " << in_key;
    return found ? *found : Null();
}

// Every log entry that an author would have to look at: anything above plain "Log".
std::vector<std::string> Complaints(const JsonValue& in_log) {
    std::vector<std::string> lines;
    // A missing log is itself a complaint. An empty list here would let the tests that compare
    // against an empty vector pass without any log having been read.
    if (!in_log.IsArray()) return {"no log"};
    for (const auto& entry : in_log.AsArray())
        if (Member(entry, "level").AsString() != "Log")
            lines.push_back(Member(entry, "level").AsString() + ": " + Member(entry, "message").AsString());
    return lines;
}

// Visits the parent before its children, and the children in listed order, starting with the given
// node itself. A node without a "children" member is reported as a failure by Member, so leaves
// need an empty list.
void ForEachNode(const JsonValue& in_node, const std::function<void(const JsonValue&)>& in_visit) {
    in_visit(in_node);
    for (const auto& child : Member(in_node, "children").AsArray()) ForEachNode(child, in_visit);
}

const JsonValue* FindNode(const JsonValue& in_root, std::string_view in_name) {
    const JsonValue* found = nullptr;
    ForEachNode(in_root, [&](const JsonValue& n) {
        // The first match in visiting order wins when a name occurs twice. The walk cannot stop
        // early, so later matches are ignored by the test on found. Taking the address is sound
        // because ForEachNode hands on references into the document, not copies.
        if (!found && Member(n, "name").AsString() == in_name) found = &n;
    });
    return found;
}

// For nodes a test cannot do without: a miss is reported here by name, and the surrounding
// expression still has a value to read.
const JsonValue& NodeNamed(const JsonValue& in_root, std::string_view in_name) {
    const JsonValue* node = FindNode(in_root, in_name);
    if (!node) ADD_FAILURE() << "no node " << in_name;
    return node ? *node : Null();
}

const JsonValue* FindComponent(const JsonValue* in_node, std::string_view in_type) {
    // Accepts a null pointer so that the result of FindNode can be passed straight in. The object
    // check does the same for the null value NodeNamed returns on a miss.
    if (!in_node || !in_node->IsObject()) return nullptr;
    for (const auto& component : Member(*in_node, "components").AsArray())
        if (Member(component, "type").AsString() == in_type) return &component;
    return nullptr;
}

// The first material slot of the node's renderer (plain or skinned).
const JsonValue* FirstMaterial(const JsonValue& in_root, std::string_view in_node) {
    const JsonValue* node = FindNode(in_root, in_node);
    const JsonValue* renderer = FindComponent(node, "MeshRenderer");
    // A skinned node has no plain MeshRenderer, so the second lookup is what finds the material of
    // "Display Arm".
    if (!renderer) renderer = FindComponent(node, "SkinnedMeshRenderer");
    // An empty material list is treated like a missing renderer, which keeps the index below in
    // range. The slot returned may still be a JSON null, so callers that need a material check
    // IsObject as well.
    if (!renderer || Member(*renderer, "materials").Size() == 0) return nullptr;
    return &Member(*renderer, "materials")[0];
}

// After a NodeNamed miss this adds a second failure naming the component, so one missing node can
// show up as two messages.
const JsonValue& ComponentOf(const JsonValue& in_node, std::string_view in_type) {
    const JsonValue* component = FindComponent(&in_node, in_type);
    if (!component) ADD_FAILURE() << "no " << in_type << " component";
    return component ? *component : Null();
}

const JsonValue& MaterialOf(const JsonValue& in_root, std::string_view in_node) {
    const JsonValue* slot = FirstMaterial(in_root, in_node);
    if (!slot) ADD_FAILURE() << "no material on " << in_node;
    return slot ? *slot : Null();
}

// Reads the recipe directly rather than through the program, which gives the tests an expectation
// that does not depend on the scene the program builds.
JsonValue ReadRecipe() {
    std::ifstream in(kRecipe, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return JsonValue::Parse(text.str());
}

TEST(Showcase, TheFolderIsSmallAndHoldsEveryFileItNames) {
    // Adds up regular files in all subfolders; the sum must stay strictly below 1 MiB, which is
    // 1048576 bytes.
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(kExample))
        if (e.is_regular_file()) bytes += e.file_size();
    EXPECT_LT(bytes, 1024u * 1024u);

    const JsonValue recipe = ReadRecipe();
    std::set<std::string> kinds;
    for (const auto& asset : Member(recipe, "assets").AsArray()) {
        const std::string storage = Member(asset, "storageType").AsString();
        kinds.insert(storage);
        // The path is optional, so it is looked up with Find: Member would report a failure for an
        // asset that has none.
        const std::string path = asset.Find("path") ? asset.Find("path")->AsString() : "";
        // The pre-download keeps only the last path segment, so the files lie flat in assets/.
        if (storage == "File" && path != "Quad") {
            // "Quad" is exempt because it is stored as a File asset but names a mesh rather than a
            // file in the folder.
            EXPECT_TRUE(fs::is_regular_file(kExample / "assets" / path)) << path;
            EXPECT_EQ(path.find('/'), std::string::npos) << path;
        }
    }
    // Comparing whole sets works both ways: the check fails when one of the three storage kinds is
    // no longer used and when a new one appears.
    EXPECT_EQ(kinds, (std::set<std::string>{"BuiltIn", "File", "Inline"}));
}

TEST(Showcase, SceneBuildsEveryRecipeObjectAndEveryKindOfComponent) {
    const ShowcaseRun r = Glimpse("scene " + Quoted(kRecipe));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Member(r.doc, "loaded").AsBool());
    EXPECT_EQ(Member(r.doc, "postProcessProfile").AsString(), "Studio");
    EXPECT_EQ(Complaints(Member(r.doc, "log")), std::vector<std::string>{});
    const JsonValue& root = Member(r.doc, "root");
    ASSERT_TRUE(root.IsObject());

    // One node per recipe object (the glass multi-panel included), none lost, none doubled.
    const JsonValue recipe = ReadRecipe();
    // A multiset keeps duplicates, so an object built twice shows up as {7, 7} against {7}; a
    // plain set would hide it.
    std::multiset<int> expectedIds;
    // "sceneObjects" maps names to lists of objects, hence the two loops: the outer one over the
    // members, the inner one over each list.
    for (const auto& list : Member(recipe, "sceneObjects").AsObject())
        for (const auto& object : list.value.AsArray()) expectedIds.insert(static_cast<int>(Member(object, "id").AsInt()));
    for (const auto& panel : Member(recipe, "glassMultiPanels").AsArray())
        expectedIds.insert(static_cast<int>(Member(panel, "id").AsInt()));
    std::multiset<int> builtIds;
    std::set<std::string> componentTypes, lightTypes;
    ForEachNode(root, [&](const JsonValue& n) {
        // Nodes that do not come from a recipe object carry a null id and are left out of the
        // comparison.
        if (!Member(n, "id").IsNull()) builtIds.insert(static_cast<int>(Member(n, "id").AsInt()));
        for (const auto& c : Member(n, "components").AsArray()) {
            componentTypes.insert(Member(c, "type").AsString());
            if (Member(c, "type").AsString() == "Light") lightTypes.insert(Member(c, "lightType").AsString());
        }
    });
    EXPECT_EQ(builtIds, expectedIds);
    // Guards the comparison above: two empty collections would also be equal.
    EXPECT_GE(expectedIds.size(), 20u);
    // An exact match, so a component type that is new to the scene has to be added here as well as
    // one that disappears being noticed.
    EXPECT_EQ(componentTypes, (std::set<std::string>{"RecipeSceneController", "Light", "ReflectionProbe", "MeshRenderer",
                                                     "SkinnedMeshRenderer", "RecipeGlassMultiPanelRenderer"}));
    EXPECT_EQ(lightTypes, (std::set<std::string>{"directional", "point", "spot", "area"}));
    EXPECT_EQ(Member(ComponentOf(NodeNamed(root, "Key"), "Light"), "shape").AsString(), "pyramid");

    // The product is listed before its parent and still ends up under it; the spare is off.
    const JsonValue* turntable = FindNode(root, "Turntable");
    ASSERT_TRUE(turntable);
    // The search starts at the turntable instead of the root, so a hit proves that the product
    // lies below it.
    EXPECT_TRUE(FindNode(*turntable, "Product"));
    EXPECT_FALSE(Member(NodeNamed(root, "Spare Turntable"), "active").AsBool());
    EXPECT_TRUE(FindNode(root, "Main Camera"));

    const JsonValue* arm = FindComponent(FindNode(root, "Display Arm"), "SkinnedMeshRenderer");
    ASSERT_TRUE(arm);
    EXPECT_EQ(Member(*arm, "rootBone").AsString(), "Arm Root");
    // Asserted rather than expected, because the next line indexes the second bone.
    ASSERT_EQ(Member(*arm, "bones").Size(), 2u);
    EXPECT_EQ(Member(*arm, "bones")[1].AsString(), "Arm Elbow");

    // One mesh of each storage: the "Quad" file asset, plain and compressed .rmesh files, an
    // inline record and the built-in meshes.
    struct MeshCase {
        const char* node;
        const char* mesh;
        int vertexCount;
        int subMeshCount;
    };
    // A cube has 24 vertices, not 8, because each of its 6 faces keeps its own 4 corners so that
    // normals can differ at the edges.
    for (const MeshCase& c : {MeshCase{"Backdrop", "Quad", 4, 1}, MeshCase{"Pedestal", "Cube", 24, 1},
                              MeshCase{"Product Body", "ProductBody", 27, 2}, MeshCase{"Display Arm", "DisplayArm", 12, 1},
                              MeshCase{"Glass Sign", "SignPanel", 8, 1}, MeshCase{"Screen", "Primitives/Quad", 4, 1},
                              MeshCase{"Dust Cover", "Primitives/Cube", 24, 1}}) {
        // A missing node needs no check of its own: both component lookups then return null and
        // the assertion below names the node.
        const JsonValue* node = FindNode(root, c.node);
        const JsonValue* renderer = FindComponent(node, "MeshRenderer");
        if (!renderer) renderer = FindComponent(node, "SkinnedMeshRenderer");
        ASSERT_TRUE(renderer) << c.node;
        const JsonValue& mesh = Member(*renderer, "mesh");
        ASSERT_TRUE(mesh.IsObject()) << c.node;
        EXPECT_EQ(Member(mesh, "name").AsString(), c.mesh) << c.node;
        EXPECT_EQ(Member(mesh, "vertexCount").AsInt(), c.vertexCount) << c.node;
        EXPECT_EQ(Member(mesh, "subMeshCount").AsInt(), c.subMeshCount) << c.node;
    }

    // Each base material, with textures from PNG files and built-ins, and values that reach
    // the shader only through an alias ("_MainTex", "_Glossiness", "_Color").
    struct MaterialCase {
        const char* node;
        const char* shader;
        const char* texture;       // property, or nullptr
        const char* textureName;
    };
    for (const MaterialCase& c :
         {MaterialCase{"Backdrop", "Lit", "_BaseMap", "gradient.png"},
          MaterialCase{"Product Body", "Lit", "_BaseMap", "checker.png"},
          MaterialCase{"Pedestal", "Lit", "_BaseMap", "Textures/Checker"},
          MaterialCase{"Display Arm", "Unlit", "_BaseMap", "Textures/White"},
          MaterialCase{"Dust Cover", "LitTransparent", nullptr, nullptr},
          MaterialCase{"Glass Sign", "Glass", nullptr, nullptr}, MaterialCase{"Screen", "Video", nullptr, nullptr}}) {
        const JsonValue* slot = FirstMaterial(root, c.node);
        ASSERT_TRUE(slot && slot->IsObject()) << c.node;
        EXPECT_EQ(Member(*slot, "shader").AsString(), c.shader) << c.node;
        // Cases without a texture property check the shader name only.
        if (c.texture) {
            const JsonValue& texture = Member(Member(*slot, "textures"), c.texture);
            ASSERT_TRUE(texture.IsObject()) << c.node;
            EXPECT_EQ(Member(texture, "name").AsString(), c.textureName) << c.node;
            // Asks for a texture with a real size, not just an entry with the right name.
            EXPECT_GT(Member(texture, "width").AsInt(), 0) << c.node;
        }
    }
    EXPECT_EQ(Member(MaterialOf(root, "Backdrop"), "name").AsString(), "Backdrop");
    EXPECT_NEAR(Member(Member(MaterialOf(root, "Product Body"), "floats"), "_Smoothness").AsDouble(), 0.8, 1e-6);
    EXPECT_EQ(Member(Member(Member(MaterialOf(root, "Product Body"), "textures"), "_BumpMap"), "name").AsString(),
              "Textures/FlatNormal");
    // Colours are read as red, green, blue, alpha: index 1 here is green, index 3 on the next line
    // is alpha.
    EXPECT_NEAR(Member(Member(MaterialOf(root, "Display Arm"), "colors"), "_BaseColor")[1].AsDouble(), 0.55, 1e-6);
    EXPECT_NEAR(Member(Member(MaterialOf(root, "Dust Cover"), "colors"), "_BaseColor")[3].AsDouble(), 0.35, 1e-6);

    const JsonValue* glass = FindComponent(FindNode(root, "Sign Faces"), "RecipeGlassMultiPanelRenderer");
    ASSERT_TRUE(glass);
    EXPECT_EQ(Member(*glass, "applyToId").AsInt(), 14);
    EXPECT_EQ(Member(*glass, "panelCount").AsInt(), 3);
}

// Keeps the listed order, so comparing the result with a vector also checks the order.
std::vector<std::string> Names(const JsonValue& in_sequences) {
    std::vector<std::string> names;
    for (const auto& s : in_sequences.AsArray()) names.push_back(Member(s, "name").AsString());
    return names;
}

// Returns null without a failure, because the inspect test also uses it to show that a pose is
// absent.
const JsonValue* FindSequence(const JsonValue& in_sequences, std::string_view in_name) {
    for (const auto& s : in_sequences.AsArray())
        if (Member(s, "name").AsString() == in_name) return &s;
    return nullptr;
}

// A span is a start and a length in milliseconds, not a start and an end: {8000, 1000} covers 8 s
// to 9 s.
std::vector<double> Span(const JsonValue& in_span) { return {in_span[0].AsDouble(), in_span[1].AsDouble()}; }

TEST(Showcase, InspectListsThePosesStillsSubPoseAndVideoSpans) {
    const ShowcaseRun r = Glimpse("inspect " + Quoted(kRecipe));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(Complaints(Member(r.doc, "log")), std::vector<std::string>{});
    ASSERT_EQ(Member(r.doc, "animations").Size(), 1u);
    const JsonValue& animation = Member(r.doc, "animations")[0];
    const JsonValue& poses = Member(animation, "poses");
    for (const char* name : {"Complete", "Intro", "Features", "Spin", "EnterVideo", "HoldOnVideo", "ExitVideo"})
        EXPECT_TRUE(FindSequence(poses, name)) << name;
    // Shown only when the embedded video plays.
    EXPECT_FALSE(FindSequence(poses, "ScreenTour"));
    EXPECT_EQ(Names(Member(animation, "stills")), std::vector<std::string>{"Hero"});

    // "Sub_Spin" at 1 s splices the 1 s Spin pose into the poses that hold that time.
    const JsonValue* intro = FindSequence(poses, "Intro");
    ASSERT_TRUE(intro);
    EXPECT_EQ(Member(*intro, "durationMs").AsInt(), 3000);
    // The splice cuts Intro in two and puts Spin between the halves, which gives three clips; the
    // middle one is the spliced stretch. Its second of length is included in the 3000 ms above.
    ASSERT_EQ(Member(*intro, "clips").Size(), 3u);
    EXPECT_EQ(Span(Member(Member(*intro, "clips")[1], "subSpan")), (std::vector<double>{8000, 1000}));
    EXPECT_EQ(Member(*FindSequence(poses, "Complete"), "durationMs").AsInt(), 9000);

    EXPECT_EQ(Span(Member(animation, "videoPlayback")), (std::vector<double>{3000, 2000}));
    // The hold lies inside the playback span: 3500 to 4500 ms within 3000 to 5000 ms.
    EXPECT_EQ(Span(Member(animation, "videoHold")), (std::vector<double>{3500, 1000}));
    // The device screen is portrait: the aspect-named spans, on the Complete timeline (which
    // the splice moved on by a second).
    const JsonValue& timeline = Member(r.doc, "timeline");
    EXPECT_EQ(Member(timeline, "current").AsString(), "Complete");
    // Taking off the spliced second puts the entry at 3200 to 3600 ms and the exit at 4400 to 4900
    // ms of the animation, both inside the playback span of 3000 to 5000 ms.
    EXPECT_EQ(Span(Member(timeline, "enterVideo")), (std::vector<double>{4200, 400}));
    EXPECT_EQ(Span(Member(timeline, "exitVideo")), (std::vector<double>{5400, 500}));

    // The same recipe again with the embedded video switched on: ScreenTour, absent from the first
    // run, must now be listed.
    const ShowcaseRun withVideo = Glimpse("inspect " + Quoted(kRecipe) + " --embedded-video --video-length 2");
    ASSERT_EQ(withVideo.exitCode, 0);
    EXPECT_EQ(Complaints(Member(withVideo.doc, "log")), std::vector<std::string>{});
    const JsonValue& videoPoses = Member(Member(withVideo.doc, "animations")[0], "poses");
    const JsonValue* tour = FindSequence(videoPoses, "ScreenTour");
    ASSERT_TRUE(tour);
    EXPECT_EQ(Span(Member(Member(*tour, "clips")[0], "subSpan")), (std::vector<double>{5000, 1000}));
}

// A node's rotation, which q and -q both describe: the absolute dot product of the two.
double SameRotation(const JsonValue& a, const JsonValue& b) {
    double dot = 0;
    for (std::size_t i = 0; i < 4; ++i) dot += a[i].AsDouble() * b[i].AsDouble();
    // For unit quaternions this is the cosine of half the angle between the rotations: 1 means the
    // same rotation. The tests' limit of 0.99 stands for about 16 degrees, and a tolerance of 1e-4
    // around 1 for under 2 degrees.
    return std::fabs(dot);
}

TEST(Showcase, PosesAnimateTracksAndCrossFadeTheGlassFaces) {
    // 2.175 s is the middle of the cross-fade: (2.175 - 2) / 0.35 = 0.5. The other two times lie
    // outside any fade.
    const ShowcaseRun r = Glimpse("pose " + Quoted(kRecipe) + " --animation Showcase --time 1.5 --time 2.175 --time 5.5");
    ASSERT_EQ(r.exitCode, 0);
    // The command prints one dump for each --time, in the order given, and the indices below
    // depend on that.
    ASSERT_EQ(r.doc.Size(), 3u);
    for (const auto& dump : r.doc.AsArray()) EXPECT_EQ(Complaints(Member(dump, "log")), std::vector<std::string>{});
    const JsonValue& early = Member(r.doc[0], "root");
    const JsonValue& fading = Member(r.doc[1], "root");
    const JsonValue& late = Member(r.doc[2], "root");

    // Set to Logo at 0 s, a 0.35 s cross-fade to Specs from 2 s, then on to Price at 5 s; the
    // glass material of the sign shows the two faces and the blend.
    struct GlassCase {
        const JsonValue* root;
        const char* current;
        const char* target;
        double lerp;
        const char* baseMap;
        const char* nextMap;
    };
    // A finished fade keeps its two faces and stays at a blend of 1. At 5.5 s the current face is
    // therefore still Specs, although Price is what shows. Before the first fade both faces are
    // Logo.
    for (const GlassCase& c : {GlassCase{&early, "Logo", "Logo", 1.0, "face_logo.png", "face_logo.png"},
                               GlassCase{&fading, "Logo", "Specs", 0.5, "face_logo.png", "face_specs.png"},
                               GlassCase{&late, "Specs", "Price", 1.0, "face_specs.png", "face_price.png"}}) {
        const JsonValue* glass = FindComponent(FindNode(*c.root, "Sign Faces"), "RecipeGlassMultiPanelRenderer");
        ASSERT_TRUE(glass);
        EXPECT_EQ(Member(*glass, "currentFace").AsString(), c.current);
        EXPECT_EQ(Member(*glass, "targetFace").AsString(), c.target);
        EXPECT_NEAR(Member(*glass, "lerp").AsDouble(), c.lerp, 1e-3) << c.target;
        const JsonValue* slot = FirstMaterial(*c.root, "Glass Sign");
        ASSERT_TRUE(slot);
        EXPECT_EQ(Member(Member(Member(*slot, "textures"), "_BaseMap"), "name").AsString(), c.baseMap);
        EXPECT_EQ(Member(Member(Member(*slot, "textures"), "_NextMap"), "name").AsString(), c.nextMap);
        EXPECT_NEAR(Member(Member(*slot, "floats"), "_Lerp").AsDouble(), c.lerp, 1e-3);
    }

    // Euler rotation, position, scale, a light's intensity, material colour and float tracks.
    EXPECT_LT(SameRotation(Member(NodeNamed(early, "Turntable"), "rotation"),
                           Member(NodeNamed(late, "Turntable"), "rotation")), 0.99);
    // Index 1 is the height: the product is higher at 2.175 s than at 5.5 s.
    EXPECT_GT(Member(NodeNamed(fading, "Product"), "position")[1].AsDouble(),
              Member(NodeNamed(late, "Product"), "position")[1].AsDouble());
    EXPECT_NEAR(Member(NodeNamed(early, "Product"), "scale")[0].AsDouble(), 1.0, 1e-5);
    EXPECT_GT(Member(ComponentOf(NodeNamed(fading, "Key"), "Light"), "intensity").AsDouble(),
              Member(ComponentOf(NodeNamed(early, "Key"), "Light"), "intensity").AsDouble());
    EXPECT_GT(Member(Member(MaterialOf(fading, "Product Body"), "colors"), "_EmissionColor")[2].AsDouble(), 0.1);
    // The scene without a pose has 0.8 here, so 0.4 can only come from the animated track.
    EXPECT_NEAR(Member(Member(MaterialOf(late, "Product Body"), "floats"), "_Smoothness").AsDouble(), 0.4, 1e-5);
    // At 1.5 s the cover is still active but already more transparent than the 0.35 it has in the
    // unposed scene.
    EXPECT_LT(Member(Member(MaterialOf(early, "Dust Cover"), "colors"), "_BaseColor")[3].AsDouble(), 0.35);
    // Active-state tracks: the cover goes at 2 s, the spare turntable comes for the hero still.
    EXPECT_TRUE(Member(NodeNamed(early, "Dust Cover"), "active").AsBool());
    EXPECT_FALSE(Member(NodeNamed(fading, "Dust Cover"), "active").AsBool());
    EXPECT_FALSE(Member(NodeNamed(fading, "Spare Turntable"), "active").AsBool());
    EXPECT_TRUE(Member(NodeNamed(late, "Spare Turntable"), "active").AsBool());
}

TEST(Showcase, ASplicedSubPosePlaysTheSubPosesStretchOfTheAnimation) {
    // Intro's second second is the Spin pose: 1.5 s into Intro is 8.5 s of the animation.
    const ShowcaseRun intro = Glimpse("pose " + Quoted(kRecipe) + " --sequence Intro --time 1.5");
    // The second time is a control. Without it the test would also pass if the turntable never
    // moved, or if Intro simply played the animation's own 1.5 s.
    const ShowcaseRun animation = Glimpse("pose " + Quoted(kRecipe) + " --animation Showcase --time 8.5 --time 1.5");
    ASSERT_EQ(intro.exitCode, 0);
    ASSERT_EQ(animation.exitCode, 0);
    // A single --time still gives an array, so the dump is element 0.
    const JsonValue& spun = Member(NodeNamed(Member(intro.doc[0], "root"), "Turntable"), "rotation");
    EXPECT_NEAR(SameRotation(spun, Member(NodeNamed(Member(animation.doc[0], "root"), "Turntable"), "rotation")), 1.0, 1e-4);
    EXPECT_LT(SameRotation(spun, Member(NodeNamed(Member(animation.doc[1], "root"), "Turntable"), "rotation")), 0.99);
}

TEST(Showcase, CuesPlayTheShippedClipsOnEachSequencesTimeline) {
    struct CueCase {
        const char* sequence;
        std::vector<std::pair<const char*, double>> cues;  // clip, seconds on the sequence
    };
    // Chime is at the very start of Features (cues at a window's lower bound never play) and
    // Pop lies outside it; in Complete everything after 1 s is a second later (the splice).
    const CueCase cases[] = {
        {"Complete", {{"Whoosh", 0.1}, {"Chime", 3.0}, {"Click", 4.0}, {"Pop", 7.5}}},
        {"Intro", {{"Whoosh", 0.1}, {"Chime", 3.0}}},
        {"Features", {{"Click", 1.0}}},
        {"Hero", {}},
    };
    // Chime shows how the window bounds work: it sits at 2 s of the animation, which the splice
    // moves to 3 s, exactly the end of Intro, and it plays there but not at the start of Features.
    // Click, at 3 s of the animation, is 1 s into Features and 4 s into Complete.
    for (const CueCase& c : cases) {
        const ShowcaseRun r = Glimpse("cues " + Quoted(kRecipe) + " --sequence " + c.sequence);
        ASSERT_EQ(r.exitCode, 0) << c.sequence;
        EXPECT_EQ(Complaints(Member(r.doc, "log")), std::vector<std::string>{}) << c.sequence;
        const JsonValue& cues = Member(r.doc, "cues");
        // Asserting the count keeps the indices below in range and also catches extra cues; for
        // Hero it is the whole check.
        ASSERT_EQ(cues.Size(), c.cues.size()) << c.sequence;
        for (std::size_t i = 0; i < c.cues.size(); ++i) {
            // Cues are compared by position, so the program has to list them in the order of the
            // table.
            EXPECT_EQ(Member(cues[i], "clip").AsString(), c.cues[i].first) << c.sequence;
            EXPECT_NEAR(Member(cues[i], "timeSeconds").AsDouble(), c.cues[i].second, 0.05) << c.sequence;
        }
    }
}

TEST(Showcase, TheCompressedMeshFilesReadBackWithTheirStreams) {
    struct MeshFileCase {
        const char* file;
        int vertexCount;
        int subMeshCount;
        int boneWeights;
        int bindposes;
    };
    // The product body is not skinned and has neither stream. The arm has one weight entry for
    // each of its 12 vertices and one bind pose for each of its two bones, matching the bone list
    // in the scene test.
    for (const MeshFileCase& c : {MeshFileCase{"product_body.rmesh", 27, 2, 0, 0},
                                  MeshFileCase{"display_arm.rmesh", 12, 1, 12, 2}}) {
        const ShowcaseRun r = Glimpse("mesh " + Quoted((kExample / "assets" / c.file).string()));
        ASSERT_EQ(r.exitCode, 0) << c.file;
        EXPECT_EQ(Complaints(Member(r.doc, "log")), std::vector<std::string>{}) << c.file;
        EXPECT_EQ(Member(r.doc, "vertexCount").AsInt(), c.vertexCount) << c.file;
        EXPECT_EQ(Member(r.doc, "subMeshCount").AsInt(), c.subMeshCount) << c.file;
        EXPECT_EQ(Member(Member(r.doc, "streams"), "boneWeights").AsInt(), c.boneWeights) << c.file;
        EXPECT_EQ(Member(Member(r.doc, "streams"), "bindposes").AsInt(), c.bindposes) << c.file;
        // Compressed: the file holds nothing but the compressed record.
        std::ifstream in(kExample / "assets" / c.file);
        std::stringstream text;
        text << in.rdbuf();
        // The file is parsed here directly, because the mesh command reports the decoded mesh and
        // its counts would not tell whether the file was compressed.
        const JsonValue record = JsonValue::Parse(text.str());
        // Asserted because the next line dereferences the result of the same lookup.
        ASSERT_TRUE(record.Find("compressedData")) << c.file;
        EXPECT_FALSE(record.Find("compressedData")->AsString().empty()) << c.file;
    }
}

}  // namespace
