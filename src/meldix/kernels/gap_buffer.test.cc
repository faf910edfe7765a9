#include "meldix/kernels/gap_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace meldix::kernels {
namespace {

// The same edits on a plain vector: what the gap buffer must hold after each.
struct Edit {
    enum Kind { kReplace, kRemove } kind;
    std::int64_t first, last;  ///< kReplace: position and new value
};

std::vector<int> edited(std::vector<int> items, const std::vector<Edit>& edits) {
    for (const Edit& edit : edits) {
        if (edit.kind == Edit::kReplace) {
            items[static_cast<std::size_t>(edit.first)] = static_cast<int>(edit.last);
        } else {
            items.erase(items.begin() + edit.first, items.begin() + edit.last);
        }
    }
    return items;
}

// Items of each kind the buffer holds, made from an int and read back as one. An int survives being moved onto
// itself; a string that owns its characters is emptied by it, and a unique_ptr, move-only, fails to compile on
// any copy. A value that is gone reads as -1.
template <class T>
struct Items;

template <>
struct Items<int> {
    static int make(int value) { return value; }
    static int value(const int& item) { return item; }
};

template <>
struct Items<std::string> {
    static constexpr std::size_t kPadding = 32;  // past the small-string buffer: the characters live on the heap
    static std::string make(int value) { return std::string(kPadding, '#') + std::to_string(value); }
    static int value(const std::string& item) { return item.size() > kPadding ? std::stoi(item.substr(kPadding)) : -1; }
};

template <>
struct Items<std::unique_ptr<int>> {
    static std::unique_ptr<int> make(int value) { return std::make_unique<int>(value); }
    static int value(const std::unique_ptr<int>& item) { return item ? *item : -1; }
};

template <class T>
class GapBufferTest : public ::testing::Test {};

using ItemTypes = ::testing::Types<int, std::string, std::unique_ptr<int>>;
TYPED_TEST_SUITE(GapBufferTest, ItemTypes);

TYPED_TEST(GapBufferTest, EditsMatchThoseOfAPlainVectorWhereverTheyFall) {
    using Make = Items<TypeParam>;
    std::vector<int> items(10);
    std::iota(items.begin(), items.end(), 0);
    const std::vector<std::vector<Edit>> cases = {
        {},
        {{Edit::kRemove, 0, 10}},
        {{Edit::kReplace, 0, 100}, {Edit::kRemove, 1, 3}, {Edit::kReplace, 1, 101}, {Edit::kRemove, 2, 4}},
        {{Edit::kRemove, 7, 9}, {Edit::kRemove, 1, 2}, {Edit::kReplace, 6, 102}, {Edit::kRemove, 3, 3}},
        {{Edit::kRemove, 9, 10}, {Edit::kRemove, 0, 1}, {Edit::kRemove, 4, 5}, {Edit::kReplace, 6, 103}},
        // An empty removal first, then removals and a replacement on both sides of the gap.
        {{Edit::kRemove, 4, 4}, {Edit::kRemove, 5, 6}, {Edit::kReplace, 0, 104}, {Edit::kRemove, 7, 9}},
    };
    for (const auto& edits : cases) {
        std::vector<TypeParam> made;
        for (int item : items) made.push_back(Make::make(item));
        GapBuffer<TypeParam> buffer(std::move(made));
        std::vector<int> expected = items;
        for (const Edit& edit : edits) {
            if (edit.kind == Edit::kReplace) {
                buffer.replace(edit.first, Make::make(static_cast<int>(edit.last)));
            } else {
                buffer.remove(edit.first, edit.last);
            }
            expected = edited(expected, {edit});
            ASSERT_EQ(buffer.size(), static_cast<std::int64_t>(expected.size()));
            for (std::int64_t i = 0; i < buffer.size(); ++i)
                ASSERT_EQ(Make::value(buffer.at(i)), expected[static_cast<std::size_t>(i)]) << "position " << i;
        }
        std::vector<int> taken;
        for (const TypeParam& item : buffer.take()) taken.push_back(Make::value(item));
        EXPECT_EQ(taken, expected);
    }
}

TEST(GapBufferTest, PositionsOutsideTheSequenceThrow) {
    GapBuffer<int> buffer({1, 2, 3});
    buffer.remove(1);
    EXPECT_THROW(buffer.at(2), std::out_of_range);
    EXPECT_THROW(buffer.at(-1), std::out_of_range);
    EXPECT_THROW(buffer.remove(1, 3), std::out_of_range);
    EXPECT_THROW(buffer.remove(2, 1), std::out_of_range);
    EXPECT_EQ(buffer.take(), (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace meldix::kernels
