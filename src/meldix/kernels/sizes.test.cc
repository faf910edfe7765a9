/*
 * Checks matrix_side against the 14-qubit cap and against overflow, and the shifted and product
 * helpers it builds on.
 */
#include "meldix/kernels/sizes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace meldix::kernels {
namespace {

TEST(SizesTest, MatrixSideRefusesOverflowAndHugeArrays) {
    EXPECT_EQ(matrix_side(0), 1u);
    EXPECT_EQ(matrix_side(3), 8u);
    EXPECT_EQ(matrix_side(14), 1u << 14);
    EXPECT_FALSE(matrix_side(15));
    EXPECT_FALSE(matrix_side(64));
    EXPECT_FALSE(matrix_side(1000));
    EXPECT_FALSE(shifted(3, 63));
    // Zero shifted by 64 or more bits stays zero instead of being refused.
    EXPECT_EQ(shifted(0, 100), 0u);
    EXPECT_FALSE(product(SIZE_MAX, 2));
}

}  // namespace
}  // namespace meldix::kernels
