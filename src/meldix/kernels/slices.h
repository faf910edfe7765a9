#pragma once
// A slice (start, stop, step; start and stop optional) resolved against the qubit indices 0 .. n-1, with
// Python's slicing rules: negative bounds count from the end, bounds are clipped to the sequence, an absent
// bound runs to the end in the direction of the step.

#include <cstdint>
#include <optional>
#include <vector>

#include "meldix/kernels/types.h"

namespace meldix::kernels {

/// The indices the slice selects from 0, 1, ..., n-1, in the slice's order. Every bound is valid: bounds
/// beyond either end only shorten the run. n <= 0 selects nothing. Throws std::invalid_argument for a step
/// of 0. Cost: proportional to the number of indices returned.
std::vector<Qubit> resolve_slice(std::optional<std::int64_t> start, std::optional<std::int64_t> stop, std::int64_t step,
                                 std::int64_t n);

}  // namespace meldix::kernels
