// Malformed files made from the real models, and the output folder's rules: a failed import
// names the element at fault, never crashes, and leaves no folder behind (nor a temporary one).
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "ImporterTestSupport.h"

namespace importertest {
namespace {

using vela::JsonValue;

// One malformed input and the way its import must fail. The bytes come from a function so that the
// model is read and edited when the test runs, not while the cases are being registered.
struct BadModel {
    const char* label;
    const char* fileName;
    std::function<std::string()> make;
    int exitCode;
    const char* reason;  // in the log's error (exit 1) or on stderr (exit 2)
};

std::string Model(const char* in_name) { return ReadBytes(ModelsDir() / in_name); }

// Replaces one piece of a GLB's JSON chunk and joins the file again, leaving the binary chunk as
// it was. An empty result means that the text to replace was not found; it is reported here so
// that a changed model does not pass for a malformed one.
std::string EditGlb(const char* in_name, std::string_view in_from, std::string_view in_to) {
    Glb glb = Glb::Split(Model(in_name));
    glb.json = ReplaceOnce(glb.json, in_from, in_to);
    EXPECT_FALSE(glb.json.empty()) << in_from;
    return glb.Join();
}

// The same for a text model, with a regular expression. Just the first match is replaced, $1 in
// the replacement stands for the first group, and an unchanged text counts as a failure.
std::string EditText(const char* in_name, const std::string& in_pattern, const std::string& in_replacement) {
    const std::string text = Model(in_name);
    const std::string out = std::regex_replace(text, std::regex(in_pattern), in_replacement, std::regex_constants::format_first_only);
    EXPECT_NE(out, text) << in_pattern;
    return out;
}

const std::vector<BadModel>& Cases() {
    // Exit code 2 goes with input that cannot be read as glTF 2.0 at all, such as a cut chunk,
    // plain text or version 1.0; exit code 1 goes with a readable document in which one element is
    // wrong. As examples, 2400 positions of 12 bytes from offset 288 would need 29088 bytes, far
    // more than the buffer has, while the index view moved to offset 0 keeps its 72 bytes and
    // stays in range, so just the index values read from there are wrong.
    static const std::vector<BadModel> s_cases = {
        {"GlbCutInItsBinChunk", "fox.glb", [] { const std::string f = Model("Fox.glb"); return f.substr(0, f.size() * 3 / 4); }, 2,
         "BIN chunk is truncated"},
        {"GlbCutInItsJsonChunk", "fox.glb", [] { return Model("Fox.glb").substr(0, 400); }, 2, "truncated"},
        {"AccessorPastItsBufferView", "box.glb",
         [] { return EditGlb("BoxTextured.glb", R"("byteOffset":288,"componentType":5126,"count":24)", R"("byteOffset":288,"componentType":5126,"count":2400)"); }, 1,
         "meshes[0].primitives[0].attributes.POSITION (accessors[2]): lies past the end of bufferViews[1]"},
        {"IndexPastTheVertexCount", "box.glb",
         [] { return EditGlb("BoxTextured.glb", R"("byteOffset":768,"byteLength":72)", R"("byteOffset":0,"byteLength":72)"); }, 1,
         "meshes[0].primitives[0].indices: index"},
        {"MissingBufferFile", "skin.gltf",
         [] { return EditText("SimpleSkin.gltf", R"("uri":"data:application/gltf-buffer;base64,[^"]*")", R"("uri":"missing.bin")"); }, 1,
         "buffers[0].uri: the file 'missing.bin' is missing"},
        {"NodeCycle", "skin.gltf",
         [] { return EditText("SimpleSkin.gltf", R"(\{"rotation":\[0,0,0,1\]\})", R"({"children":[1],"rotation":[0,0,0,1]})"); }, 1,
         "nodes[2].children: node cycle through nodes[1]"},
        {"UnknownRequiredExtension", "skin.gltf",
         [] { return EditText("SimpleSkin.gltf", R"("asset":\{"version":"2.0"\})",
                              R"("asset":{"version":"2.0"},"extensionsUsed":["EXT_made_up"],"extensionsRequired":["EXT_made_up"])"); }, 1,
         "extensionsRequired: the extension EXT_made_up is required but not supported"},
        {"DataUriThatIsNotBase64", "skin.gltf",
         [] { return EditText("SimpleSkin.gltf", R"(("uri":"data:application/gltf-buffer;base64,)[^"]*")", R"($1@@not base64@@")"); }, 1,
         "buffers[0].uri: the data URI is not base64"},
        {"BufferFileOutsideTheModelFolder", "skin.gltf",
         [] { return EditText("SimpleSkin.gltf", R"("uri":"data:application/gltf-buffer;base64,[^"]*")", R"("uri":"../../etc/passwd")"); }, 1,
         "buffers[0].uri: the file name '../../etc/passwd' leaves the model's folder"},
        {"SkinJointThatIsNoNode", "skin.gltf",
         [] { return EditText("SimpleSkin.gltf", R"("joints":\[1,2\])", R"("joints":[1,9])"); }, 1,
         "skins[0].joints[1]: node 9 does not exist"},
        {"NotGltfAtAll", "noise.glb", [] { return std::string("this is not a model, just text"); }, 2, "not a JSON object"},
        {"GltfOne", "old.gltf", [] { return std::string(R"({"asset":{"version":"1.0"}})"); }, 2, "not glTF 2.0"},
    };
    return s_cases;
}

class ImportErrorsTest : public ::testing::TestWithParam<BadModel> {
protected:
    // Runs the program in the test's own folder, where its output is also captured, so anything it
    // leaves there is seen by ExpectNothingWritten.
    glimpsetest::GlimpseRun Run(const std::string& in_args) { return glimpsetest::RunGlimpse(in_args, folder.Path()); }
    // Nothing but the model and the run's own capture files is left in the folder.
    void ExpectNothingWritten() {
        // Looks at the top level of the folder, where the output folder or a temporary one beside
        // it would appear.
        for (const auto& entry : fs::directory_iterator(folder.Path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "model" || name == "stdout.txt" || name == "stderr.txt") << "left behind: " << name;
        }
    }
    TempFolder folder;
};

TEST_P(ImportErrorsTest, FailsWithTheElementNamedAndWritesNothing) {
    const BadModel& c = GetParam();
    // The model gets a subfolder of its own, so the folder's top level holds one known name
    // besides the captured output.
    const fs::path model = folder.Write(fs::path("model") / c.fileName, c.make());
    const fs::path out = folder.Path() / "out";
    const glimpsetest::GlimpseRun r = Run("import " + glimpsetest::Quote(model) + " --out " + glimpsetest::Quote(out));
    // Stops here on a wrong exit code, because the code decides which stream holds the message and
    // whether stdout can be parsed as JSON.
    ASSERT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // With exit code 2 there is no report: stdout stays empty and the reason is on stderr. With
    // exit code 1 stdout still carries a full JSON report, with "imported" false, a null recipe
    // and the reason among its log entries.
    if (c.exitCode == 2) {
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    } else {
        const JsonValue report = JsonValue::Parse(r.out);
        EXPECT_FALSE(report.Find("imported")->AsBool());
        EXPECT_TRUE(report.Find("recipe")->IsNull());
        // The messages at Error level are joined, so the expected reason may be in any of them and
        // other errors may stand beside it.
        std::string errors;
        for (const JsonValue& e : report.Find("log")->AsArray())
            if (e.Find("level")->AsString() == "Error") errors += e.Find("message")->AsString() + "\n";
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    }
    EXPECT_FALSE(fs::exists(out));
    ExpectNothingWritten();
}

// The labels become part of the test names, so they must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Malformed, ImportErrorsTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<BadModel>& in_info) { return std::string(in_info.param.label); });

class ImportFolderTest : public ::testing::Test {
protected:
    // in_extra goes onto the command line as it is, so a value with spaces must bring its own
    // quotes, as 'Tiny Skin' does below.
    glimpsetest::GlimpseRun Import(const fs::path& in_model, const std::string& in_extra = {}) {
        return glimpsetest::RunGlimpse("import " + glimpsetest::Quote(in_model) + " --out " + glimpsetest::Quote(out) + " " + in_extra,
                                       folder.Path());
    }
    // Has the program load the recipe it wrote and returns the dump, so the import is checked by
    // reading its result back. It needs a successful Import first.
    JsonValue Scene() {
        const glimpsetest::GlimpseRun r = glimpsetest::RunGlimpse("scene " + glimpsetest::Quote(out / "recipe_default.json"), folder.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return JsonValue::Parse(r.out);
    }
    TempFolder folder;
    // Initialised from folder, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    fs::path out = folder.Path() / "glimpse";
};

TEST_F(ImportFolderTest, AnExistingFolderIsReplacedOnlyWithForceAndOnlyOnSuccess) {
    // The marker file tells whether the folder was replaced: it must outlive the refused import
    // and the failed one, and be gone after the successful one.
    folder.Write("glimpse/keep.txt", "mine");
    const fs::path good = ModelsDir() / "BoxTextured.glb";
    glimpsetest::GlimpseRun r = Import(good);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out / "keep.txt"));

    // This model fails on its index values, with exit code 1, so --force has been accepted by then
    // and the old folder must still be kept until the import succeeds.
    const fs::path bad = folder.Write("bad.glb", EditGlb("BoxTextured.glb", R"("byteOffset":768,"byteLength":72)", R"("byteOffset":0,"byteLength":72)"));
    r = Import(bad, "--force");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(fs::exists(out / "keep.txt")) << "a failed import must not touch the folder";

    r = Import(good, "--force");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(out / "keep.txt"));
    EXPECT_TRUE(fs::exists(out / "recipe_default.json"));
    // No temporary folder may stay beside the output. The output folder itself does not match, as
    // its name "glimpse" has no dot in front.
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".glimpse"), std::string::npos) << "left behind: " << entry.path();
}

TEST_F(ImportFolderTest, NameFitAndCompressOptions) {
    const fs::path model = ModelsDir() / "SimpleSkin.gltf";
    // Default: the file's name, and the root fits the figure (1 wide, 2 high, from y = 0 to 2,
    // centred on x = 0) to the viewer's default camera: as a figure of the framing's full height
    // it keeps its size and stands on the floor, under the orbit target (the fit's geometry:
    // ImportMappingTest).
    const glimpsetest::GlimpseRun imported = Import(model);
    ASSERT_EQ(imported.exitCode, 0);
    JsonValue dump = Scene();
    // This points into dump, so it is valid only until dump is assigned again; that is why it is
    // fetched anew after the second import.
    const JsonValue* root = &(*dump.Find("root")->Find("children"))[0];
    EXPECT_EQ(root->Find("name")->AsString(), "SimpleSkin");
    EXPECT_NEAR((*root->Find("scale"))[0].AsDouble(), 1.0, 1e-6);
    EXPECT_NEAR((*root->Find("position"))[1].AsDouble(), 0.0, 1e-6);
    // The fit leaves this figure at scale 1 and height 0, the same values as without a fit, so the
    // message in the report is what shows that the fit ran.
    bool fitted = false;
    const JsonValue report = JsonValue::Parse(imported.out);
    for (const JsonValue& e : report.Find("log")->AsArray())
        fitted |= e.Find("message")->AsString().find("Fitted the scene to the viewer's default framing") != std::string::npos;
    EXPECT_TRUE(fitted);

    // --no-fit keeps the identity; --name names the recipe's root; --compress writes compressed
    // records that load to the same mesh.
    ASSERT_EQ(Import(model, "--force --no-fit --name 'Tiny Skin' --compress").exitCode, 0);
    dump = Scene();
    root = &(*dump.Find("root")->Find("children"))[0];
    EXPECT_EQ(root->Find("name")->AsString(), "Tiny Skin");
    // Compared exactly, unlike the fitted values above, because an identity involves no computed
    // rounding.
    EXPECT_EQ((*root->Find("scale"))[0].AsDouble(), 1.0);
    EXPECT_EQ((*root->Find("position"))[1].AsDouble(), 0.0);
    bool compressed = false;
    for (const auto& entry : fs::directory_iterator(out / "assets"))
        if (entry.path().extension() == ".rmesh") compressed = ReadBytes(entry.path()).find("\"compressedData\"") != std::string::npos;
    EXPECT_TRUE(compressed);
    // Each entry must be at plain Log level, so the compressed records loaded without a warning or
    // an error.
    for (const JsonValue& e : dump.Find("log")->AsArray()) EXPECT_EQ(e.Find("level")->AsString(), "Log") << e.Find("message")->AsString();
}

// A .gltf with its buffer and image as files beside it: both are read from the model's folder,
// and the image is written under a name of safe characters.
TEST_F(ImportFolderTest, ExternalBufferAndImageFilesAreRead) {
    Glb glb = Glb::Split(Model("BoxTextured.glb"));
    // The image's bytes (buffer view 3: offset 840, 2433 bytes) become a file of their own.
    const std::string png = glb.bin.substr(840, 2433);
    // The image is the last view and ends where the buffer does: 840 + 2433 = 3273.
    folder.Write("model/box.bin", glb.bin.substr(0, 3273));  // the chunk's padding is not the buffer's
    folder.Write("model/my box texture.png", png);
    std::string json = ReplaceOnce(glb.json, R"("buffers":[{"byteLength":3273}])", R"("buffers":[{"byteLength":3273,"uri":"box.bin"}])");
    // The URI is percent-encoded while the file on disk has real spaces, so the importer must
    // decode it to find the file. The spaces then become underscores in the name it writes.
    json = ReplaceOnce(json, R"("images":[{"bufferView":3,"mimeType":"image/png"}])", R"("images":[{"uri":"my%20box%20texture.png"}])");
    ASSERT_FALSE(json.empty());
    const fs::path model = folder.Write("model/box.gltf", json);
    const glimpsetest::GlimpseRun r = Import(model);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_TRUE(ReadBytes(out / "assets/my_box_texture.png") == png) << "the image file is copied as it is";
    const JsonValue dump = Scene();
    for (const JsonValue& e : dump.Find("log")->AsArray()) EXPECT_EQ(e.Find("level")->AsString(), "Log") << e.Find("message")->AsString();
}

// A meshopt file's fallback buffer has no data and no URI; the compressed views stand in for it.
TEST_F(ImportFolderTest, AMeshoptFallbackBufferWithoutDataIsAccepted) {
    const std::string fallback = R"({"byteLength":100,"extensions":{"EXT_meshopt_compression":{"fallback":true}}})";
    std::string text = Model("SimpleSkin.gltf");
    // Each single-digit buffer index gets a 1 in front, so 0 becomes 10 and 3 becomes 13. Unlike
    // EditText, this replaces every match, since all views have to move together.
    text = std::regex_replace(text, std::regex(R"("buffer":(\d))"), R"("buffer":1$1)");  // views move to buffers 10..13
    // Ten fallback buffers go in front of the real ones, which shifts those up by ten and matches
    // the renumbered views. The fallbacks keep indices 0 to 9, and no view refers to them.
    text = ReplaceOnce(text, R"("buffers":[)", std::string(R"("buffers":[)") + fallback + "," + fallback + "," + fallback + "," +
                                                   fallback + "," + fallback + "," + fallback + "," + fallback + "," +
                                                   fallback + "," + fallback + "," + fallback + ",");
    ASSERT_FALSE(text.empty());
    const glimpsetest::GlimpseRun r = Import(folder.Write("skin.gltf", text));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The vertices are still counted, so the geometry was read from the shifted buffers.
    EXPECT_EQ(JsonValue::Parse(r.out).Find("counts")->Find("vertices")->AsDouble(), 10.0);
}

TEST_F(ImportFolderTest, UsageErrors) {
    // Calls the program directly, because Import would add the --out that is to be missing here.
    glimpsetest::GlimpseRun r = glimpsetest::RunGlimpse("import " + glimpsetest::Quote(ModelsDir() / "Fox.glb"), folder.Path());
    EXPECT_EQ(r.exitCode, 2) << "--out is required";
    r = Import(folder.Path() / "no-such-model.glb");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.empty());
    // The model and the options are well formed, but the file has no scene with index 3. That
    // counts as a usage error with exit code 2, and the message must mention the scene.
    r = Import(ModelsDir() / "Fox.glb", "--scene 3");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.err.find("scene"), std::string::npos) << r.err;
    // One check covers all three runs, since none of them may create the output folder.
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace importertest
