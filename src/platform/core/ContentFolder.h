#pragma once
// Where the viewer's content folder (resources, meshes, audio) is, found at run time so that
// a program works from its build tree, installed, and after its install folder was moved. In
// this order:
//   1. the folder the environment variable GLIMPSE_CONTENT_DIR names;
//   2. "../share/glimpse/content" next to the running program (an installed program);
//   3. the folder named by the "glimpse-content-dir.txt" file beside the program, which only
//      the build tree has (a program run from where it was built).
#include <filesystem>
#include <string>

namespace vela {

struct ContentFolderLookup {
    std::filesystem::path folder;  // empty when none was found
    std::string error;             // one line, set when folder is empty
};

// The file in a build folder that names the source tree's content folder.
inline constexpr const char* kBuildTreeContentFile = "glimpse-content-dir.txt";

ContentFolderLookup FindContentFolder();

}  // namespace vela
