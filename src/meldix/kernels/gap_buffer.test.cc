#include "meldix/kernels/gap_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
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

TEST(GapBufferTest, EditsMatchThoseOfAPlainVectorWhereverTheyFall) {
    std::vector<int> items(10);
    std::iota(items.begin(), items.end(), 0);
    const std::vector<std::vector<Edit>> cases = {
        {},
        {{Edit::kRemove, 0, 10}},
        {{Edit::kReplace, 0, 100}, {Edit::kRemove, 1, 3}, {Edit::kReplace, 1, 101}, {Edit::kRemove, 2, 4}},
        {{Edit::kRemove, 7, 9}, {Edit::kRemove, 1, 2}, {Edit::kReplace, 6, 102}, {Edit::kRemove, 3, 3}},
        {{Edit::kRemove, 9, 10}, {Edit::kRemove, 0, 1}, {Edit::kRemove, 4, 5}, {Edit::kReplace, 6, 103}},
    };
    for (const auto& edits : cases) {
        GapBuffer<int> buffer(items);
        std::vector<int> expected = items;
        for (const Edit& edit : edits) {
            if (edit.kind == Edit::kReplace) {
                buffer.replace(edit.first, static_cast<int>(edit.last));
            } else {
                buffer.remove(edit.first, edit.last);
            }
            expected = edited(expected, {edit});
            ASSERT_EQ(buffer.size(), static_cast<std::int64_t>(expected.size()));
            for (std::int64_t i = 0; i < buffer.size(); ++i)
                ASSERT_EQ(buffer.at(i), expected[static_cast<std::size_t>(i)]);
        }
        EXPECT_EQ(buffer.take(), expected);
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
