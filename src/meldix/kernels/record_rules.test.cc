/*
 * Tests record_rules.h on records built by RecordMaker: the none-or-listed qubit set, each
 * built-in grouper's admission, the merge rules' takes_part and candidate order, and the greedy,
 * linear and neighbour passes on small chunks. Results are read back as qubit lists and origins. A
 * record formed by merging shows origin -1, while an untouched gate keeps its own. A parameterised
 * suite with seeded random matrices checks that holding back a plain first gate yields records
 * equal, field by field, to those of a bundler that adopted it at once. Errors are checked by
 * their Python error type.
 */
#include "meldix/kernels/record_rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "meldix/kernels/gate_record_maker.test.h"

namespace meldix::kernels {
namespace {

using namespace reference;

// Fixture that gives RecordMaker's builders, plus readers that reduce a pass's output to origins
// or qubit lists for comparison.
class RecordRulesTest : public ::testing::Test, protected RecordMaker {
protected:
    static std::vector<std::int64_t> origins(const std::vector<GateRecord>& records) {
        std::vector<std::int64_t> result;
        for (const GateRecord& r : records) result.push_back(r.origin);
        return result;
    }
    static std::vector<Qubits> qubit_lists(const std::vector<GateRecord>& records) {
        std::vector<Qubits> result;
        for (const GateRecord& r : records) result.push_back(qubits_of(r));
        return result;
    }
    // The defaults match GreedyOptions' own. The default QubitSet is none, so any rule that
    // consults it raises TypeError.
    static GreedyOptions options(QubitSet listed = QubitSet(), std::int64_t limit = 4,
                                 Priority priority = Priority::kAddingCost) {
        return GreedyOptions{limit, priority, std::move(listed)};
    }
};

// The admissions of the built-in groupers, by what they admit.
using Shared = Admission<AllGates, BundlerMerge>;
using OffTheList = Admission<GatesOffTheList, BundlerMerge>;
using Diagonals = Admission<DiagonalGates, DiagonalMerge>;
using SameControls = Admission<ControlledGates, ControlMerge>;

TEST_F(RecordRulesTest, AMissingQubitSetFailsAsPythonsInNone) {
    EXPECT_TRUE(QubitSet({1, 2}).contains(2));
    EXPECT_FALSE(QubitSet({1, 2}).contains(3));
    // A none set raises on a query, where a given set answers true or false.
    expect_record_error(ErrorType::kTypeError, [] { (void)QubitSet().contains(1); });
}

// Declared ahead so that admits can name it. Each case then carries admits<A> as a plain function
// pointer, which lets one value list mix admissions of different types.
struct AdmitCase;

// Whether a group of admission A that took the case's group gate in admits its gate; `maker` holds their matrices.
template <class A>
bool admits(const AdmitCase& c, RecordMaker& maker);

struct AdmitCase {
    const char* name;
    bool (*admits)(const AdmitCase&, RecordMaker&);
    std::int64_t limit;
    std::vector<Qubit> listed;  ///< with the first entry -1: no list
    Qubits group;               ///< the group's one gate, or none
    std::vector<std::int64_t> group_ctrls;
    Qubits gate;
    std::vector<std::int64_t> gate_ctrls;
    bool gate_diagonal;
    bool expected;
};

template <class A>
bool admits(const AdmitCase& c, RecordMaker& maker) {
    // A first entry of -1 means none. {} gives a listed but empty set, which answers false instead
    // of raising.
    const QubitSet listed = !c.listed.empty() && c.listed[0] == -1 ? QubitSet() : QubitSet(c.listed);
    // The group starts as the merge's own empty group, diagonal or not, and takes the case's group
    // gate on the left only when there is one. The group gate gets origin 0 and the tested gate
    // origin 1.
    GateRecord group = empty_group(A::Merge::kDiagonalGroup);
    if (!c.group.empty()) {
        A::Merge::absorb(group, maker.identity_on(c.group, 0, A::Merge::kDiagonalGroup, c.group_ctrls), Side::kLeft);
    }
    return record_admits<A>(group, maker.identity_on(c.gate, 1, c.gate_diagonal, c.gate_ctrls), c.limit, listed);
}

class RecordRulesAdmitTest : public RecordRulesTest, public ::testing::WithParamInterface<AdmitCase> {};

TEST_P(RecordRulesAdmitTest, EachGrouperAdmitsByItsRule) {
    const AdmitCase& c = GetParam();
    EXPECT_EQ(c.admits(c, *this), c.expected);
}

// Worked cases: group {1,2} and gate {2,3} unite to three qubits, which fits a limit of 3 but not
// of 2. ControlCountsQubitsWithControls refuses {0,1} with {0,2} at limit 2 because three qubits
// result. A limit of -1 refuses even a lone one-qubit gate, since exceeds_limit holds for every
// count.
INSTANTIATE_TEST_SUITE_P(
    RecordRulesTest, RecordRulesAdmitTest,
    ::testing::Values(
        AdmitCase{"BundlerWithinLimit", admits<Shared>, 3, {}, {1, 2}, {}, {2, 3}, {}, false, true},
        AdmitCase{"BundlerBeyondLimit", admits<Shared>, 2, {}, {1, 2}, {}, {2, 3}, {}, false, false},
        AdmitCase{"BundlerApart", admits<Shared>, 9, {}, {1}, {}, {2}, {}, false, false},
        AdmitCase{"NegativeLimit", admits<Shared>, -1, {}, {}, {}, {2}, {}, false, false},
        AdmitCase{"FencedRefusesAListedControl", admits<OffTheList>, 4, {0}, {}, {}, {0, 1}, {1}, false, false},
        AdmitCase{"FencedAdmitsOthers", admits<OffTheList>, 4, {0}, {}, {}, {1, 2}, {}, false, true},
        AdmitCase{"DiagonalRefusesAMatrix", admits<Diagonals>, 4, {-1}, {}, {}, {1}, {}, false, false},
        AdmitCase{"DiagonalWithoutList", admits<Diagonals>, 4, {-1}, {1}, {}, {1, 2}, {}, true, true},
        AdmitCase{"DiagonalAwayFromRemote", admits<Diagonals>, 4, {5}, {}, {}, {1}, {}, true, false},
        AdmitCase{"ControlRefusesUncontrolled", admits<SameControls>, 4, {}, {}, {}, {1}, {}, false, false},
        AdmitCase{"ControlRefusesAControlOnlyTarget", admits<SameControls>, 4, {1}, {}, {}, {0, 1}, {1}, false,
                  false},
        AdmitCase{"ControlSameControls", admits<SameControls>, 4, {0}, {0, 1}, {1}, {0, 2}, {1}, false, true},
        AdmitCase{"ControlOtherControls", admits<SameControls>, 4, {}, {0, 1}, {1}, {1, 2}, {1}, false, false},
        AdmitCase{"ControlCountsQubitsWithControls", admits<SameControls>, 2, {}, {0, 1}, {1}, {0, 2}, {1}, false,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordRulesTest, MergeRulesOnRecords) {
    const GateRecord controlled = identity_on({0, 1}, 0, false, {1}), diagonal = identity_on({2, 3}, 1, true);
    const auto view = [](const GateRecord& r) { return RecordView(r); };
    // AllGates is given none and does not raise, so it never consults the set. The later checks
    // reuse the listed qubits of the matching admission cases.
    EXPECT_TRUE(AllGates::takes_part(view(controlled), QubitSet()));
    EXPECT_FALSE(GatesOffTheList::takes_part(view(controlled), QubitSet({0})));
    EXPECT_TRUE(GatesOffTheList::takes_part(view(diagonal), QubitSet({0})));
    EXPECT_TRUE(ControlledGates::takes_part(view(controlled), QubitSet({0})));
    EXPECT_FALSE(ControlledGates::takes_part(view(controlled), QubitSet({1})));
    EXPECT_TRUE(DiagonalGates::takes_part(view(diagonal), QubitSet()));
    EXPECT_FALSE(DiagonalGates::takes_part(view(diagonal), QubitSet({0})));
    // GatesOffTheList does consult the set, so a none set raises TypeError here.
    expect_record_error(ErrorType::kTypeError, [&] { (void)GatesOffTheList::takes_part(view(diagonal), QubitSet()); });
}

TEST_F(RecordRulesTest, OrderKeepsTheCandidatesOfTheRuleThenSortsByThePriority) {
    const std::vector<GateRecord> entries{identity_on({0, 1, 5}, 0, false, {1}), identity_on({2, 3}, 1, false, {1}),
                                          identity_on({4}, 2)};
    const GateRecord gate = identity_on({0, 2, 4}, 3, false, {1});
    // Offers every entry as a candidate (its index and qubits) and returns the indices that
    // record_order kept, in the order they are tried.
    const auto order = [&]<class Rules>(const GreedyOptions& o) {
        std::vector<OwnerCandidate> candidates;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            candidates.push_back({static_cast<EntryIndex>(i), entries[i].qubits});
        }
        record_order<Rules>(candidates, entries, gate, o);
        std::vector<EntryIndex> kept;
        for (const OwnerCandidate& c : candidates) kept.push_back(c.index);
        return kept;
    };
    using Kept = std::vector<EntryIndex>;
    EXPECT_EQ(order.operator()<AllGates>(options()), (Kept{2, 1, 0}));
    EXPECT_EQ(order.operator()<AllGates>(options(QubitSet(), 4, Priority::kSmallGroups)), (Kept{2, 1, 0}));
    // Listing qubit 3 drops entry 1, which acts on {2,3}.
    EXPECT_EQ(order.operator()<GatesOffTheList>(options(QubitSet({3}))), (Kept{2, 0}));
    // Only the entry whose control is the gate's own (qubit 0) stays.
    EXPECT_EQ(order.operator()<ControlledGates>(options(QubitSet(std::vector<Qubit>{}))), (Kept{0}));
    EXPECT_EQ(order.operator()<DiagonalGates>(options(QubitSet({0, 5, 1}), 4, Priority::kRemote)), (Kept{1, 2, 0}));
    // A none set with DiagonalGates and kRemote must raise TypeError rather than yield an order.
    expect_record_error(ErrorType::kTypeError, [&] {
        (void)order.operator()<DiagonalGates>(options(QubitSet(), 4, Priority::kRemote));
    });
}

TEST_F(RecordRulesTest, GreedyMergeGroupsOwnersWithinTheLimit) {
    std::vector<GateRecord> chunk{identity_on({0}, 0), identity_on({0, 1}, 1), identity_on({1, 2}, 2),
                                  identity_on({3}, 3)};
    // A limit of 2 caps every group at two qubits.
    const std::vector<GateRecord> merged =
        greedy_merge_records<AllGates, Shared>(std::move(chunk), options(QubitSet(), 2));
    // {0} and {0,1} merge; {1,2} would take the group to three qubits and starts its own.
    EXPECT_EQ(qubit_lists(merged), (std::vector<Qubits>{{0, 1}, {1, 2}, {3}}));
    // The merged group shows origin -1, while gates 2 and 3 come through unchanged.
    EXPECT_EQ(origins(merged), (std::vector<std::int64_t>{-1, 2, 3}));
}

TEST_F(RecordRulesTest, GreedyMergeLeavesFencedGatesAlone) {
    std::vector<GateRecord> chunk{identity_on({0}, 0), identity_on({0, 1}, 1), identity_on({0}, 2)};
    const std::vector<GateRecord> merged =
        greedy_merge_records<GatesOffTheList, OffTheList>(std::move(chunk), options(QubitSet({1})));
    // No record changed: each keeps its own origin.
    EXPECT_EQ(origins(merged), (std::vector<std::int64_t>{0, 1, 2}));
}

TEST_F(RecordRulesTest, AGrouperThatRefusesWhatThePolicyChoseIsARuntimeError) {
    // Every gate takes part, but a diagonal grouper refuses a matrix: the objects fail the same way.
    std::vector<GateRecord> chunk{identity_on({0}, 0)};
    // Expects the RuntimeError that fuse throws when record_admits refuses a gate. The empty group
    // is diagonal, and it refuses this plain gate.
    expect_record_error(ErrorType::kRuntimeError, [&] {
        (void)greedy_merge_records<AllGates, Diagonals>(std::move(chunk), options());
    });
}

TEST_F(RecordRulesTest, LinearRunsReplaceRunsOfTwoOrMore) {
    std::vector<GateRecord> chunk{identity_on({0}, 0), identity_on({0, 1}, 1), identity_on({2}, 2),
                                  identity_on({5}, 3)};
    // At limit 2, {0} and {0,1} form a run. {2} would take that run to three qubits. {5} shares no
    // qubit with {2}, which the bundler refuses (see BundlerApart), so both stay single.
    const std::vector<GateRecord> runs = linear_runs_records(std::move(chunk), 2);
    EXPECT_EQ(qubit_lists(runs), (std::vector<Qubits>{{0, 1}, {2}, {5}}));
    EXPECT_EQ(origins(runs), (std::vector<std::int64_t>{-1, 2, 3}));
}

TEST_F(RecordRulesTest, NeighbourPassGrowsSeedsOfTheTargetWidth) {
    std::vector<GateRecord> chunk{identity_on({0}, 0), identity_on({0, 1}, 1), identity_on({1}, 2),
                                  identity_on({1, 2}, 3)};
    // The seeds are the two-qubit gates, {0,1} and {1,2}. Only the front record and the shrink in
    // count are checked: the front's origin -1 marks a formed group.
    const std::vector<GateRecord> passed = neighbour_pass_records(std::move(chunk), 2);
    EXPECT_EQ(qubit_lists(passed).front(), (Qubits{0, 1}));
    EXPECT_EQ(origins(passed).front(), -1);
    EXPECT_LT(passed.size(), 4u);
}

// A record of each kind the passes meet, on `qubits`, with random entries: plain, diagonal, or controlled by its
// first qubit.
enum class Kind { kPlain, kDiagonal, kControlled };

struct HeldBackCase {
    const char* name;
    Kind first, second;
};

class RecordRulesHeldBackTest : public RecordRulesTest, public ::testing::WithParamInterface<HeldBackCase> {
protected:
    GateRecord random_record(Kind kind, const Qubits& qubits, std::int64_t origin) {
        // dim is 2^n, so 4 for two qubits. A controlled gate stores a matrix on its targets only,
        // here 4 >> 1 = 2, while a diagonal gate stores just dim entries.
        const std::size_t dim = std::size_t{1} << qubits.size();
        if (kind == Kind::kDiagonal) return record(qubits, hold(random_diagonal(dim, rng_)), true, {}, origin);
        const std::vector<std::int64_t> ctrls =
            kind == Kind::kControlled ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{};
        return record(qubits, hold(random_matrix(dim >> ctrls.size(), rng_)), false, ctrls, origin);
    }
    // What a group that absorbed `gates` in turn at once holds, each later gate on the left.
    static GateRecord absorbed_at_once(const std::vector<GateRecord>& gates) {
        // Starts from the same empty group that BundlerGroup starts from, so only the moment of
        // adoption differs.
        GateRecord group = empty_group(false);
        for (const GateRecord& gate : gates) bundler_absorb(group, gate, Side::kLeft);
        return group;
    }
    // Compares every field and every stored entry exactly, so a held-back adoption must give
    // identical values, not merely close ones.
    static void expect_same(const GateRecord& a, const GateRecord& b) {
        EXPECT_EQ(qubits_of(a), qubits_of(b));
        EXPECT_EQ(a.origin, b.origin);
        EXPECT_EQ(a.names, b.names);
        EXPECT_EQ(a.diagonal, b.diagonal);
        EXPECT_TRUE(a.ctrls == b.ctrls);
        ASSERT_EQ(a.stored.size(), b.stored.size());
        EXPECT_EQ(a.stored.is_vector(), b.stored.is_vector());
        for (std::size_t i = 0; i < a.stored.size(); ++i) EXPECT_EQ(a.stored.data()[i], b.stored.data()[i]) << i;
    }

private:
    // A fixed seed keeps the matrices, and so any failure, reproducible.
    std::mt19937_64 rng_{3};
};

// Both passes hold a plain first gate back until a second one joins: the groups are those of a bundler that adopted
// it at once, and a gate that joins no other is left as it was.
TEST_P(RecordRulesHeldBackTest, GroupsAreThoseOfABundlerThatAdoptsAtOnce) {
    const HeldBackCase& c = GetParam();
    // The second gate lists the same qubits reversed. At limit 2 the pair joins. The gate left
    // alone, on {2,3}, would take either group to four qubits, so it stays apart.
    const std::vector<GateRecord> pair{random_record(c.first, {0, 1}, 0), random_record(c.second, {1, 0}, 1)};
    const GateRecord alone = random_record(c.first, {2, 3}, 2);
    // The chunk is passed as an lvalue, so each pass gets its own copy and both start from the
    // same records.
    std::vector<GateRecord> chunk{pair[0], pair[1], alone};

    const std::vector<GateRecord> runs = linear_runs_records(chunk, 2);
    ASSERT_EQ(runs.size(), 2u);
    expect_same(runs[0], absorbed_at_once(pair));
    expect_same(runs[1], alone);

    // At target 2 every gate here is a seed, including alone, which must still come back
    // unchanged.
    const std::vector<GateRecord> passed = neighbour_pass_records(chunk, 2);
    ASSERT_EQ(passed.size(), 2u);
    expect_same(passed[0], absorbed_at_once(pair));
    expect_same(passed[1], alone);
}

// When the first gate is plain, the held-back path is taken. When it is diagonal or controlled,
// the gate is absorbed at once, and the results must match either way.
INSTANTIATE_TEST_SUITE_P(RecordRulesTest, RecordRulesHeldBackTest,
                         ::testing::Values(HeldBackCase{"PlainThenPlain", Kind::kPlain, Kind::kPlain},
                                           HeldBackCase{"PlainThenDiagonal", Kind::kPlain, Kind::kDiagonal},
                                           HeldBackCase{"DiagonalThenPlain", Kind::kDiagonal, Kind::kPlain},
                                           HeldBackCase{"ControlledThenPlain", Kind::kControlled, Kind::kPlain},
                                           HeldBackCase{"PlainThenControlled", Kind::kPlain, Kind::kControlled}),
                         [](const ::testing::TestParamInfo<HeldBackCase>& info) { return info.param.name; });

TEST_F(RecordRulesTest, AGateThatIsNotPlainIsAdoptedAtOnceEvenWhenItJoinsNoOther) {
    // A diagonal gate whose stored form is no vector fails as it is adopted, which the objects do too.
    const GateRecord broken = record({0, 1}, hold(identity(4)), true);
    expect_record_error(ErrorType::kValueError, [&] { (void)linear_runs_records({broken, identity_on({2})}, 2); });
    expect_record_error(ErrorType::kValueError, [&] { (void)neighbour_pass_records({broken, identity_on({2})}, 2); });
}

}  // namespace
}  // namespace meldix::kernels
