/*
 * Tests SmallVector<std::int64_t, 4> through a few helpers: `sample` makes distinct non-zero
 * values, `pushed` builds a vector from them by push_back alone, and `is_inline` tells inline
 * storage from heap storage by where data() points. Each test checks values through `values_of`,
 * and checks storage either with `is_inline` or by comparing data() pointers before and after an
 * operation. The loops over `kSizes` run every copy and move case on both sides of the inline
 * capacity. `source.reset()`, self-assignment and move-assignment over a heap vector let ASan
 * expose a shared, freed or leaked buffer.
 */
#include "meldix/kernels/small_vector.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace meldix::kernels {
namespace {

// Four inline elements, so kInline + 1 forces exactly one move to the heap, where push_back
// doubles the capacity to 8.
constexpr std::size_t kInline = 4;
using Vector = SmallVector<std::int64_t, kInline>;
using Values = std::vector<std::int64_t>;

// Whether the elements sit in the vector's own bytes, not on the heap.
bool is_inline(const Vector& vector) {
    const auto* first = reinterpret_cast<const unsigned char*>(&vector);
    const auto* data = reinterpret_cast<const unsigned char*>(vector.data());
    // The inline array lies inside the object, and a buffer from new[] cannot overlap a live
    // object, so a data pointer within [&vector, &vector + sizeof(Vector)) means the elements are
    // inline.
    return data >= first && data < first + sizeof(Vector);
}

Values values_of(const Vector& vector) { return Values(vector.begin(), vector.end()); }

// `count` distinct values, none of them zero.
Values sample(std::size_t count) {
    Values values;
    // sample(3) is {7, 17, 27}; no value is 0, so the zeros pushed in the growth test cannot be
    // mistaken for sample values.
    for (std::size_t i = 0; i < count; ++i) values.push_back(static_cast<std::int64_t>(10 * i + 7));
    return values;
}

Vector pushed(const Values& values) {
    Vector vector;
    // Only push_back is used, so the doubling path in push_back is exercised and the reserve in
    // assign is not.
    for (std::int64_t value : values) vector.push_back(value);
    return vector;
}

// Sizes on both sides of the inline capacity, and one that grows twice.
const std::size_t kSizes[] = {0, 1, kInline, kInline + 1, 4 * kInline + 1};

TEST(SmallVectorTest, HoldsUpToItsInlineCapacityInItsOwnBytes) {
    Vector vector;
    EXPECT_TRUE(vector.empty());
    EXPECT_TRUE(is_inline(vector));
    for (std::int64_t value : sample(kInline)) vector.push_back(value);
    EXPECT_TRUE(is_inline(vector));
    EXPECT_EQ(values_of(vector), sample(kInline));
    EXPECT_FALSE(vector.empty());
}

TEST(SmallVectorTest, GrowsPastItsCapacityOntoTheHeapKeepingItsValuesAndDoublingTheCapacity) {
    Vector vector = pushed(sample(kInline));
    vector.push_back(sample(kInline + 1).back());
    EXPECT_FALSE(is_inline(vector));
    EXPECT_EQ(values_of(vector), sample(kInline + 1));
    // Twice the inline capacity: the buffer stays until it is full, and the next element moves it.
    const std::int64_t* buffer = vector.data();
    while (vector.size() < 2 * kInline) vector.push_back(0);
    // The fifth push grew the capacity from 4 to 8, so pushes up to size 8 still fit in that
    // buffer.
    EXPECT_EQ(vector.data(), buffer);
    // Size 8 equals capacity 8, so this push calls grow(16), which copies into a new buffer and
    // frees the old one.
    vector.push_back(1);
    EXPECT_NE(vector.data(), buffer);
    Values expected = sample(kInline + 1);
    // Expected is the five sample values, zeros up to size 8, then the final 1: nine elements.
    expected.resize(2 * kInline, 0);
    expected.push_back(1);
    EXPECT_EQ(values_of(vector), expected);
}

TEST(SmallVectorTest, ReserveGivesRoomAtOnceAndNeverShrinks) {
    Vector vector{1, 2};
    // A capacity of 4 is not larger than the inline 4, so reserve does nothing.
    vector.reserve(kInline);
    EXPECT_TRUE(is_inline(vector));
    vector.reserve(3 * kInline);
    EXPECT_FALSE(is_inline(vector));
    EXPECT_EQ(values_of(vector), (Values{1, 2}));
    const std::int64_t* buffer = vector.data();
    while (vector.size() < 3 * kInline) vector.push_back(3);
    // A request below the current capacity of 12 is ignored, so the buffer and all 12 elements
    // stay.
    vector.reserve(1);
    EXPECT_EQ(vector.data(), buffer);
    EXPECT_EQ(vector.size(), 3 * kInline);
}

TEST(SmallVectorTest, ClearAndTruncateKeepTheStorageAndTheFirstElements) {
    Vector vector = pushed(sample(2 * kInline));
    const std::int64_t* buffer = vector.data();
    // Eight elements were pushed, so the capacity is 8 on the heap; truncate and clear change only
    // the size.
    vector.truncate(3);
    EXPECT_EQ(values_of(vector), sample(3));
    vector.clear();
    EXPECT_TRUE(vector.empty());
    for (std::int64_t value : sample(2 * kInline)) vector.push_back(value);
    // Refilling to 8 fits the kept capacity of 8, so no new buffer is allocated.
    EXPECT_EQ(vector.data(), buffer);
    EXPECT_EQ(values_of(vector), sample(2 * kInline));
}

TEST(SmallVectorTest, IsBuiltFromAListOrAnyIteratorRange) {
    const Values values = sample(kInline + 2);
    // A list has only bidirectional iterators; assign reserves the space with std::distance, which
    // also works on them.
    const std::list<std::int64_t> linked(values.begin(), values.end());
    EXPECT_EQ(values_of(Vector(linked.begin(), linked.end())), values);
    EXPECT_EQ(values_of(Vector(values.begin(), values.end())), values);
    EXPECT_EQ(values_of(Vector{7, 8, 9}), (Values{7, 8, 9}));
    EXPECT_TRUE(Vector(values.begin(), values.end()) == pushed(values));
}

TEST(SmallVectorTest, CopiesOwnTheirElements) {
    for (std::size_t size : kSizes) {
        SCOPED_TRACE(size);
        const Values values = sample(size);
        // Held by unique_ptr so that the source can be destroyed before the copies are read.
        auto source = std::make_unique<Vector>(pushed(values));
        Vector copy(*source);
        EXPECT_EQ(is_inline(copy), size <= kInline);
        EXPECT_EQ(values_of(copy), values);
        // Assigned over a vector of each storage, larger and smaller.
        Vector assigned_inline{1}, assigned_heap = pushed(sample(3 * kInline));
        assigned_inline = *source;
        // The heap target has capacity 16, so sizes up to 16 reuse its buffer; size 17 makes
        // assign reserve exactly 17.
        assigned_heap = *source;
        // The source is changed after copying, so a copy that shared its elements would show -1.
        if (size > 0) (*source)[0] = -1;
        source.reset();  // a copy that shared the buffer would read freed memory now
        EXPECT_EQ(values_of(copy), values);
        EXPECT_EQ(values_of(assigned_inline), values);
        EXPECT_EQ(values_of(assigned_heap), values);
    }
}

TEST(SmallVectorTest, AssigningAVectorToItselfKeepsItsElements) {
    for (std::size_t size : kSizes) {
        SCOPED_TRACE(size);
        Vector vector = pushed(sample(size));
        Vector& same = vector;
        // Without the this != &other check, size_ would be reset to 0 before copying from itself,
        // leaving the vector empty.
        vector = same;
        EXPECT_EQ(values_of(vector), sample(size));
        // Without the check, release() would free a heap buffer that take() then reads back.
        vector = std::move(same);
        EXPECT_EQ(values_of(vector), sample(size));
    }
}

TEST(SmallVectorTest, MovesTakeTheHeapBufferAndLeaveTheSourceEmptyAndUsable) {
    for (std::size_t size : kSizes) {
        SCOPED_TRACE(size);
        Vector source = pushed(sample(size));
        const std::int64_t* buffer = source.data();
        Vector moved(std::move(source));
        EXPECT_EQ(values_of(moved), sample(size));
        // A heap buffer changes hands; inline elements are copied into the new vector's own bytes.
        EXPECT_EQ(moved.data() == buffer, size > kInline);
        EXPECT_EQ(is_inline(moved), size <= kInline);
        EXPECT_TRUE(source.empty());
        // take() points the source back at its inline array with capacity N, so it can be used
        // again.
        EXPECT_TRUE(is_inline(source));

        // Move-assigned over a vector of each storage: the target's own heap buffer is freed (ASan reports a leak).
        Vector over_inline{1}, over_heap = pushed(sample(3 * kInline));
        // Move-assignment calls release() first, so an existing heap buffer of the target is freed
        // before it takes the source's buffer.
        over_inline = std::move(moved);
        EXPECT_EQ(values_of(over_inline), sample(size));
        EXPECT_TRUE(moved.empty());
        over_heap = std::move(over_inline);
        EXPECT_EQ(values_of(over_heap), sample(size));
        EXPECT_TRUE(over_inline.empty() && is_inline(over_inline));

        // The emptied source takes elements again, inline first.
        for (std::int64_t value : sample(kInline + 1)) source.push_back(value);
        EXPECT_EQ(values_of(source), sample(kInline + 1));
    }
}

TEST(SmallVectorTest, EqualityComparesTheElementsWhateverTheStorage) {
    const Vector small{1, 2, 3};
    Vector grown = pushed(sample(3 * kInline));
    grown.clear();
    for (std::int64_t value : {1, 2, 3}) grown.push_back(value);
    // clear() kept the 16-element heap buffer, so this compares heap storage with inline storage.
    ASSERT_FALSE(is_inline(grown));
    EXPECT_TRUE(small == grown);
    EXPECT_FALSE(small == (Vector{1, 2}));
    // The four-iterator std::equal also compares lengths, so a longer or shorter vector with the
    // same leading values is unequal.
    EXPECT_FALSE(small == (Vector{1, 2, 3, 4}));
    EXPECT_FALSE(small == (Vector{1, 2, 4}));
    EXPECT_TRUE(Vector() == Vector());
}

TEST(SmallVectorTest, ReadsAsASpanOfItsElements) {
    Vector vector = pushed(sample(kInline + 1));
    // The span points into the vector's current buffer, so writes through operator[] show in it
    // until a growth frees that buffer.
    const std::span<const std::int64_t> span = vector;
    EXPECT_EQ(span.data(), vector.data());
    EXPECT_EQ(span.size(), kInline + 1);
    vector[2] = -5;
    EXPECT_EQ(span[2], -5);
    const Vector& read = vector;
    EXPECT_EQ(read[2], -5);
}

TEST(SmallVectorTest, CountsFitThirtyTwoBitsAndALargerCapacityIsRefused) {
    // Two 32-bit counts beside the pointer keep a gate record small.
    EXPECT_EQ(sizeof(Vector), kInline * sizeof(std::int64_t) + sizeof(std::int64_t*) + 2 * sizeof(std::uint32_t));
    Vector vector{1, 2};
    // 2^32 exceeds UINT32_MAX, so grow throws before allocating, and the vector keeps its elements
    // and its inline storage.
    EXPECT_THROW(vector.reserve(std::size_t{UINT32_MAX} + 1), std::length_error);
    EXPECT_EQ(values_of(vector), (Values{1, 2}));
    EXPECT_TRUE(is_inline(vector));
}

}  // namespace
}  // namespace meldix::kernels
