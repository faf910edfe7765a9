#pragma once
// numpy arrays seen as contiguous complex128 buffers, and new complex128 arrays for results.

#include <nanobind/nanobind.h>

#include <complex>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;
using Complex = std::complex<double>;

/// A read-only contiguous complex128 view of an array. `owner` keeps the viewed memory alive:
/// the caller's own array when it already had that form, else a converted copy.
struct ComplexArray {
    nb::object owner;
    const Complex* data = nullptr;
    std::size_t ndim = 0;
    std::size_t rows = 0;  ///< first extent (the length of a vector)
    std::size_t cols = 0;  ///< second extent; 1 for a vector
    std::size_t size() const { return rows * cols; }
    bool is_square() const { return ndim == 2 && rows == cols; }
};

/// Views any numeric array-like as complex128, converting through numpy only when it must.
/// Raises ValueError for arrays of more than two dimensions.
ComplexArray complex_view(nb::handle array);

/// As complex_view, requiring a square two-dimensional matrix; `what` names it in the ValueError.
ComplexArray square_matrix_view(nb::handle array, const char* what);

/// As complex_view, requiring a one-dimensional vector; `what` names it in the ValueError.
ComplexArray vector_view(nb::handle array, const char* what);

/// A new numpy complex128 array of the given extents (one or two); `*out` receives its buffer,
/// which the caller fills completely. Raises MemoryError beyond the size limit.
nb::object new_complex_array(std::initializer_list<std::size_t> shape, Complex** out);  // at most two extents

/// The extents of an array: read directly from a numpy array, else from its `shape` attribute.
std::vector<std::int64_t> array_shape(nb::handle array);

/// Side of the square matrix of an `nbqbits`-qubit gate; MemoryError when it is too large to hold.
std::size_t checked_side(std::int64_t nbqbits);

}  // namespace meldix
