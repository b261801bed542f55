#pragma once
// Loops over large arrays (a mesh's vertices) split across the CPUs this process may use (the
// engine layer's, see platform/core/ParallelFor.h).
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/core/ParallelFor.h"

namespace glimpse::importer {

// The CPUs this process may run on (at least 1).
unsigned AvailableCpus();

// ParallelFor(nullptr, ...): threads of the call's own.
void ParallelFor(std::size_t in_count, std::size_t in_grain, const std::function<void(std::size_t, std::size_t)>& in_body);
using vela::ParallelFor;
using vela::FirstTouch;
using vela::SizeFresh;

}  // namespace glimpse::importer
