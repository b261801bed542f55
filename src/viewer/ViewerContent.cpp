/*
 * Reads the authored loader settings from JSON and applies them to a loader component.
 * LoadResource parses the file into plain records, copies them into a RecipeLoaderSettings asset
 * and builds the built-in meshes on the way. SetupLoader fetches that asset by name, copies its
 * values to the loader, and resolves the templates and tables it names. The post-process table has
 * to be in place before the volume is made, since the default profile is looked up in it. Apart
 * from the settings themselves, a missing piece is logged and the setup carries on.
 */
#include "viewer/ViewerContent.h"

#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Resources.h"
#include "platform/io/JsonMathRecords.h"
#include "platform/io/JsonRecord.h"
#include "platform/render/Volume.h"
#include "recipe/SerializedMesh.h"
#include "viewer/ContentRecordFile.h"
#include "viewer/NodeTemplate.h"
#include "viewer/QuadCreator.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeMaterialTable.h"
#include "viewer/RecipePostProcessTable.h"

namespace kilnworks::viewer {
namespace {

// One built-in mesh as authored. A quad takes precedence over a file, and an entry with neither
// still becomes a binding, without a mesh and without a log line.
struct BuiltInMeshRecord {
    std::string path;
    std::shared_ptr<vela::Vector2> quad;
    std::optional<std::string> file;
};

// The JSON shape of RecipeLoaderSettings, with the same defaults. A new setting needs a field
// here, a line in Describe below, a field in the asset and a copy in LoadResource; to reach the
// loader it also needs one in SetupLoader.
struct LoaderSettingsRecord {
    bool AllowAutoLoad = true;
    bool useRendererData = false;
    bool excludePosesOutsideComplete = false;
    std::optional<std::string> lightTemplate;
    std::optional<std::string> reflectionProbeTemplate;
    std::optional<std::string> postProcessTable;
    std::optional<std::string> defaultVolumeProfile;
    std::optional<std::vector<BuiltInMeshRecord>> BuiltInMeshes;
};

}  // namespace
}  // namespace kilnworks::viewer

namespace vc = kilnworks::viewer;

// A specialization has to be declared in a namespace that encloses its template, which is why
// kilnworks::viewer is closed above and reopened below. It must also come before LoadResource,
// whose ReadContentRecord call uses it.
template <>
struct vela::JsonRecordOf<vc::BuiltInMeshRecord> {
    static constexpr std::string_view Name = "BuiltInMeshBinding";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("path", &vc::BuiltInMeshRecord::path);
        f.Field("quad", &vc::BuiltInMeshRecord::quad);
        f.Field("file", &vc::BuiltInMeshRecord::file);
    }
};
// The strings are the keys of the content file, with their mixed capitalization, so renaming a C++
// member is harmless but changing a string breaks authored files. BuiltInMeshes nests the record
// described above.
template <>
struct vela::JsonRecordOf<vc::LoaderSettingsRecord> {
    static constexpr std::string_view Name = "RecipeLoaderSettings";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("AllowAutoLoad", &vc::LoaderSettingsRecord::AllowAutoLoad);
        f.Field("useRendererData", &vc::LoaderSettingsRecord::useRendererData);
        f.Field("excludePosesOutsideComplete", &vc::LoaderSettingsRecord::excludePosesOutsideComplete);
        f.Field("lightTemplate", &vc::LoaderSettingsRecord::lightTemplate);
        f.Field("reflectionProbeTemplate", &vc::LoaderSettingsRecord::reflectionProbeTemplate);
        f.Field("postProcessTable", &vc::LoaderSettingsRecord::postProcessTable);
        f.Field("defaultVolumeProfile", &vc::LoaderSettingsRecord::defaultVolumeProfile);
        f.Field("BuiltInMeshes", &vc::LoaderSettingsRecord::BuiltInMeshes);
    }
};

namespace kilnworks::viewer {

namespace scenecomponents {

// Gives nullptr when the record cannot be read. A mesh that fails does not fail the settings.
std::shared_ptr<RecipeLoaderSettings> RecipeLoaderSettings::LoadResource(const std::filesystem::path& in_path) {
    std::optional<LoaderSettingsRecord> record = content::ReadContentRecord<LoaderSettingsRecord>(in_path);
    if (!record) return nullptr;
    auto settings = vela::CreateAsset<RecipeLoaderSettings>();
    settings->AllowAutoLoad = record->AllowAutoLoad;
    settings->useRendererData = record->useRendererData;
    settings->excludePosesOutsideComplete = record->excludePosesOutsideComplete;
    settings->lightTemplate = record->lightTemplate;
    settings->reflectionProbeTemplate = record->reflectionProbeTemplate;
    settings->postProcessTable = record->postProcessTable;
    settings->defaultVolumeProfile = record->defaultVolumeProfile;
    // Without a list the asset's own stays empty. For content/resources/RecipeLoaderSettings.json
    // the two parent steps below give content, which mesh files are relative to.
    if (record->BuiltInMeshes) {
        // Content files sit under the content root (resources/ is one level below it).
        const std::filesystem::path contentRoot = in_path.parent_path().parent_path();
        for (const auto& authored : *record->BuiltInMeshes) {
            BuiltInMeshBinding binding{authored.path, nullptr};
            // Both mesh sources deliver their result through this callback. It captures the loop's
            // local binding by reference, so it has to run before the iteration moves that binding
            // into the list.
            auto keep = [&](std::shared_ptr<vela::Mesh> in_mesh) { binding.mesh = std::move(in_mesh); };
            if (authored.quad) {
                kilnworks::recipe::scenerendering::QuadCreator::Create(authored.quad->x, authored.quad->y, keep);
            } else if (authored.file) {
                bool loaded = false;
                // Catching here lets the remaining meshes load after a broken one. loaded then
                // stays false, so a throw logs two lines: the reason, and below it which mesh and
                // file were affected.
                try {
                    loaded = kilnworks::recipe::datatypes::SerializedMesh::LoadMeshFromFile(contentRoot / *authored.file, keep);
                } catch (const kilnworks::recipe::datatypes::SerializedMeshError& e) {
                    vela::Debug::LogError(e.what());
                }
                if (!loaded)
                    vela::Debug::LogErrorFormat("Built-in mesh {0} did not load from {1}", authored.path, *authored.file);
            }
            if (binding.mesh) binding.mesh->SetName(authored.path);
            // Added even when the mesh is null, so the list keeps every authored entry in its
            // authored order.
            settings->BuiltInMeshes.push_back(std::move(binding));
        }
    }
    return settings;
}

}  // namespace scenecomponents

// The settings are fetched before the loader is touched, so a false result leaves it as it was.
// Each successful call creates another volume node.
bool ViewerContent::SetupLoader(RecipeLoaderComponent& inout_loader, std::string_view in_settingsName) {
    using namespace scenecomponents;
    std::shared_ptr<RecipeLoaderSettings> settings = vela::Resources::Load<RecipeLoaderSettings>(in_settingsName);
    if (!settings) {
        vela::Debug::LogErrorFormat("Viewer content not found: {0}", std::string(in_settingsName));
        return false;
    }
    inout_loader.AllowAutoLoad = settings->AllowAutoLoad;
    inout_loader.useRendererData = settings->useRendererData;
    inout_loader.excludePosesOutsideComplete = settings->excludePosesOutsideComplete;
    inout_loader.BuiltInMeshes = settings->BuiltInMeshes;

    // Fetches a template's component by resource name. The second argument is a null pointer that
    // is never dereferenced; its type alone selects T. An unset name gives an empty reference
    // silently, whereas a name that does not load, or a template without a node, is logged first.
    auto templateComponent = [](const std::optional<std::string>& in_name, auto* in_kind) {
        using T = std::remove_pointer_t<decltype(in_kind)>;
        if (!in_name) return vela::Ref<T>();
        std::shared_ptr<NodeTemplate> nodeTemplate = vela::Resources::Load<NodeTemplate>(*in_name);
        if (!nodeTemplate || !nodeTemplate->TemplateNode()) {
            vela::Debug::LogErrorFormat("Viewer content not found: {0}", *in_name);
            return vela::Ref<T>();
        }
        return nodeTemplate->TemplateNode()->template GetComponent<T>();
    };
    inout_loader.DefaultLightTemplate = templateComponent(settings->lightTemplate, static_cast<vela::Light*>(nullptr));
    inout_loader.DefaultReflectionProbeTemplate =
        templateComponent(settings->reflectionProbeTemplate, static_cast<vela::ReflectionProbe*>(nullptr));

    // With no table authored, one the loader already has stays and serves the profile lookup
    // below. An authored table that fails to load replaces it with null.
    if (settings->postProcessTable) {
        inout_loader.RecipePostProcessTable = vela::Resources::Load<RecipePostProcessTable>(*settings->postProcessTable);
        if (!inout_loader.RecipePostProcessTable)
            vela::Debug::LogErrorFormat("Viewer content not found: {0}", *settings->postProcessTable);
    }

    // Materials are shared by every load; the table keeps only per-recipe instances.
    if (!inout_loader.RecipeMaterialTable) {
        inout_loader.RecipeMaterialTable = vela::Resources::Load<RecipeMaterialTable>(RecipeMaterialTable::ResourceName);
        if (!inout_loader.RecipeMaterialTable) {
            vela::Debug::LogErrorFormat("Viewer content not found: {0}", std::string(RecipeMaterialTable::ResourceName));
            // An empty table stands in for the missing one, so the loader has a material table
            // either way. A table set before the call is kept and nothing is loaded.
            inout_loader.RecipeMaterialTable = vela::CreateAsset<RecipeMaterialTable>();
        }
    }

    vela::Ref<vela::Node> volumeNode = vela::Node::Create("Post-processing Volume");
    vela::Ref<vela::Volume> volume = volumeNode->AddComponent<vela::Volume>();
    // The volume exists even without a profile. The lookup needs both a table and an authored
    // name; if either is absent it is skipped without a further message, and only a name the table
    // does not hold is logged here.
    if (inout_loader.RecipePostProcessTable && settings->defaultVolumeProfile) {
        auto binding = inout_loader.RecipePostProcessTable->FindBinding(settings->defaultVolumeProfile);
        if (binding)
            volume->SetSharedProfile(binding->volumeProfile);
        else
            vela::Debug::LogErrorFormat("Viewer content not found: post-process profile {0}", *settings->defaultVolumeProfile);
    }
    inout_loader.PostProcessingVolume = volume;
    return true;
}

}  // namespace kilnworks::viewer
