/*
 * Tests SlotSequence against a plain vector of items that each carry a value and a qubit list. The
 * qubit_bits checks use labels that agree modulo 64 and labels at the int64 extremes. A randomized
 * test applies the same removals, replacements, lookups and next_touching searches to both
 * containers, and checks each result, the size and the final take(). Fixed cases then pin down
 * items on no qubit, the holes that removals leave, and the positions each call accepts.
 */
#include "meldix/kernels/slot_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace meldix::kernels {
namespace {

using Qubits = std::vector<Qubit>;

// value identifies an item across edits, so results are compared by value; qubits is the member
// SlotSequence reads to build the item's mark.
struct Item {
    int value = -1;
    Qubits qubits;
};

std::vector<Item> numbered(const std::vector<Qubits>& qubit_lists) {
    std::vector<Item> items;
    for (const Qubits& qubits : qubit_lists) items.push_back({static_cast<int>(items.size()), qubits});
    return items;
}

std::vector<int> values(const std::vector<Item>& items) {
    std::vector<int> result;
    for (const Item& item : items) result.push_back(item.value);
    return result;
}

// What next_touching must find on a plain vector: the nearest item beyond `position` on no qubit or on one whose bit
// is in `bits`; none past the end.
std::optional<std::int64_t> nearest_touching(const std::vector<Item>& items, std::int64_t position, bool forward,
                                             std::uint64_t bits) {
    // As in next_touching, an empty mark finds nothing, not even an item on no qubit.
    if (bits == 0) return std::nullopt;
    const std::int64_t end = static_cast<std::int64_t>(items.size());
    for (std::int64_t p = position + (forward ? 1 : -1); p >= 0 && p < end; p += forward ? 1 : -1) {
        const Qubits& qubits = items[static_cast<std::size_t>(p)].qubits;
        // An empty list counts as touching, since SlotSequence marks such an item with every bit;
        // otherwise only marks are compared, as next_touching compares them.
        if (qubits.empty() || (qubit_bits(qubits) & bits) != 0) return p;
    }
    return std::nullopt;
}

TEST(SlotSequenceTest, QubitBitsShareABitExactlyWhenLabelsAgreeModulo64) {
    EXPECT_EQ(qubit_bits({}), 0u);
    EXPECT_EQ(qubit_bits(Qubits{0, 3}), 0b1001u);
    EXPECT_EQ(qubit_bits(Qubits{64}), qubit_bits(Qubits{0}));
    // -1 converts to all ones, whose low six bits give bit 63; INT64_MIN's low six bits are 0, so
    // it lands on bit 0, like qubit 0.
    EXPECT_EQ(qubit_bits(Qubits{-1}), std::uint64_t{1} << 63);
    EXPECT_EQ(qubit_bits(Qubits{INT64_MIN}), 1u);
    EXPECT_EQ(qubit_bits(Qubits{INT64_MAX}), std::uint64_t{1} << 63);
}

// Random edits, reads and searches anywhere, each checked against the same edits on a plain vector; some sequences
// are long, so that searches and edits reach items whose marks were not read yet.
TEST(SlotSequenceTest, EditsAndSearchesMatchThoseOnAPlainVector) {
    std::mt19937_64 random(7);
    // 0, 64 and INT64_MIN share bit 0, and 2 and 66 share bit 2, so searches also meet items whose
    // marks match without sharing a label.
    const Qubits labels = {0, 1, 2, 5, 64, 66, -3, INT64_MIN};
    const auto below = [&](std::int64_t bound) {
        return std::uniform_int_distribution<std::int64_t>(0, bound - 1)(random);
    };
    const auto random_qubits = [&] {
        Qubits qubits(static_cast<std::size_t>(below(4)));
        for (Qubit& qubit : qubits) qubit = labels[static_cast<std::size_t>(below(std::ssize(labels)))];
        return qubits;
    };
    for (int round = 0; round < 200; ++round) {
        // Every tenth round has 1000 to 2999 items, more than the 512 marks read ahead, so edits
        // and searches reach unread slots; the other rounds have at most 29.
        std::vector<Qubits> lists(static_cast<std::size_t>(round % 10 == 0 ? 1000 + below(2000) : below(30)));
        for (Qubits& qubits : lists) qubits = random_qubits();
        std::vector<Item> expected = numbered(lists);
        SlotSequence<Item> sequence(expected);
        int next_value = 1000;
        while (!expected.empty()) {
            const std::int64_t size = std::ssize(expected), position = below(size);
            switch (below(4)) {
                case 0:
                    sequence.remove(position);
                    expected.erase(expected.begin() + position);
                    break;
                case 1: {
                    Item item{next_value++, random_qubits()};
                    sequence.replace(position, item);
                    expected[static_cast<std::size_t>(position)] = item;
                    break;
                }
                default: {
                    // From any place, the ends included.
                    const std::int64_t from = below(size + 2) - 1;
                    const bool forward = below(2) == 1;
                    const std::uint64_t bits = qubit_bits(random_qubits());
                    typename SlotSequence<Item>::Place place = sequence.place(from);
                    ASSERT_EQ(place.position, from);
                    const std::optional<std::int64_t> found = nearest_touching(expected, from, forward, bits);
                    ASSERT_EQ(sequence.next_touching(place, forward, bits), found.has_value());
                    // On a miss, next_touching must leave the place where it was, so the position
                    // stays at from.
                    ASSERT_EQ(place.position, found.value_or(from));
                    if (found) {
                        ASSERT_EQ(sequence.at(place).value, expected[static_cast<std::size_t>(*found)].value);
                    }
                }
            }
            ASSERT_EQ(sequence.size(), std::ssize(expected));
            const std::int64_t read = below(std::ssize(expected) + 1) - 1;
            if (read >= 0) {
                ASSERT_EQ(sequence.at(read).value, expected[static_cast<std::size_t>(read)].value);
            }
            // Long rounds stop with chance 1/200 per step and short ones with 1/8, so take() is
            // also checked on sequences that still hold items and holes.
            if (below(round % 10 == 0 ? 200 : 8) == 0) break;
        }
        EXPECT_EQ(values(sequence.take()), values(expected));
        EXPECT_EQ(sequence.size(), 0);
    }
}

TEST(SlotSequenceTest, AnItemOnNoQubitIsFoundByAnySearch) {
    SlotSequence<Item> sequence(numbered({{1}, {}, {2}, {3}}));
    auto place = sequence.place(-1);
    // From -1, item 0 on qubit 1 is passed by and the item on no qubit at position 1 is found; the
    // next search passes qubit 2 to reach position 3.
    ASSERT_TRUE(sequence.next_touching(place, true, qubit_bits(Qubits{3})));
    EXPECT_EQ(place.position, 1);
    ASSERT_TRUE(sequence.next_touching(place, true, qubit_bits(Qubits{3})));
    EXPECT_EQ(place.position, 3);
    EXPECT_FALSE(sequence.next_touching(place, true, qubit_bits(Qubits{3})));
    EXPECT_EQ(place.position, 3);
    // No bit at all finds nothing, not even an item on no qubit.
    place = sequence.place(0);
    EXPECT_FALSE(sequence.next_touching(place, true, 0));
    EXPECT_EQ(place.position, 0);
}

TEST(SlotSequenceTest, RemovedItemsAreNeitherFoundNorCounted) {
    SlotSequence<Item> sequence(numbered({{0}, {1}, {0}, {1}, {0}}));
    // Removing position 2 drops value 2, then removing position 0 drops value 0, which leaves
    // values 1, 3, 4 on qubits 1, 1, 0.
    sequence.remove(2);
    sequence.remove(0);
    // From the end back: the last item is the one left on qubit 0.
    auto place = sequence.place(3);
    ASSERT_TRUE(sequence.next_touching(place, false, qubit_bits(Qubits{0})));
    EXPECT_EQ(place.position, 2);
    EXPECT_EQ(sequence.at(place).value, 4);
    // Going further back passes values 3 and 1, both on qubit 1, and the two holes, so nothing is
    // found.
    EXPECT_FALSE(sequence.next_touching(place, false, qubit_bits(Qubits{0})));
    EXPECT_EQ(values(sequence.take()), (std::vector<int>{1, 3, 4}));
}

TEST(SlotSequenceTest, PositionsOutsideTheSequenceThrow) {
    SlotSequence<Item> sequence(numbered({{0}, {1}, {2}}));
    sequence.remove(1);
    // With size 2 after the removal, position 2 holds no item, yet place(2) below is accepted as
    // the end place.
    EXPECT_THROW(sequence.at(2), std::out_of_range);
    EXPECT_THROW(sequence.at(-1), std::out_of_range);
    EXPECT_THROW(sequence.remove(2), std::out_of_range);
    EXPECT_THROW(sequence.replace(-1, Item{}), std::out_of_range);
    EXPECT_THROW(sequence.place(-2), std::out_of_range);
    EXPECT_THROW(sequence.place(3), std::out_of_range);
    EXPECT_EQ(sequence.place(-1).position, -1);
    EXPECT_EQ(sequence.place(2).position, 2);
    EXPECT_EQ(values(sequence.take()), (std::vector<int>{0, 2}));
}

}  // namespace
}  // namespace meldix::kernels
