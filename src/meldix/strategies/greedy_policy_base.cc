/*
 * Runs the greedy merge over a chunk of gates, choosing one of two working lists at each apply.
 * When owner selection, the limit walk and the fuse step are all native and the module's
 * add-unfused function is untouched, kernels::greedy_merge drives ObjectOps over a C++ list.
 * Otherwise run_on_python_list repeats the same steps on a Python list and an ownership dict,
 * calling each step by name. Hooks settles once per operation whether `_grouper_init` and
 * `_can_gate_be_merged` are native, while `qbit_limit` is reread at every use. Both paths check
 * the chunk against a snapshot, then replace its contents in place.
 */
#include "meldix/strategies/greedy_policy_base.h"

#include <algorithm>
#include <utility>

#include "meldix/kernels/greedy_merge.h"
#include "meldix/kernels/qubits.h"
#include "meldix/module_names.h"
#include "meldix/overrides.h"
#include "meldix/strategies/chunk.h"
#include "meldix/strategies/grouper.h"

namespace meldix {

namespace {

nb::object py_int(std::int64_t value) {
    // A failed conversion becomes a C++ exception carrying the pending Python error.
    nb::object result = nb::steal(PyLong_FromLongLong(value));
    if (!result.is_valid()) throw nb::python_error();
    return result;
}

// The hooks a merge calls, each resolved once: the C++ implementation or the Python replacement.
class Hooks {
public:
    Hooks(nb::handle self, GreedyPolicyBase& policy) : self_(self), policy_(policy) {
        static nb::handle init_name = interned("_grouper_init"), merge_name = interned("_can_gate_be_merged");
        // Whether each hook is native is decided once, here. A replacement assigned while a Hooks
        // object exists is not seen by it.
        native_init_ = is_native(self, init_name);
        native_takes_part_ = is_native(self, merge_name);
    }

    nb::object grouper_init() const {
        static nb::handle name = interned("_grouper_init");
        // A Python replacement is called with no arguments, and its result is used as the grouper.
        return native_init_ ? policy_.grouper_init(self_) : nb::borrow(self_).attr(name)();
    }

    bool takes_part(nb::handle gate, std::span<const Qubit> qubits) const {
        static nb::handle name = interned("_can_gate_be_merged");
        // A Python replacement receives only the gate, and its result is tested for Python truth.
        // The qubits the caller read reach only the native method.
        return native_takes_part_ ? policy_.can_gate_be_merged(self_, gate, qubits)
                                 : truthy(nb::borrow(self_).attr(name)(gate));
    }

    /// `qbit_limit`, read again at each use.
    nb::object limit() const { return GreedyPolicyBase::limit_option().get(self_, policy_); }

    nb::handle self() const { return self_; }
    GreedyPolicyBase& policy() const { return policy_; }

private:
    nb::handle self_;
    GreedyPolicyBase& policy_;
    bool native_init_ = false, native_takes_part_ = false;
};

// The limit walk over `count` candidates, each read by `read(k)` only when the walk reaches it.
template <class Read>
std::vector<EntryIndex> walk_until_limit(const Hooks& hooks, std::size_t count, Read&& read,
                                         std::span<const Qubit> gate) {
    std::vector<EntryIndex> accepted;
    // Candidates are read lazily through `read`, each one filtered by `takes_part`. The running
    // qubit total is compared with the current `qbit_limit` by Python's `>`.
    kernels::walk_to_limit(
        count, read, gate,
        [&](const Candidate& candidate) { return hooks.takes_part(candidate.entry, candidate.qubits); },
        [&](std::size_t total) { return compare_count(total, hooks.limit(), Py_GT); }, accepted);
    return accepted;
}

// The entry at `index` of a Python working list, with its qubits.
Candidate read_candidate(nb::handle circuit, EntryIndex index) {
    Candidate candidate;
    candidate.index = index;
    // Indexing goes through PyObject_GetItem, so any indexable working list works. A bad index
    // raises the Python error.
    candidate.entry = nb::steal(PyObject_GetItem(circuit.ptr(), py_int(index).ptr()));
    if (!candidate.entry.is_valid()) throw nb::python_error();
    candidate.qubits = gate_qubits(candidate.entry).qubits;
    return candidate;
}

// The group of a fuse: `group` (the chosen entry with the lowest index, or none to open a new grouper) absorbs
// the gate, acting after it, then every other chosen entry, acting before it. A twin of the records' fuse
// (GreedyRecordOps::fuse in kernels/record_rules.cc): here each step may call Python replacements.
nb::object form_group(const Hooks& hooks, nb::object group, nb::handle gate, const std::vector<nb::object>& others) {
    // When no entry was chosen, a new grouper opens through the hook, and the gate alone forms its
    // first content.
    if (!group.is_valid()) group = hooks.grouper_init();
    // Every absorption is asked first. A refusal raises RuntimeError with the shared kCannotGroup
    // message, and the gate is not silently dropped.
    if (!grouper_can_group(group, gate)) raise(PyExc_RuntimeError, kernels::kCannotGroup);
    grouper_group(group, gate, true);
    for (const nb::object& other : others) {
        if (!grouper_can_group(group, other)) raise(PyExc_RuntimeError, kernels::kCannotGroup);
        grouper_group(group, other, false);
    }
    return group;
}

// Replaces the whole content of a list (or mutable sequence), which stays the same object.
void replace_contents(nb::handle chunk, nb::handle entries) {
    // An exact list is rewritten through the slice API. Any other sequence gets `chunk[:] =
    // entries`, so the caller's object is kept either way.
    if (PyList_CheckExact(chunk.ptr())) {
        if (PyList_SetSlice(chunk.ptr(), 0, PY_SSIZE_T_MAX, entries.ptr()) < 0) throw nb::python_error();
        return;
    }
    nb::object everything = nb::steal(PySlice_New(nullptr, nullptr, nullptr));
    if (PyObject_SetItem(chunk.ptr(), everything.ptr(), entries.ptr()) < 0) throw nb::python_error();
}

// The working list kept in C++ (kernels/greedy_merge.h), its entries the Python gates and groupers, the hooks
// called as resolved: no Python call per gate beyond the hooks that Python replaced.
class ObjectOps {
public:
    ObjectOps(const Hooks& hooks, const ChunkSnapshot& gates) : hooks_(hooks), gates_(gates.items()) {}

    std::size_t gate_count() const { return static_cast<std::size_t>(PyTuple_GET_SIZE(gates_.ptr())); }

    // The other per-gate operations use the gate stored here. Each gate's qubits must therefore be
    // read before those operations run for it.
    std::span<const Qubit> gate_qubits(std::size_t gate) {
        current_ = gate_at(gate);
        current_qubits_ = meldix::gate_qubits(current_);
        return current_qubits_.qubits;
    }

    bool exceeds_limit(std::size_t count) const { return compare_count(count, hooks_.limit(), Py_GT); }

    bool gate_takes_part(std::size_t, std::span<const Qubit> qubits) const { return hooks_.takes_part(current_, qubits); }

    // `entry()` looks entries up by position, so this relies on the working list numbering entries
    // in the order they are created here or in `fuse`.
    void add_unfused(std::size_t, EntryIndex) { entries_.push_back(nb::borrow(current_)); }

    void order(std::vector<kernels::OwnerCandidate>& candidates, std::size_t, std::span<const Qubit>) {
        offered_.clear();
        for (const kernels::OwnerCandidate& candidate : candidates) {
            offered_.push_back({candidate.index, entry(candidate.index),
                                kernels::QubitVector(candidate.qubits.begin(), candidate.qubits.end())});
        }
        // The policy receives Candidate copies carrying the entry objects, and may reorder or drop
        // them in `offered_`.
        hooks_.policy().order_candidates(hooks_.self(), offered_, current_, current_qubits_);
        // A policy may drop candidates, never add any: the order is carried over by index.
        ordered_.clear();
        for (const Candidate& candidate : offered_) {
            // Each survivor is matched back by index. For example, candidates [3,7,9] that the
            // policy returns as [9,3] become [9,3], and 7 is no longer offered.
            const auto found =
                std::find_if(candidates.begin(), candidates.end(),
                             [&](const kernels::OwnerCandidate& c) { return c.index == candidate.index; });
            if (found != candidates.end()) ordered_.push_back(*found);
        }
        candidates.swap(ordered_);
    }

    bool entry_takes_part(const kernels::OwnerCandidate& candidate) const {
        return hooks_.takes_part(entry(candidate.index), candidate.qubits);
    }

    std::span<const Qubit> fuse(std::span<const EntryIndex> chosen, std::size_t, std::span<const Qubit>, EntryIndex) {
        std::vector<nb::object> removed;
        removed.reserve(chosen.size());
        for (EntryIndex index : chosen) removed.push_back(entry(index));
        nb::object group;
        // The last of `chosen` becomes the group that absorbs the gate, and the rest are absorbed
        // after it.
        if (!removed.empty()) {
            group = std::move(removed.back());
            removed.pop_back();
        }
        group = form_group(hooks_, std::move(group), current_, removed);
        // The group's qubits are read after every absorption and kept in a member. The returned
        // span stays valid until the next fuse.
        group_qubits_ = meldix::gate_qubits(group);
        entries_.push_back(std::move(group));
        return group_qubits_.qubits;
    }

    /// The live entries of `list`, in order.
    nb::object entries(const kernels::GreedyWorkingList& list) const {
        nb::list result;
        for (std::size_t index = 0; index < entries_.size(); ++index) {
            // Entries consumed by a fuse are no longer alive and are skipped, and the survivors
            // keep their creation order.
            if (list.alive(static_cast<EntryIndex>(index))) result.append(entries_[index]);
        }
        return std::move(result);
    }

private:
    nb::handle gate_at(std::size_t gate) const { return PyTuple_GET_ITEM(gates_.ptr(), static_cast<Py_ssize_t>(gate)); }
    const nb::object& entry(EntryIndex index) const { return entries_[static_cast<std::size_t>(index)]; }

    const Hooks& hooks_;
    nb::tuple gates_;
    std::vector<nb::object> entries_;  ///< by entry index
    nb::handle current_;               ///< the gate being handled, held by gates_
    QubitList current_qubits_;
    QubitList group_qubits_;
    std::vector<Candidate> offered_;  ///< reused from gate to gate
    std::vector<kernels::OwnerCandidate> ordered_;
};

// The working list as Python sees it: a list and an ownership dict, with the list-handling operations called
// through the policy object, so that Python replacements take part exactly as their signatures promise.
class PythonWork {
public:
    explicit PythonWork(const Hooks& hooks) : hooks_(hooks) {}

    /// `_add_unfused_gate_to_circuit(circuit, ownership_map, gate)`, as the module binds it now.
    void add_unfused(nb::handle gate, const QubitList&) {
        const ModuleName& add = module_globals::greedy_policy_base::add_unfused_gate_to_circuit;
        // `untouched` gates a direct C++ call. A rebound module function is called through Python
        // with the same three arguments.
        if (add.untouched()) {
            add_unfused_gate_to_circuit(circuit_, ownership_map_, gate);
        } else {
            add.get()(circuit_, ownership_map_, gate);
        }
    }

    nb::object gather(const QubitList& gate_read) const {
        std::vector<std::int64_t> found;
        for (Qubit qubit : gate_read.qubits) {
            // Absent keys and None values both mean the qubit has no owner. Owners are
            // deduplicated by first appearance; for example, qubits [0,1,2] with the map {0:4,
            // 1:None, 2:4} give [4].
            PyObject* value = PyDict_GetItemWithError(ownership_map_.ptr(), py_int(qubit).ptr());
            if (!value) {
                if (PyErr_Occurred()) throw nb::python_error();
                continue;
            }
            if (value == Py_None) continue;
            const std::int64_t owner = as_int64(nb::borrow(value));
            if (std::find(found.begin(), found.end(), owner) == found.end()) found.push_back(owner);
        }
        return int_list(found);
    }

    nb::object owners_to_merge(nb::handle candidates, nb::handle gate, const QubitList&) const {
        static nb::handle name = interned("_get_owners_to_merge");
        // The method is called by name on the instance, so a Python override of
        // `_get_owners_to_merge` is honoured.
        return nb::borrow(hooks_.self()).attr(name)(circuit_, candidates, gate);
    }

    // Every candidate the hook left in the list and did not choose.
    void release(nb::handle candidates, nb::handle chosen, const QubitList& gate_read) {
        // Runs before `fuse` removes any entry, so every candidate index still names its entry.
        // For example, with a gate on [1,2] and candidate 5 on [2,3] not chosen, qubit 3 is set to
        // None, and qubit 2 is reassigned when the group is appended.
        const std::vector<std::int64_t> kept = int64_values(chosen);
        for (std::int64_t index : int64_values(candidates)) {
            if (std::find(kept.begin(), kept.end(), index) != kept.end()) continue;
            for (Qubit qubit : read_candidate(circuit_, index).qubits) {
                if (!kernels::contains(gate_read.qubits, qubit)) ownership_map_[py_int(qubit)] = nb::none();
            }
        }
    }

    nb::object fuse(nb::handle chosen, nb::handle gate, const QubitList&) const {
        static nb::handle name = interned("_fuse_gates");
        // `_fuse_gates` is called by name with the circuit, the ownership map, the chosen indices
        // and the gate. It may pop entries and shift indices in the map.
        return nb::borrow(hooks_.self()).attr(name)(circuit_, ownership_map_, chosen, gate);
    }

    void append_group(nb::object group) {
        // The group goes to the end, and each of its qubits then names that last index,
        // overwriting any earlier owner.
        circuit_.append(group);
        const nb::object index = py_int(static_cast<std::int64_t>(nb::len(circuit_)) - 1);
        for (Qubit qubit : gate_qubits(group).qubits) ownership_map_[py_int(qubit)] = index;
    }

    nb::object entries() const { return circuit_; }

private:
    const Hooks& hooks_;
    nb::list circuit_;
    nb::dict ownership_map_;
};

// The steps of greedy_merge on the Python working list, each list operation called by name.
void run_on_python_list(const Hooks& hooks, nb::handle chunk) {
    PythonWork work(hooks);
    const ChunkSnapshot gates(chunk);
    for (nb::handle gate : gates.items()) {
        const QubitList gate_read = gate_qubits(gate);
        // The limit test comes first, so the hook is never asked about a gate that is over the
        // limit. Either failing test appends the gate unmerged.
        if (compare_count(gate_read.size(), hooks.limit(), Py_GT) || !hooks.takes_part(gate, gate_read.qubits)) {
            work.add_unfused(gate, gate_read);
            continue;
        }
        const nb::object candidates = work.gather(gate_read);
        const nb::object chosen = work.owners_to_merge(candidates, gate, gate_read);
        work.release(candidates, chosen, gate_read);
        work.append_group(work.fuse(chosen, gate, gate_read));
    }
    // The snapshot's check against the chunk runs before the chunk's contents are replaced with
    // the new entries.
    gates.require_unchanged(chunk);
    replace_contents(chunk, work.entries());
}

void run_on_native_list(const Hooks& hooks, nb::handle chunk) {
    const ChunkSnapshot gates(chunk);
    ObjectOps ops(hooks, gates);
    // The working list is sized by the number of gates in the snapshot.
    kernels::GreedyWorkingList list(ops.gate_count());
    kernels::greedy_merge(ops, list);
    gates.require_unchanged(chunk);
    replace_contents(chunk, ops.entries(list));
}

}  // namespace

void GreedyPolicyBase::build(const Construction& steps, nb::object limit) {
    // Only `qbit_limit` is stored, exactly as given.
    steps.set(greedy_base_fields::qbit_limit, *this, std::move(limit));
}

// Each of the three hooks raises TypeError here, so a derived class must supply it natively or in
// Python. The third message names `_get_owners_to_merge`, the step that order_candidates serves.
nb::object GreedyPolicyBase::grouper_init(nb::handle) { raise(PyExc_TypeError, "_grouper_init is abstract"); }

bool GreedyPolicyBase::can_gate_be_merged(nb::handle, nb::handle, std::span<const Qubit>) {
    raise(PyExc_TypeError, "_can_gate_be_merged is abstract");
}

void GreedyPolicyBase::order_candidates(nb::handle, std::vector<Candidate>&, nb::handle, const QubitList&) {
    raise(PyExc_TypeError, "_get_owners_to_merge is abstract");
}

nb::object GreedyPolicyBase::get_owners_to_merge_until_limit(nb::handle self, nb::handle circuit,
                                                             nb::handle owner_indices, nb::handle gate) {
    // The held reference keeps the circuit alive while Python hooks run during the walk.
    const nb::object circuit_held = nb::borrow(circuit);
    const Hooks hooks(self, *this);
    const std::vector<std::int64_t> indices = int64_values(owner_indices);
    const QubitList gate_read = gate_qubits(gate);
    const std::vector<EntryIndex> accepted = walk_until_limit(
        hooks, indices.size(), [&](std::size_t k) { return read_candidate(circuit_held, indices[k]); },
        gate_read.qubits);
    // The accepted indices come back as a new Python list of ints.
    return int_list(accepted);
}

nb::object GreedyPolicyBase::fuse_gates(nb::handle self, nb::handle circuit, nb::handle ownership_map,
                                        nb::handle indices_to_merge, nb::handle gate) {
    const nb::object circuit_held = nb::borrow(circuit), map_held = nb::borrow(ownership_map);
    const Hooks hooks(self, *this);
    std::vector<std::int64_t> descending = int64_values(indices_to_merge);
    // Popping from the highest index down keeps each lower index valid.
    std::sort(descending.begin(), descending.end(), std::greater<>());
    std::vector<nb::object> removed;
    for (std::int64_t index : descending) {
        removed.push_back(circuit_held.attr("pop")(index));
        // Values at or above the removed position move down by one; none and lower values stay.
        const nb::object snapshot = nb::steal(PyDict_Items(map_held.ptr()));
        if (!snapshot.is_valid()) throw nb::python_error();
        for (nb::handle item : snapshot) {
            nb::handle value = nb::borrow<nb::tuple>(item)[1];
            if (value.is_none()) continue;
            const std::int64_t position = as_int64(value);
            if (position >= index) map_held[nb::borrow<nb::tuple>(item)[0]] = py_int(position - 1);
        }
    }
    nb::object group;
    // The last entry popped has the lowest index and becomes the group. The others are absorbed
    // from the highest index down, and a new grouper opens when no indices were given.
    if (!removed.empty()) {
        group = std::move(removed.back());
        removed.pop_back();
    }
    return form_group(hooks, std::move(group), gate, removed);
}

void GreedyPolicyBase::apply(nb::handle self, nb::handle chunk) {
    static nb::handle owners_name = interned("_get_owners_to_merge"),
                      limit_name = interned("_get_owners_to_merge_until_limit"), fuse_name = interned("_fuse_gates");
    const Hooks hooks(self, *this);
    // A derived policy's `_get_owners_to_merge` may end in its base's (the fenced policy's does).
    if (is_native_throughout(self, owners_name) && is_native(self, limit_name) && is_native(self, fuse_name) &&
        module_globals::greedy_policy_base::add_unfused_gate_to_circuit.untouched()) {
        run_on_native_list(hooks, chunk);
    } else {
        run_on_python_list(hooks, chunk);
    }
}

int GreedyPolicyBase::for_each_field(const FieldVisitor& visit) {
    return visit_fields(greedy_base_fields::all, *this, visit);
}
static_assert(adds_exactly<GreedyPolicyBase, Policy>(greedy_base_fields::all));

nb::object get_owners_to_merge(nb::handle self, nb::handle circuit, nb::handle owner_indices, nb::handle gate,
                               bool in_place, const CandidateOrder& order) {
    static nb::handle walk_name = interned("_get_owners_to_merge_until_limit");
    const nb::object circuit_held = nb::borrow(circuit), indices_held = nb::borrow(owner_indices);
    const QubitList gate_read = gate_qubits(gate);
    std::vector<Candidate> candidates;
    // Every candidate is read up front, unlike the lazy limit walk, because `order` needs all of
    // them at once.
    for (std::int64_t index : int64_values(indices_held)) candidates.push_back(read_candidate(circuit_held, index));
    order(candidates, gate, gate_read);
    std::vector<std::int64_t> ordered;
    for (const Candidate& candidate : candidates) ordered.push_back(candidate.index);
    nb::object handed = int_list(ordered);
    // With `in_place`, the caller's own list is overwritten with the new order and passed on, so a
    // Python caller sees its list reordered.
    if (in_place) {
        replace_contents(indices_held, handed);
        handed = indices_held;
    }
    // The limit walk is called by name, so a Python override of `_get_owners_to_merge_until_limit`
    // is honoured.
    return nb::borrow(self).attr(walk_name)(circuit_held, handed, gate);
}

void add_unfused_gate_to_circuit(nb::handle circuit, nb::handle ownership_map, nb::handle gate) {
    const nb::object circuit_held = nb::borrow(circuit), map_held = nb::borrow(ownership_map),
                     gate_held = nb::borrow(gate);
    circuit_held.attr("append")(gate_held);
    const nb::object index = py_int(static_cast<std::int64_t>(nb::len(circuit_held)) - 1);
    const QubitList gate_read = gate_qubits(gate_held);
    for (Qubit qubit : gate_read.qubits) {
        const nb::object key = py_int(qubit);
        // `get` is called as a method, so the ownership map may be any object that provides it.
        nb::object former = nb::steal(PyObject_CallMethod(map_held.ptr(), "get", "O", key.ptr()));
        if (!former.is_valid()) throw nb::python_error();
        // A former owner's qubits that are not on the gate are cleared to None, and the qubit then
        // names the new last index. For example, a gate on [1] after entry 0 on [1,2] gives qubit
        // 2 None and qubit 1 the value 1.
        if (!former.is_none()) {
            for (Qubit other : read_candidate(circuit_held, as_int64(former)).qubits) {
                if (!kernels::contains(gate_read.qubits, other)) map_held[py_int(other)] = nb::none();
            }
        }
        map_held[key] = index;
    }
}

}  // namespace meldix
