#include "recipe/SerializedMesh.h"

#include "platform/core/Log.h"
#include "platform/render/Mesh.h"

namespace kilnworks::recipe::datatypes {

bool SerializedMesh::LoadMeshFromFile(const std::filesystem::path&, const CreateMeshDelegate&) {
    vela::Debug::LogError("SerializedMesh::LoadMeshFromFile is not available yet");
    return false;
}

bool SerializedMesh::ParseMeshFromJson(std::string_view, const CreateMeshDelegate&) {
    vela::Debug::LogError("SerializedMesh::ParseMeshFromJson is not available yet");
    return false;
}

}  // namespace kilnworks::recipe::datatypes
