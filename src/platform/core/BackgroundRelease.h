#pragma once
// vela::ReleaseInBackground: large blocks of memory (a texture's pixels, a mesh's streams) are
// given back to the system on a thread of its own rather than where their owner dies. Giving
// back tens of megabytes unmaps them, which stalls the thread for milliseconds, and far longer
// when the machine is short of memory; the main thread frees a whole scene while the next one
// loads, and its frames must stay short.
//
// A block below MinBytes is freed at once, where it is: the hand-over would cost more. The
// releasing thread starts with the first block and is joined at exit, after it has freed
// everything handed to it. Blocks are plain memory: nothing that logs or refers to engine
// objects may be handed over.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace vela {

namespace detail {
struct ReleasedBlock {
    virtual ~ReleasedBlock() = default;
};
template <class T>
struct ReleasedBlockOf final : ReleasedBlock {
    explicit ReleasedBlockOf(T&& in_owner) : owner(std::move(in_owner)) {}
    T owner;
};
void QueueRelease(std::unique_ptr<ReleasedBlock> in_block);
}  // namespace detail

inline constexpr std::size_t ReleaseInBackgroundMinBytes = std::size_t{1} << 20;

// Takes over in_owner (a unique_ptr, a vector...), which holds in_bytes, and destroys it on
// the releasing thread; in_owner is left empty (moved from) either way.
template <class T>
void ReleaseInBackground(T&& in_owner, std::size_t in_bytes) {
    static_assert(!std::is_lvalue_reference_v<T>, "hand the owner over with std::move");
    T owner(std::move(in_owner));
    if (in_bytes < ReleaseInBackgroundMinBytes) return;  // freed here, now
    detail::QueueRelease(std::make_unique<detail::ReleasedBlockOf<T>>(std::move(owner)));
}

// Waits until every block handed over so far has been freed (tests, and measuring memory).
void WaitForBackgroundRelease();

}  // namespace vela
