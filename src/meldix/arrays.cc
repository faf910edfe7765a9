/*
 * Gives native code complex128 access to Python array-likes and builds complex128 numpy arrays
 * through the NumPy C API. Each public function that uses that API calls ensure_numpy first.
 * complex_view borrows an array that is already in the wanted form and otherwise converts a copy.
 * Either way make_view reads data, rank and extents from that array and keeps it as owner, which
 * keeps data valid. The size checks and the allocators use the overflow-checked kernels helpers
 * and raise ValueError or MemoryError, while plain_integer and plain_text accept only exact types,
 * so reading them runs no Python code.
 */
#include "meldix/arrays.h"

// Arrays go through the NumPy C API: viewing and creating them costs a few hundred nanoseconds less
// than a generic conversion, which adds up over one merge per gate.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL MELDIX_ARRAY_API
#include <numpy/arrayobject.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "meldix/kernels/sizes.h"
#include "meldix/python.h"

namespace meldix {

namespace {

void ensure_numpy() {
    // The static is initialized once. If the import throws, the initialization does not complete,
    // so the next call tries the import again.
    static const bool ready = [] {
        if (PyArray_ImportNumPyAPI() < 0) throw nb::python_error();
        return true;
    }();
    (void)ready;
}

// Expects a complex128, C-contiguous, aligned array. A zero-dimensional one gets rows and cols 1
// and a vector gets cols 1; shape (4, 4) gives rows 4, cols 4, size 16.
ComplexArray make_view(nb::object owner) {
    auto* array = reinterpret_cast<PyArrayObject*>(owner.ptr());
    const int ndim = PyArray_NDIM(array);
    if (ndim > 2) raise(PyExc_ValueError, "a gate array has one or two dimensions");
    ComplexArray view;
    view.data = static_cast<const Complex*>(PyArray_DATA(array));
    view.ndim = static_cast<std::size_t>(ndim);
    view.rows = ndim >= 1 ? static_cast<std::size_t>(PyArray_DIM(array, 0)) : 1;
    view.cols = ndim == 2 ? static_cast<std::size_t>(PyArray_DIM(array, 1)) : 1;
    view.owner = std::move(owner);
    return view;
}

}  // namespace

ComplexArray complex_view(nb::handle array) {
    ensure_numpy();
    constexpr int kWanted = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED;
    if (PyArray_Check(array.ptr())) {
        auto* existing = reinterpret_cast<PyArrayObject*>(array.ptr());
        // Fast path: complex128 in native byte order, contiguous and aligned, so the array is only
        // borrowed and data points into the caller's own buffer.
        if (PyArray_TYPE(existing) == NPY_CDOUBLE && PyArray_CHKFLAGS(existing, kWanted) &&
            PyArray_ISNOTSWAPPED(existing)) {
            return make_view(nb::borrow(array));
        }
    }
    // Anything else, such as a float64 array, a nested list or a transposed view, becomes a new
    // complex128 copy. FORCECAST lets even lossy casts through, and a failed conversion raises the
    // Python error that numpy set.
    PyObject* converted =
        PyArray_FromAny(array.ptr(), PyArray_DescrFromType(NPY_CDOUBLE), 0, 0, kWanted | NPY_ARRAY_FORCECAST, nullptr);
    if (!converted) throw nb::python_error();
    // The converted copy is referenced only by the view, so it lives as long as the returned
    // ComplexArray.
    return make_view(nb::steal(converted));
}

ComplexArray square_matrix_view(nb::handle array, const char* what) {
    ComplexArray view = complex_view(array);
    // Square means two-dimensional with equal extents: (4, 4) passes, while (2, 3) or a 16-entry
    // vector raises.
    if (!view.is_square()) {
        std::string message = std::string(what) + " must be a square two-dimensional matrix";
        raise(PyExc_ValueError, message.c_str());
    }
    return view;
}

ComplexArray vector_view(nb::handle array, const char* what) {
    ComplexArray view = complex_view(array);
    // A zero-dimensional scalar or any matrix raises here, a (1, n) matrix included.
    if (view.ndim != 1) {
        std::string message = std::string(what) + " must be a one-dimensional vector";
        raise(PyExc_ValueError, message.c_str());
    }
    return view;
}

nb::object new_complex_array(std::initializer_list<std::size_t> shape, Complex** out) {
    ensure_numpy();
    std::size_t entries = 1;
    npy_intp dims[2] = {0, 0};
    int ndim = 0;
    for (std::size_t extent : shape) {
        // Extents are multiplied with an overflow check: {8, 8} gives 64 entries. An overflowing
        // product, or one above kMaxEntries, raises MemoryError before anything is allocated.
        auto next = kernels::product(entries, extent);
        if (!next || *next > kernels::kMaxEntries) raise(PyExc_MemoryError, "gate array too large to allocate");
        entries = *next;
        dims[ndim++] = static_cast<npy_intp>(extent);
    }
    // PyArray_SimpleNew leaves the entries uninitialized, which is why the caller must fill the
    // whole buffer.
    PyObject* array = PyArray_SimpleNew(ndim, dims, NPY_CDOUBLE);
    if (!array) throw nb::python_error();
    *out = static_cast<Complex*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    return nb::steal(array);
}

nb::object complex_array_over(Complex* data, std::initializer_list<std::size_t> shape, nb::object owner) {
    ensure_numpy();
    npy_intp dims[2] = {0, 0};
    int ndim = 0;
    for (std::size_t extent : shape) dims[ndim++] = static_cast<npy_intp>(extent);
    // Wraps data without a copy as C-contiguous, aligned and writable; with no strides given, the
    // strides follow from the shape.
    PyObject* array = PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(NPY_CDOUBLE), ndim, dims, nullptr,
                                           static_cast<void*>(data), NPY_ARRAY_CARRAY, nullptr);
    if (!array) throw nb::python_error();
    // Held before the base is set, so the new array is released if setting the base fails.
    const nb::object held = nb::steal(array);
    // Takes the owner's reference, also when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), owner.release().ptr()) < 0) {
        throw nb::python_error();
    }
    return held;
}

void require_unitary_size(const ComplexArray& view, std::size_t qubits, const char* message) {
    // 2^qubits is computed with an overflow check and then squared: for 2 qubits, side 4 and 16
    // entries. Only the count rows*cols is compared, not the shape.
    const auto side = kernels::shifted(1, qubits);
    const auto entries = side ? kernels::product(*side, *side) : std::nullopt;
    if (!entries || view.size() != *entries) raise(PyExc_ValueError, message);
}

void require_diagonal_size(const ComplexArray& view, std::size_t qubits, const char* message) {
    const auto entries = kernels::shifted(1, qubits);
    // Needs a vector of exactly 2^qubits entries, e.g. 8 for 3 qubits; a two-dimensional array
    // raises even with the right count.
    if (view.ndim != 1 || !entries || view.rows != *entries) raise(PyExc_ValueError, message);
}

namespace {

// An exact numpy integer scalar whose C type is Value, read when it fits 64 bits.
template <class Value>
bool read_scalar(PyObject* value, std::int64_t& out) {
    Value read{};
    // Copies the scalar's value into a C variable of its own type.
    PyArray_ScalarAsCtype(value, &read);
    if constexpr (std::is_unsigned_v<Value>) {
        // Only unsigned types can exceed int64: a uint64 holding 2^63 is refused rather than
        // wrapped to a negative value.
        if (read > static_cast<Value>(INT64_MAX)) return false;
    }
    out = static_cast<std::int64_t>(read);
    return true;
}

}  // namespace

bool plain_integer(nb::handle value, std::int64_t& out) {
    PyObject* object = value.ptr();
    // Exact int only. A bool, being a subclass of int, fails this test and then the numpy Integer
    // test, so it returns false.
    if (PyLong_CheckExact(object)) {
        int overflow = 0;
        // An int beyond 64 bits, e.g. 2**63, sets overflow and is refused.
        out = PyLong_AsLongLongAndOverflow(object, &overflow);
        return overflow == 0;
    }
    // Numpy is needed only past this point, so exact ints never touch it.
    ensure_numpy();
    if (!PyArray_IsScalar(object, Integer)) return false;
    // The type must be exactly one of numpy's own integer types; the chain maps each to its C
    // type.
    const PyTypeObject* type = Py_TYPE(object);
    if (type == &PyByteArrType_Type) return read_scalar<npy_byte>(object, out);
    if (type == &PyShortArrType_Type) return read_scalar<npy_short>(object, out);
    if (type == &PyIntArrType_Type) return read_scalar<npy_int>(object, out);
    if (type == &PyLongArrType_Type) return read_scalar<npy_long>(object, out);
    if (type == &PyLongLongArrType_Type) return read_scalar<npy_longlong>(object, out);
    if (type == &PyUByteArrType_Type) return read_scalar<npy_ubyte>(object, out);
    if (type == &PyUShortArrType_Type) return read_scalar<npy_ushort>(object, out);
    if (type == &PyUIntArrType_Type) return read_scalar<npy_uint>(object, out);
    if (type == &PyULongArrType_Type) return read_scalar<npy_ulong>(object, out);
    if (type == &PyULongLongArrType_Type) return read_scalar<npy_ulonglong>(object, out);
    return false;  // a subclass, whose methods Python code may replace
}

bool plain_text(nb::handle value) {
    if (PyUnicode_CheckExact(value.ptr())) return true;
    // numpy.str_ subclasses str, so it passes this check and the exact-type test below; any other
    // str subclass is refused.
    if (!PyUnicode_Check(value.ptr())) return false;
    ensure_numpy();
    return Py_TYPE(value.ptr()) == &PyUnicodeArrType_Type;
}

std::size_t checked_side(std::int64_t nbqbits) {
    // A negative count takes the same MemoryError path as one too large.
    auto side = nbqbits < 0 ? std::nullopt : kernels::matrix_side(static_cast<std::uint64_t>(nbqbits));
    if (!side) raise(PyExc_MemoryError, "a gate on this many qubits is too large to hold");
    return *side;
}

std::size_t checked_diagonal_length(std::int64_t nbqbits) {
    auto length = nbqbits < 0 ? std::nullopt : kernels::shifted(1, static_cast<std::uint64_t>(nbqbits));
    // 2^nbqbits with an overflow check, capped at kMaxEntries; 3 qubits gives 8.
    if (!length || *length > kernels::kMaxEntries)
        raise(PyExc_MemoryError, "a gate on this many qubits is too large to hold");
    return *length;
}

}  // namespace meldix
