#pragma once
// The chunk a policy rewrites in place, seen through positions of the chunk as it stands after the edits made
// so far. Two ways to edit it:
// - ListChunk, for an exact list: its items are copied into a gap buffer (kernels/gap_buffer.h), edited there
//   and written back once: O(n) moves for a whole pass, where removing from the list itself costs O(n) per
//   removal. Python code that runs meanwhile (a replaced operation, a finaliser) sees the
//   list as it was before the call. Should it change the list, the buffer is not written back: the pass
//   raises RuntimeError and the list keeps what that code left in it, as Python reports a container changed
//   during iteration.
// - SequenceChunk, for any other mutable sequence: every read and edit goes through the sequence's own
//   operations, exactly as a Python loop would make them.
// A policy loop is written once against both (see edit_chunk).

#include <nanobind/nanobind.h>

#include <vector>

#include "meldix/export.h"
#include "meldix/kernels/gap_buffer.h"
#include "meldix/python.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// The items of a chunk when a pass over it began. A pass that rewrites the chunk from what it read first checks
/// with it that Python code run meanwhile left the chunk alone, so that no edit of that code is overwritten.
class ChunkSnapshot {
public:
    /// Reads the items once (`tuple(chunk)`).
    explicit ChunkSnapshot(nb::handle chunk);

    const nb::tuple& items() const { return items_; }
    /// RuntimeError, naming what happened, unless `chunk` holds exactly the snapshot's objects in order.
    void require_unchanged(nb::handle chunk) const;

private:
    nb::tuple items_;
};

class ListChunk {
public:
    explicit ListChunk(nb::handle list);

    Py_ssize_t size() const { return static_cast<Py_ssize_t>(items_.size()); }
    /// The item at `position`; IndexError outside the chunk.
    nb::object get(Py_ssize_t position) const;
    /// Puts `item` at `position` in place of the item there.
    void replace(Py_ssize_t position, nb::object item);
    /// Removes the items at positions `first` to `last` - 1; the later ones close up.
    void remove(Py_ssize_t first, Py_ssize_t last);
    void remove(Py_ssize_t position) { remove(position, position + 1); }
    /// Writes the items back into the list when anything was edited; RuntimeError, leaving the list as it is,
    /// when Python code changed the list since the copy was made (or since the last commit). May be called at any
    /// time, so that Python code handed the list sees the edits made so far.
    void commit();
    /// The list itself.
    nb::handle object() const { return list_; }

private:
    nb::object list_;
    ChunkSnapshot original_;
    kernels::GapBuffer<nb::object> items_;
    bool edited_ = false;
};

class SequenceChunk {
public:
    explicit SequenceChunk(nb::handle sequence) : sequence_(nb::borrow(sequence)) {}

    Py_ssize_t size() const;
    nb::object get(Py_ssize_t position) const;
    void replace(Py_ssize_t position, nb::object item);
    /// `del sequence[first:last]`, one removal of the whole range.
    void remove(Py_ssize_t first, Py_ssize_t last);
    /// `del sequence[position]`.
    void remove(Py_ssize_t position);
    void commit() {}
    nb::handle object() const { return sequence_; }

private:
    nb::object sequence_;
};

/// Runs `body(chunk)` on `circuit` through the fitting chunk type. An exact list is written back on every
/// path, failures included, so that it holds the edits made before the failure; when the list was changed by
/// Python code meanwhile, the RuntimeError saying so takes the failure as its context.
template <class Body>
void edit_chunk(nb::handle circuit, Body&& body) {
    const nb::object held = nb::borrow(circuit);
    if (PyList_CheckExact(held.ptr())) {
        ListChunk chunk(held);
        try {
            body(chunk);
        } catch (...) {
            run_after_failure([&] { chunk.commit(); });
            throw;
        }
        chunk.commit();
    } else {
        SequenceChunk chunk(held);
        body(chunk);
    }
}

/// A gate taken from a chunk, held while a loop handles it.
struct ChunkGate {
    nb::object gate;

    explicit ChunkGate(nb::object item) : gate(std::move(item)) {}
};

}  // namespace MELDIX_EXPORT meldix
