/*
 * Checks resolve_slice on a table of slices with their expected index lists, and checks that a
 * zero step throws. The table covers negative bounds and bounds past either end, non-positive
 * lengths, and steps and bounds at the int64 limits.
 */
#include "meldix/kernels/slices.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace meldix::kernels {
namespace {

using Qubits = std::vector<Qubit>;
using Bound = std::optional<std::int64_t>;
// As bounds and as steps, the int64 extremes exercise the clipping and the overflow-free stepping
// in resolve_slice.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct SliceCase {
    Bound start, stop;
    std::int64_t step, n;
    Qubits expected;
};

class SlicesResolveTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SlicesResolveTest, SelectsAsPythonSlicing) {
    const SliceCase& c = GetParam();
    EXPECT_EQ(resolve_slice(c.start, c.stop, c.step, c.n), c.expected);
}

const Bound none = std::nullopt;

// In {none, none, kMin, 4, {3}}, the step's size becomes INT64_MAX. From first 3 down to last -1
// the gap is 4, which is smaller, so the walk takes 3 and then jumps straight to -1.
INSTANTIATE_TEST_SUITE_P(
    SlicesTest, SlicesResolveTest,
    ::testing::Values(SliceCase{1, 3, 1, 5, {1, 2}}, SliceCase{-2, none, 1, 5, {3, 4}},
                      SliceCase{none, -1, 1, 5, {0, 1, 2, 3}}, SliceCase{none, none, 2, 5, {0, 2, 4}},
                      SliceCase{none, none, -1, 5, {4, 3, 2, 1, 0}}, SliceCase{3, 0, -1, 5, {3, 2, 1}},
                      SliceCase{-1, none, -2, 5, {4, 2, 0}}, SliceCase{-10, 10, 1, 5, {0, 1, 2, 3, 4}},
                      SliceCase{7, none, 1, 5, {}}, SliceCase{6, none, 1, 5, {}}, SliceCase{-1, none, 1, 5, {4}},
                      SliceCase{-2, none, 1, 1, {0}}, SliceCase{none, none, 1, 0, {}},
                      SliceCase{none, none, -3, -4, {}}, SliceCase{10, -10, -1, 5, {4, 3, 2, 1, 0}},
                      SliceCase{kMin, kMax, 1, 3, {0, 1, 2}}, SliceCase{kMax, kMin, -1, 3, {2, 1, 0}},
                      SliceCase{none, none, kMax, 4, {0}}, SliceCase{none, none, kMin, 4, {3}},
                      SliceCase{1, 1, 1, 5, {}}, SliceCase{0, 4, 3, 5, {0, 3}}));

// The step is checked before the length, so a zero step throws even when n is 0 and nothing would
// be selected.
TEST(SlicesTest, ZeroStepIsRefused) {
    EXPECT_THROW(resolve_slice(none, none, 0, 5), std::invalid_argument);
    EXPECT_THROW(resolve_slice(none, none, 0, 0), std::invalid_argument);
}

}  // namespace
}  // namespace meldix::kernels
