#include "meldix/kernels/slices.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace meldix::kernels {

namespace {

// A bound made absolute (negative ones count from the end) and clipped to [low, high]; `n` is non-negative,
// so neither addition can overflow past what the clipping absorbs.
std::int64_t clipped(std::int64_t bound, std::int64_t n, std::int64_t low, std::int64_t high) {
    if (bound < 0) bound = bound < -n ? low - 1 : bound + n;
    return std::clamp(bound, low, high);
}

}  // namespace

std::vector<Qubit> resolve_slice(std::optional<std::int64_t> start, std::optional<std::int64_t> stop, std::int64_t step,
                                 std::int64_t n) {
    if (step == 0) throw std::invalid_argument("slice step cannot be zero");
    std::vector<Qubit> out;
    if (n <= 0) return out;
    if (step > 0) {
        const std::int64_t first = start ? clipped(*start, n, 0, n) : 0;
        const std::int64_t last = stop ? clipped(*stop, n, 0, n) : n;
        // Stepping by differences avoids overflow for steps near the int64 limits.
        for (std::int64_t i = first; i < last; i = (last - i > step) ? i + step : last) out.push_back(i);
    } else {
        const std::int64_t first = start ? clipped(*start, n, -1, n - 1) : n - 1;
        const std::int64_t last = stop ? clipped(*stop, n, -1, n - 1) : -1;
        const std::int64_t down = step == INT64_MIN ? INT64_MAX : -step;
        for (std::int64_t i = first; i > last; i = (i - last > down) ? i - down : last) out.push_back(i);
    }
    return out;
}

}  // namespace meldix::kernels
