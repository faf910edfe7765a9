/*
 * Checks the record kernels of gate_record.h against reference matrices built independently.
 * `expanded` must return the stored entries themselves when nothing is expanded, and must rebuild
 * diagonals and control blocks otherwise. Control counts that do not fit must raise the error
 * types the gate objects raise. Each grouper's merge is compared with products of embedded
 * reference matrices or diagonals. RecordMaker keeps the entries of every held stored form alive
 * for the fixture's lifetime, and a fixed seed makes the random inputs repeat.
 */
#include "meldix/kernels/gate_record.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <string>
#include <vector>

#include "meldix/kernels/gate_record_maker.test.h"

namespace meldix::kernels {
namespace {

using namespace reference;

// RecordMaker is a base so that `hold` keeps the entries each record points at alive until the
// test ends.
class GateRecordTest : public ::testing::Test, protected RecordMaker {
protected:
    static std::vector<Complex> entries(const StoredMatrix& m) { return {m.data(), m.data() + m.size()}; }
    // Merges multiply floating values, so entries are compared by the size of their difference
    // within 1e-12; the size check is an ASSERT so the loop never reads past `got`.
    static void expect_near(const StoredMatrix& got, const std::vector<Complex>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(std::abs(got.data()[i] - want[i]), 0.0, 1e-12) << "entry " << i;
        }
    }

    // `inner` with `controls` control qubits in front: the identity except on its last block.
    static Matrix controlled(const Matrix& inner, std::size_t controls) {
        // For a 2x2 inner matrix and one control: dimension 2 << 1 = 4, offset 2, so the inner
        // entries fill rows and columns 2..3, the block where every control bit (most significant)
        // is 1.
        Matrix m = identity(inner.dim << controls);
        const std::size_t offset = m.dim - inner.dim;
        for (std::size_t r = 0; r < inner.dim; ++r) {
            for (std::size_t c = 0; c < inner.dim; ++c) m(offset + r, offset + c) = inner(r, c);
        }
        return m;
    }

    // A fixed seed, so a failure shows the same matrices on every run.
    std::mt19937_64 rng{23};
};

TEST_F(GateRecordTest, ExpandedGivesTheStoredFormItselfWhenNothingIsExpanded) {
    const Matrix m = random_matrix(2, rng);
    const GateRecord plain = record({4}, hold(m));
    // Pointers are compared, not values: nothing expanded means the very same entries, with no new
    // allocation.
    EXPECT_EQ(expanded(plain, false, false).data(), plain.stored.data());
    const GateRecord with_controls = record({0, 4}, hold(m), false, {1});
    EXPECT_EQ(expanded(with_controls, false, true).data(), with_controls.stored.data());
}

TEST_F(GateRecordTest, ExpandedRebuildsDiagonalsAndControls) {
    const Diagonal d = random_diagonal(2, rng);
    const GateRecord diagonal = record({0, 4}, hold(d), true, {1});
    // Controls kept, diagonal expanded: the inner matrix.
    expect_near(expanded(diagonal, false, true), diagonal_matrix_of(d).data);
    // Diagonal kept, controls expanded: ones on the control block, then the diagonal.
    expect_near(expanded(diagonal, true, false), {1.0, 1.0, d[0], d[1]});
    // Both expanded: the full controlled matrix.
    expect_near(expanded(diagonal, false, false), controlled(diagonal_matrix_of(d), 1).data);

    const Matrix inner = random_matrix(2, rng);
    // Two control levels of one qubit each (qubits 0 and 1) over target 4: an 8x8 matrix with
    // `inner` in its last 2x2 block.
    const GateRecord two_levels = record({0, 1, 4}, hold(inner), false, {1, 1});
    expect_near(expanded(two_levels, false, false), controlled(inner, 2).data);
}

TEST_F(GateRecordTest, ControlCountsThatDoNotFitTheQubitsFail) {
    const StoredMatrix m = hold(identity(2));
    // Two controls on a one-qubit record and a negative count are both ValueError, while INT64_MAX
    // + 1 overflows the sum in `nbctrls` and gives OverflowError.
    expect_record_error(ErrorType::kValueError, [&] { (void)record({4}, m, false, {2}).controls(); });
    expect_record_error(ErrorType::kValueError, [&] { (void)record({4}, m, false, {-1}).targets(); });
    expect_record_error(ErrorType::kOverflowError, [&] { (void)record({4}, m, false, {INT64_MAX, 1}).nbctrls(); });
    // A diagonal flag over a stored matrix is not a stored diagonal.
    expect_record_error(ErrorType::kValueError, [&] { (void)expanded(record({4}, m, true), false, false); });
}

TEST_F(GateRecordTest, BundlerAdoptsTheFirstGateAndMultipliesLaterOnesInOnTheUnion) {
    const Diagonal d = random_diagonal(4, rng);
    const Matrix g = random_matrix(4, rng);
    GateRecord group = empty_group(false);
    // The empty group adopts the first gate whole: its qubit order {3, 1}, its diagonal flag and
    // its origin 7.
    bundler_absorb(group, record({3, 1}, hold(d), true, {}, 7), Side::kLeft);
    EXPECT_EQ(qubits_of(group), (Qubits{3, 1}));
    EXPECT_TRUE(group.diagonal);
    EXPECT_EQ(group.origin, 7);
    EXPECT_EQ(entries(group.stored), d);

    // The union keeps the group's qubits in order and appends the gate's new qubit 8; the result
    // is a full, anonymous matrix.
    bundler_absorb(group, record({1, 8}, hold(g)), Side::kLeft);
    EXPECT_EQ(qubits_of(group), (Qubits{3, 1, 8}));
    EXPECT_FALSE(group.diagonal);
    EXPECT_EQ(group.origin, -1);
    EXPECT_EQ(group.names, GateRecord::Names::kAnonymous);
    const Qubits all{3, 1, 8};
    // Acting after (left): G·A.
    expect_near(group.stored, multiply(embed(g, {1, 8}, all), embed(diagonal_matrix_of(d), {3, 1}, all)).data);
}

TEST_F(GateRecordTest, BundlerMultipliesARightGateBefore) {
    const Matrix a = random_matrix(2, rng), g = random_matrix(4, rng);
    GateRecord group = empty_group(false);
    bundler_absorb(group, record({5}, hold(a)), Side::kLeft);
    bundler_absorb(group, record({6, 5}, hold(g)), Side::kRight);
    const Qubits all{5, 6};
    // With kRight the gate acts first, so the product is A·G, the reverse of the kLeft case above.
    expect_near(group.stored, multiply(embed(a, {5}, all), embed(g, {6, 5}, all)).data);
}

TEST_F(GateRecordTest, DiagonalGroupMultipliesDiagonalsOnTheMergedQubits) {
    const Diagonal a = random_diagonal(4, rng), g = random_diagonal(4, rng);
    GateRecord group = empty_group(true);
    diagonal_absorb(group, record({2, 9}, hold(a), true));
    diagonal_absorb(group, record({9, 4}, hold(g), true));
    // The group's qubits {2, 9} come first, then the gate's only new qubit, 4.
    const Qubits merged{2, 9, 4};
    EXPECT_EQ(qubits_of(group), merged);
    EXPECT_TRUE(group.stored.is_vector());
    expect_near(group.stored, diagonal_of_product(a, {2, 9}, g, {9, 4}, merged));
}

TEST_F(GateRecordTest, ControlGroupMultipliesTargetsBehindItsControls) {
    const Matrix a = random_matrix(2, rng), g = random_matrix(2, rng);
    GateRecord group = empty_group(false);
    control_absorb(group, record({0, 1}, hold(a), false, {1}), Side::kLeft);
    control_absorb(group, record({0, 2}, hold(g), false, {1}), Side::kLeft);
    EXPECT_EQ(qubits_of(group), (Qubits{0, 1, 2}));
    ASSERT_EQ(group.ctrls.size(), 1u);
    EXPECT_EQ(group.ctrls[0], 1);
    EXPECT_EQ(group.names, GateRecord::Names::kAnonymousLevels);
    // The stored form is the inner product on the targets {1, 2}.
    const Qubits targets{1, 2};
    // Both gates share control 0, which stays; the targets' union is {1, 2}, and g was absorbed on
    // the left, so it multiplies after a.
    expect_near(group.stored, multiply(embed(g, {2}, targets), embed(a, {1}, targets)).data);
}

TEST_F(GateRecordTest, MergesFailAsTheGroupersDo) {
    GateRecord group = empty_group(false);
    bundler_absorb(group, record({1}, hold(identity(2))), Side::kLeft);
    expect_record_error(ErrorType::kValueError,
                 [&] { bundler_absorb(group, record({1, 1}, hold(identity(4))), Side::kLeft); });
    GateRecord diagonal = empty_group(true);
    diagonal_absorb(diagonal, record({1}, hold(Diagonal{1.0, 1.0}), true));
    // A stored diagonal too short for its qubits.
    expect_record_error(ErrorType::kValueError,
                        [&] { diagonal_absorb(diagonal, record({1, 2}, hold(Diagonal{1.0, 1.0}), true)); });
}

}  // namespace
}  // namespace meldix::kernels
