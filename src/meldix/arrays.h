#pragma once
// numpy arrays seen as contiguous complex128 buffers, and new complex128 arrays for results.
// Shapes are always read from the converted array itself, never from an object's `shape` attribute.
// Also the plain values of a circuit: integers and texts that native code reads without running Python code,
// numpy's exact scalars among them.

#include <nanobind/nanobind.h>

#include <cstddef>
#include <initializer_list>

#include "meldix/export.h"
#include "meldix/kernels/types.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;
using kernels::Complex;

/// A read-only contiguous complex128 view of an array. `owner` keeps the viewed memory alive:
/// the caller's own array when it already had that form, else a converted copy. The view stays valid as
/// long as the ComplexArray lives, whatever happens to the object it was made from.
struct ComplexArray {
    nb::object owner;
    const Complex* data = nullptr;
    std::size_t ndim = 0;
    std::size_t rows = 0;  ///< first extent (the length of a vector)
    std::size_t cols = 0;  ///< second extent; 1 for a vector
    std::size_t size() const { return rows * cols; }
    bool is_square() const { return ndim == 2 && rows == cols; }
};

/// Views any numeric array-like as complex128, converting through numpy only when it must (another dtype,
/// another byte order, a non-contiguous layout). Raises ValueError for arrays of more than two dimensions.
ComplexArray complex_view(nb::handle array);

/// As complex_view, requiring a square two-dimensional matrix; `what` names it in the ValueError.
ComplexArray square_matrix_view(nb::handle array, const char* what);

/// As complex_view, requiring a one-dimensional vector; `what` names it in the ValueError.
ComplexArray vector_view(nb::handle array, const char* what);

/// ValueError with `message` unless `view` holds exactly the 4^qubits entries of a `qubits`-qubit unitary.
void require_unitary_size(const ComplexArray& view, std::size_t qubits, const char* message);

/// ValueError with `message` unless `view` is a vector of exactly the 2^qubits entries of a `qubits`-qubit diagonal.
void require_diagonal_size(const ComplexArray& view, std::size_t qubits, const char* message);

/// A new numpy complex128 array of the given extents (one or two); `*out` receives its buffer,
/// which the caller fills completely. Raises MemoryError beyond kernels::kMaxEntries entries.
nb::object new_complex_array(std::initializer_list<std::size_t> shape, Complex** out);

/// A numpy complex128 array of the given extents (one or two) over `data`, without a copy: `owner` keeps the entries
/// alive for as long as the array lives, as its base. The array is writable, as a new one is.
nb::object complex_array_over(Complex* data, std::initializer_list<std::size_t> shape, nb::object owner);

/// Whether `value` is an integer that native code reads without running Python code, an exact int or an exact
/// numpy integer scalar (what `np.arange`, `rng.choice` and indexing an integer array give), and fits 64 bits; its
/// value in `out`. False for anything else: subclasses, booleans, floats.
bool plain_integer(nb::handle value, std::int64_t& out);

/// Whether `value` is a text whose hashing and comparisons run no Python code: an exact str or an exact numpy str_.
bool plain_text(nb::handle value);

/// Side of the square matrix of an `nbqbits`-qubit gate; MemoryError when it is too large to hold.
std::size_t checked_side(std::int64_t nbqbits);

/// Length of the diagonal of an `nbqbits`-qubit gate; MemoryError when it is too large to hold.
std::size_t checked_diagonal_length(std::int64_t nbqbits);

}  // namespace MELDIX_EXPORT meldix
