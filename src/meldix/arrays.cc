#include "meldix/arrays.h"

#include <nanobind/ndarray.h>

#include <cstdlib>
#include <string>

#include "meldix/kernels/sizes.h"
#include "meldix/python.h"

namespace meldix {

namespace {

using ComplexNd = nb::ndarray<const Complex, nb::c_contig, nb::device::cpu>;

bool view_exact(nb::handle array, ComplexNd& out) { return nb::try_cast(array, out, /*convert=*/false); }

ComplexArray make_view(nb::object owner, const ComplexNd& nd) {
    if (nd.ndim() > 2) raise(PyExc_ValueError, "a gate array has one or two dimensions");
    ComplexArray view;
    view.owner = std::move(owner);
    view.data = nd.data();
    view.ndim = nd.ndim();
    view.rows = nd.ndim() >= 1 ? nd.shape(0) : 1;
    view.cols = nd.ndim() == 2 ? nd.shape(1) : 1;
    return view;
}

}  // namespace

ComplexArray complex_view(nb::handle array) {
    ComplexNd nd;
    if (view_exact(array, nd)) return make_view(nb::borrow(array), nd);
    static nb::handle numpy = nb::module_::import_("numpy").release();  // kept for the life of the process
    nb::object converted = numpy.attr("ascontiguousarray")(array, nb::arg("dtype") = numpy.attr("complex128"));
    if (!view_exact(converted, nd)) raise(PyExc_TypeError, "expected a numeric array");
    return make_view(std::move(converted), nd);
}

ComplexArray square_matrix_view(nb::handle array, const char* what) {
    ComplexArray view = complex_view(array);
    if (!view.is_square()) {
        std::string message = std::string(what) + " must be a square two-dimensional matrix";
        raise(PyExc_ValueError, message.c_str());
    }
    return view;
}

ComplexArray vector_view(nb::handle array, const char* what) {
    ComplexArray view = complex_view(array);
    if (view.ndim != 1) {
        std::string message = std::string(what) + " must be a one-dimensional vector";
        raise(PyExc_ValueError, message.c_str());
    }
    return view;
}

nb::object new_complex_array(std::initializer_list<std::size_t> shape, Complex** out) {
    std::size_t entries = 1;
    for (std::size_t extent : shape) {
        auto next = kernels::product(entries, extent);
        if (!next || *next > kernels::kMaxEntries) raise(PyExc_MemoryError, "gate array too large to allocate");
        entries = *next;
    }
    // Uninitialised on purpose: every caller writes each entry once.
    auto* buffer = static_cast<Complex*>(std::malloc((entries == 0 ? 1 : entries) * sizeof(Complex)));
    if (!buffer) raise(PyExc_MemoryError, "out of memory for a gate array");
    nb::capsule owner(buffer, [](void* p) noexcept { std::free(p); });
    *out = buffer;
    return nb::ndarray<nb::numpy, Complex>(buffer, shape.size(), shape.begin(), owner).cast();
}

std::size_t checked_side(std::int64_t nbqbits) {
    auto side = nbqbits < 0 ? std::nullopt : kernels::matrix_side(static_cast<std::uint64_t>(nbqbits));
    if (!side) raise(PyExc_MemoryError, "a gate on this many qubits is too large to hold");
    return *side;
}

}  // namespace meldix
