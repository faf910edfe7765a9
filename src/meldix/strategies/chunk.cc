/*
 * Implements the two chunk editors and the snapshot that guards ListChunk's write-back. ListChunk
 * copies the list's items once into a snapshot tuple and a gap buffer; get, replace and remove
 * work on the buffer and turn its std::out_of_range into IndexError. commit first checks that the
 * list still holds the snapshot's objects, then, if anything was edited, builds a new list from
 * the buffer, splices it over the whole list and retakes the snapshot. SequenceChunk forwards each
 * call to the sequence's own protocol functions and rethrows any pending Python error.
 */
#include "meldix/strategies/chunk.h"

#include <algorithm>
#include <stdexcept>

namespace meldix {

ChunkSnapshot::ChunkSnapshot(nb::handle chunk) {
    // Building the tuple iterates the chunk, which may run Python code; a null result leaves the
    // Python error set, and it is rethrown.
    PyObject* items = PySequence_Tuple(chunk.ptr());
    if (!items) throw nb::python_error();
    items_ = nb::steal<nb::tuple>(items);
}

void ChunkSnapshot::require_unchanged(nb::handle chunk) const {
    const nb::object held = nb::borrow(chunk);
    // An exact list is compared in place (no Python code runs); any other sequence is read once more.
    const nb::object now = PyList_CheckExact(held.ptr()) ? held : nb::steal(PySequence_Tuple(held.ptr()));
    if (!now.is_valid()) throw nb::python_error();
    // `now` is either a list or a tuple, so the fast-sequence macros apply to both.
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(now.ptr());
    bool same = size == PyTuple_GET_SIZE(items_.ptr());
    PyObject** current = PySequence_Fast_ITEMS(now.ptr());
    // Items are compared by identity, not equality. For example, with a snapshot (a, b), the list
    // [a, b, c] fails on size, and [a, b2] fails at position 1 even if b2 == b.
    for (Py_ssize_t i = 0; same && i < size; ++i) same = current[i] == PyTuple_GET_ITEM(items_.ptr(), i);
    if (!same) {
        raise(PyExc_RuntimeError,
              "the gate list was changed by Python code while a policy rewrote it; the policy's changes were dropped");
    }
}

namespace {

// The items of a tuple, each held.
std::vector<nb::object> items_of(const nb::tuple& items) {
    std::vector<nb::object> held;
    const Py_ssize_t size = PyTuple_GET_SIZE(items.ptr());
    held.reserve(static_cast<std::size_t>(size));
    // Each item gets its own reference, so the buffer keeps its objects alive on its own.
    for (Py_ssize_t i = 0; i < size; ++i) held.push_back(nb::borrow(PyTuple_GET_ITEM(items.ptr(), i)));
    return held;
}

// The chunk's positions are the gap buffer's; outside them, Python's error for a list.
template <class Edit>
auto in_range(Edit&& edit) {
    // Only the buffer's std::out_of_range is mapped; every other exception passes through
    // unchanged.
    try {
        return edit();
    } catch (const std::out_of_range& error) {
        raise(PyExc_IndexError, error.what());
    }
}

}  // namespace

ListChunk::ListChunk(nb::handle list)
    : list_(nb::borrow(list)), original_(list_), items_(items_of(original_.items())) {}

nb::object ListChunk::get(Py_ssize_t position) const {
    return in_range([&] { return items_.at(position); });
}

void ListChunk::replace(Py_ssize_t position, nb::object item) {
    in_range([&] { items_.replace(position, std::move(item)); });
    edited_ = true;
}

void ListChunk::remove(Py_ssize_t first, Py_ssize_t last) {
    in_range([&] { items_.remove(first, last); });
    edited_ = true;
}

void ListChunk::commit() {
    original_.require_unchanged(list_);
    // The check runs before this test, so a list changed by Python code raises even when the pass
    // edited nothing.
    if (!edited_) return;
    std::vector<nb::object> items = items_.take();
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list.is_valid()) throw nb::python_error();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // PyList_SET_ITEM steals a reference, so a new one is made for the list while `items`
        // keeps its own for the rebuilt buffer.
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), nb::object(items[i]).release().ptr());
    }
    items_ = kernels::GapBuffer<nb::object>(std::move(items));
    edited_ = false;
    // The whole slice is replaced in place, so holders of the same list object see the new
    // contents.
    if (PyList_SetSlice(list_.ptr(), 0, PyList_GET_SIZE(list_.ptr()), list.ptr()) < 0) throw nb::python_error();
    // Later edits are checked against what the list holds now.
    original_ = ChunkSnapshot(list_);
}

Py_ssize_t SequenceChunk::size() const {
    const Py_ssize_t size = PyObject_Size(sequence_.ptr());
    // A negative size signals a Python error that is already set.
    if (size < 0) throw nb::python_error();
    return size;
}

nb::object SequenceChunk::get(Py_ssize_t position) const {
    nb::object item = nb::steal(PySequence_GetItem(sequence_.ptr(), position));
    if (!item.is_valid()) throw nb::python_error();
    return item;
}

void SequenceChunk::replace(Py_ssize_t position, nb::object item) {
    if (PySequence_SetItem(sequence_.ptr(), position, item.ptr()) < 0) throw nb::python_error();
}

void SequenceChunk::remove(Py_ssize_t first, Py_ssize_t last) {
    if (PySequence_DelSlice(sequence_.ptr(), first, last) < 0) throw nb::python_error();
}

void SequenceChunk::remove(Py_ssize_t position) {
    if (PySequence_DelItem(sequence_.ptr(), position) < 0) throw nb::python_error();
}

}  // namespace meldix
