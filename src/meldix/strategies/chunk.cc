#include "meldix/strategies/chunk.h"

#include <algorithm>

#include "meldix/overrides.h"
#include "meldix/strategies/grouper.h"

namespace meldix {

ChunkSnapshot::ChunkSnapshot(nb::handle chunk) {
    PyObject* items = PySequence_Tuple(chunk.ptr());
    if (!items) throw nb::python_error();
    items_ = nb::steal<nb::tuple>(items);
}

void ChunkSnapshot::require_unchanged(nb::handle chunk) const {
    const nb::object held = nb::borrow(chunk);
    // An exact list is compared in place (no Python code runs); any other sequence is read once more.
    const nb::object now = PyList_CheckExact(held.ptr()) ? held : nb::steal(PySequence_Tuple(held.ptr()));
    if (!now.is_valid()) throw nb::python_error();
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(now.ptr());
    bool same = size == PyTuple_GET_SIZE(items_.ptr());
    PyObject** current = PySequence_Fast_ITEMS(now.ptr());
    for (Py_ssize_t i = 0; same && i < size; ++i) same = current[i] == PyTuple_GET_ITEM(items_.ptr(), i);
    if (!same) {
        raise(PyExc_RuntimeError,
              "the gate list was changed by Python code while a policy rewrote it; the policy's changes were dropped");
    }
}

ListChunk::ListChunk(nb::handle list) : list_(nb::borrow(list)), original_(list_) {
    const nb::tuple& items = original_.items();
    const Py_ssize_t size = PyTuple_GET_SIZE(items.ptr());
    items_.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) items_.push_back(nb::borrow(PyTuple_GET_ITEM(items.ptr(), i)));
    gap_ = size;
}

Py_ssize_t ListChunk::slot(Py_ssize_t position) const {
    if (position < 0 || position >= size()) raise(PyExc_IndexError, "chunk index out of range");
    return position < gap_ ? position : position + gap_size_;
}

nb::object ListChunk::get(Py_ssize_t position) const { return items_[static_cast<std::size_t>(slot(position))]; }

void ListChunk::replace(Py_ssize_t position, nb::object item) {
    nb::object& target = items_[static_cast<std::size_t>(slot(position))];
    edited_ = true;
    target = std::move(item);
}

void ListChunk::move_gap(Py_ssize_t position) {
    const auto at = [this](Py_ssize_t i) { return items_.begin() + i; };
    // An empty gap moves for free; moving items onto themselves would drop them.
    if (gap_size_ == 0) {
    } else if (position < gap_) {
        std::move_backward(at(position), at(gap_), at(gap_ + gap_size_));
    } else if (position > gap_) {
        std::move(at(gap_ + gap_size_), at(position + gap_size_), at(gap_));
    }
    gap_ = position;
}

void ListChunk::remove(Py_ssize_t first, Py_ssize_t last) {
    if (first < 0 || last < first || last > size()) raise(PyExc_IndexError, "chunk range out of range");
    move_gap(first);
    const Py_ssize_t start = gap_ + gap_size_;
    gap_size_ += last - first;
    edited_ = true;
    for (Py_ssize_t i = start; i < start + (last - first); ++i) items_[static_cast<std::size_t>(i)].reset();
}

void ListChunk::commit() {
    original_.require_unchanged(list_);
    if (!edited_) return;
    const Py_ssize_t size = this->size();
    nb::object items = nb::steal(PyList_New(size));
    if (!items.is_valid()) throw nb::python_error();
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyList_SET_ITEM(items.ptr(), i, nb::object(items_[static_cast<std::size_t>(slot(i))]).release().ptr());
    }
    if (PyList_SetSlice(list_.ptr(), 0, PyList_GET_SIZE(list_.ptr()), items.ptr()) < 0) throw nb::python_error();
    edited_ = false;
}

Py_ssize_t SequenceChunk::size() const {
    const Py_ssize_t size = PyObject_Size(sequence_.ptr());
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

const QubitList& ChunkGate::read() {
    if (!qubits) qubits.emplace(gate_qubits(gate));
    return *qubits;
}

bool grouper_can_group(nb::handle grouper, ChunkGate& gate) {
    static nb::handle name = interned("can_group");
    return grouper_can_group(grouper, gate.gate, is_native(grouper, name) ? &gate.read() : nullptr);
}

void grouper_group(nb::handle grouper, ChunkGate& gate, bool left) {
    static nb::handle name = interned("group");
    grouper_group(grouper, gate.gate, left, is_native(grouper, name) ? &gate.read() : nullptr);
}

}  // namespace meldix
