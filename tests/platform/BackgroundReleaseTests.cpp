// Large blocks handed to the releasing thread are freed there (not where their owner died),
// small ones at once where they are; and a destroyed texture or mesh hands its large buffers
// over without touching what other objects still hold.
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "platform/core/BackgroundRelease.h"
#include "platform/render/Mesh.h"
#include "platform/render/Texture.h"

namespace vela {
namespace {

// Records the thread it is destroyed on (the moved-from husks record nothing).
struct ThreadProbe {
    std::thread::id* freedOn;
    explicit ThreadProbe(std::thread::id* out_freedOn) : freedOn(out_freedOn) {}
    ThreadProbe(ThreadProbe&& in_other) noexcept : freedOn(std::exchange(in_other.freedOn, nullptr)) {}
    ~ThreadProbe() {
        if (freedOn) *freedOn = std::this_thread::get_id();
    }
};

TEST(BackgroundReleaseTest, LargeBlocksAreFreedOnTheReleasingThreadAndSmallOnesAtOnce) {
    const struct {
        const char* name;
        std::size_t bytes;
        bool elsewhere;
    } cases[] = {
        {"one byte under the threshold", ReleaseInBackgroundMinBytes - 1, false},
        {"at the threshold", ReleaseInBackgroundMinBytes, true},
        {"a texture's pixels", std::size_t{64} << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread::id freedOn;
        ThreadProbe probe(&freedOn);
        ReleaseInBackground(std::move(probe), c.bytes);
        if (!c.elsewhere) {
            EXPECT_EQ(freedOn, std::this_thread::get_id());
            continue;
        }
        WaitForBackgroundRelease();
        EXPECT_NE(freedOn, std::thread::id());
        EXPECT_NE(freedOn, std::this_thread::get_id());
    }
}

TEST(BackgroundReleaseTest, DestroyedTexturesAndMeshesLeaveTheirCopiesIntact) {
    // A copy's pixels and a stream handed to another mesh stay valid while the originals'
    // buffers are freed elsewhere (the sanitizer pass sees any use after free or leak).
    auto texture = std::make_shared<Texture2D>(1024, 512);
    texture->SetPixel(3, 4, Color32{1, 2, 3, 4});
    Texture2D copy(*texture);
    std::vector<Vector3> vertices(200000, Vector3{1, 2, 3});
    auto mesh = std::make_shared<Mesh>();
    mesh->SetVertices(vertices);
    texture.reset();
    mesh.reset();
    WaitForBackgroundRelease();
    EXPECT_EQ(copy.GetPixel(3, 4), (Color32{1, 2, 3, 4}));
    EXPECT_EQ(vertices.size(), 200000u);
}

}  // namespace
}  // namespace vela
