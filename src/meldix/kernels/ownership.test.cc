/*
 * Tests that QubitOwners returns kNone for labels never set and keeps an owner for any label. The
 * labels 65535 and 65536 straddle the flat table's bound, and negative and extreme labels go to
 * the hash map. Setting kNone forgets each owner again.
 */
#include "meldix/kernels/ownership.h"

#include <gtest/gtest.h>

#include <limits>

namespace meldix::kernels {
namespace {

TEST(OwnershipTest, UnknownQubitsAreUnowned) {
    const QubitOwners owners;
    for (Qubit q : {Qubit{0}, Qubit{5}, Qubit{-3}, Qubit{1} << 40}) EXPECT_EQ(owners.get(q), QubitOwners::kNone);
}

TEST(OwnershipTest, AnyLabelKeepsItsOwner) {
    QubitOwners owners;
    const Qubit labels[] = {
        0, 1, 65535, 65536, -1, std::numeric_limits<Qubit>::min(), std::numeric_limits<Qubit>::max(), 1000000007};
    std::int64_t owner = 0;
    for (Qubit q : labels) owners.set(q, owner++);
    owner = 0;
    for (Qubit q : labels) EXPECT_EQ(owners.get(q), owner++) << q;
    for (Qubit q : labels) owners.set(q, QubitOwners::kNone);
    for (Qubit q : labels) EXPECT_EQ(owners.get(q), QubitOwners::kNone) << q;
}

TEST(OwnershipTest, SettingNoneOnAFreshLabelAllocatesNothing) {
    QubitOwners owners;
    // 60000 is within the table's range but past its empty size, so setting kNone returns early
    // without growing the table.
    owners.set(60000, QubitOwners::kNone);
    EXPECT_EQ(owners.get(60000), QubitOwners::kNone);
    owners.set(3, 7);
    owners.set(3, 9);
    EXPECT_EQ(owners.get(3), 9);
}

}  // namespace
}  // namespace meldix::kernels
