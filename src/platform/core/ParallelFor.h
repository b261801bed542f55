#pragma once
// Loops over large arrays split across the CPUs this process may use, and fresh arrays sized
// with their pages mapped on those CPUs.
#include <cstddef>
#include <functional>
#include <vector>

namespace vela {

class WorkerPool;

// Calls in_body(begin, end) for consecutive ranges covering [0, in_count), each of at least
// in_grain elements but the last, with helpers from in_pool (its owner joins them; nullptr:
// threads of the call's own, up to one fewer than the CPUs, joined before it returns); small
// counts run on the calling thread. The call returns once every range is done: a helper that
// starts later finds nothing left to do. When bodies throw, the exception of the earliest range
// is rethrown once all have finished, so a fault is reported as a loop in order would report it.
void ParallelFor(WorkerPool* in_pool, std::size_t in_count, std::size_t in_grain,
                 const std::function<void(std::size_t, std::size_t)>& in_body);

// Fresh memory (a large new array) is mapped and cleared by the system page by page as it is first
// written; a loop that fills it then spends most of its time there, on one thread when the array
// is value-initialised. FirstTouch has the pages of [in_data, in_data + in_bytes) mapped on all
// CPUs beforehand (where the system can populate pages on request; else it does nothing).
void FirstTouch(WorkerPool* in_pool, void* in_data, std::size_t in_bytes);

// Resizes io_vector to in_count elements, its new storage first touched on all CPUs.
template <class T>
void SizeFresh(WorkerPool* in_pool, std::vector<T>& io_vector, std::size_t in_count) {
    if (in_count > io_vector.capacity()) {
        io_vector.reserve(in_count);
        FirstTouch(in_pool, io_vector.data() + io_vector.size(), (in_count - io_vector.size()) * sizeof(T));
    }
    io_vector.resize(in_count);
}

}  // namespace vela
