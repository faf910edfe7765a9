#include "meldix/kernels/greedy_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace meldix::kernels {
namespace {

using Qubits = std::vector<Qubit>;

// Gates as qubit lists, groups as the union of what they took, and a log of the policy's answers.
struct FakeOps {
    std::vector<Qubits> gates;
    std::size_t limit = 4;
    bool small_groups = false;         ///< order by size instead of the order met
    std::vector<std::size_t> refused;  ///< gates `gate_takes_part` refuses
    std::vector<EntryIndex> refused_entries;
    std::vector<std::pair<std::size_t, EntryIndex>> dropped;  ///< (gate, entry): `order` drops the entry for the gate

    std::vector<Qubits> entries;  ///< by entry index
    std::vector<std::string> log;
    Qubits group;

    std::size_t gate_count() const { return gates.size(); }
    std::span<const Qubit> gate_qubits(std::size_t gate) const { return gates[gate]; }
    bool exceeds_limit(std::size_t count) const { return count > limit; }
    bool gate_takes_part(std::size_t gate, std::span<const Qubit>) const {
        return std::find(refused.begin(), refused.end(), gate) == refused.end();
    }
    void add_unfused(std::size_t gate, EntryIndex) { entries.push_back(gates[gate]); }
    void order(std::vector<OwnerCandidate>& candidates, std::size_t gate, std::span<const Qubit>) {
        std::string offered = "offer";
        for (const OwnerCandidate& c : candidates) offered += " " + std::to_string(c.index);
        log.push_back(offered);
        std::erase_if(candidates, [&](const OwnerCandidate& c) {
            return std::find(dropped.begin(), dropped.end(), std::pair{gate, c.index}) != dropped.end();
        });
        if (small_groups) {
            std::stable_sort(
                candidates.begin(), candidates.end(),
                [](const OwnerCandidate& a, const OwnerCandidate& b) { return a.qubits.size() < b.qubits.size(); });
        }
    }
    bool entry_takes_part(const OwnerCandidate& candidate) const {
        return std::find(refused_entries.begin(), refused_entries.end(), candidate.index) == refused_entries.end();
    }
    std::span<const Qubit> fuse(std::span<const EntryIndex> chosen, std::size_t gate, std::span<const Qubit> qubits,
                                EntryIndex) {
        std::string fused = "fuse " + std::to_string(gate) + " with";
        // The lowest chosen entry becomes the group: its qubits come first, then the gate's and the others' new ones.
        group = chosen.empty() ? Qubits{} : entries[static_cast<std::size_t>(chosen.back())];
        const auto add = [&](std::span<const Qubit> more) {
            for (Qubit q : more) {
                if (!contains(group, q)) group.push_back(q);
            }
        };
        add(qubits);
        for (EntryIndex index : chosen) {
            fused += " " + std::to_string(index);
            add(entries[static_cast<std::size_t>(index)]);
        }
        log.push_back(fused);
        entries.push_back(group);
        return group;
    }

    std::vector<Qubits> result(const GreedyWorkingList& list) const {
        std::vector<Qubits> live;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (list.alive(static_cast<EntryIndex>(i))) live.push_back(entries[i]);
        }
        return live;
    }
};

std::vector<Qubits> merged(FakeOps& ops) {
    GreedyWorkingList list;
    greedy_merge(ops, list);
    return ops.result(list);
}

TEST(GreedyMergeTest, OwnersAreOfferedAsFirstMetAndTheLowestChosenBecomesTheGroup) {
    FakeOps ops;
    ops.gates = {{0}, {1}, {1, 0}};
    EXPECT_EQ(merged(ops), (std::vector<Qubits>{{0, 1}}));
    EXPECT_EQ(ops.log, (std::vector<std::string>{"offer", "fuse 0 with", "offer", "fuse 1 with", "offer 1 0",
                                                 "fuse 2 with 1 0"}));
}

TEST(GreedyMergeTest, TheWalkStopsAtTheFirstCandidatePastTheLimit) {
    // Limit 4, gate on {2, 3}: A on {0, 1, 2} adds 2 (count 4), B on {3, 4} would add 1 more.
    FakeOps ops;
    ops.gates = {{0, 1, 2}, {3, 4}, {2, 3}};
    EXPECT_EQ(merged(ops), (std::vector<Qubits>{{3, 4}, {0, 1, 2, 3}}));
    // The same with the smaller group first: B is taken (count 3) and A would make 5.
    FakeOps small;
    small.gates = ops.gates;
    small.small_groups = true;
    EXPECT_EQ(merged(small), (std::vector<Qubits>{{0, 1, 2}, {3, 4, 2}}));
}

TEST(GreedyMergeTest, AGateWiderThanTheLimitStaysAndOwnsAllItsQubits) {
    FakeOps ops;
    ops.limit = 2;
    ops.gates = {{0}, {0, 1, 2}, {1}, {0}};
    // The wide gate is offered to the gate on 1 (and passed over at the limit), then to the gate on 0: it released
    // nothing on 0, so the first group, before it, is never offered again.
    EXPECT_EQ(merged(ops), (std::vector<Qubits>{{0}, {0, 1, 2}, {1}, {0}}));
    EXPECT_EQ(ops.log,
              (std::vector<std::string>{"offer", "fuse 0 with", "offer 1", "fuse 2 with", "offer", "fuse 3 with"}));
}

TEST(GreedyMergeTest, ARefusedGateStaysAndRefusedEntriesArePassedOver) {
    FakeOps ops;
    ops.gates = {{0}, {0}, {0, 1}};
    ops.refused = {1};
    ops.refused_entries = {1};  // a policy refuses the same gate as an entry
    EXPECT_EQ(merged(ops), (std::vector<Qubits>{{0}, {0}, {0, 1}}));

    FakeOps entries;
    entries.gates = {{0}, {1}, {0, 1}};
    entries.refused_entries = {0};
    EXPECT_EQ(merged(entries), (std::vector<Qubits>{{0}, {1, 0}}));
}

TEST(GreedyMergeTest, AReleasedEntryNeverGrowsAgain) {
    FakeOps ops;
    ops.limit = 2;
    ops.small_groups = true;
    ops.gates = {{0, 1}, {1, 2}, {0}};
    EXPECT_EQ(merged(ops), (std::vector<Qubits>{{0, 1}, {1, 2}, {0}}));
}

TEST(GreedyMergeTest, ACandidateTheOrderDroppedIsReleasedLikeOneTheWalkLeftOut) {
    // The group on {0, 1} is dropped for the gate on {2, 1}: its qubit 0 is then unowned, so the gate on {0, 3}
    // has no owner to be offered and starts a group of its own. Were the dropped group still to own qubit 0,
    // it would be merged past the group on {2, 1}, which shares its qubit 1.
    FakeOps ops;
    ops.gates = {{0, 1}, {2, 1}, {0, 3}};
    ops.dropped = {{1, 0}};
    EXPECT_EQ(merged(ops), (std::vector<Qubits>{{0, 1}, {2, 1}, {0, 3}}));
    EXPECT_EQ(ops.log, (std::vector<std::string>{"offer", "fuse 0 with", "offer 0", "fuse 1 with", "offer",
                                                 "fuse 2 with"}));

    // A refused gate on {0, 1} is dropped for the gate on 0 and loses qubit 1. The refused gate on 1 then finds no
    // former owner; were the first one still to own qubit 1, releasing it there would take qubit 0 from the group
    // on 0, and the last gate would start a group of its own.
    FakeOps fenced;
    fenced.gates = {{0, 1}, {0}, {1}, {0}};
    fenced.refused = {0, 2};
    fenced.dropped = {{1, 0}};
    EXPECT_EQ(merged(fenced), (std::vector<Qubits>{{0, 1}, {1}, {0}}));
    EXPECT_EQ(fenced.log, (std::vector<std::string>{"offer 0", "fuse 1 with", "offer 1", "fuse 3 with 1"}));
}

TEST(GreedyMergeTest, AGateWithoutQubitsGetsAGroupOfItsOwn) {
    FakeOps ops;
    ops.gates = {{0}, {}, {0}};
    EXPECT_EQ(merged(ops), (std::vector<Qubits>{{}, {0}}));
}

}  // namespace
}  // namespace meldix::kernels
