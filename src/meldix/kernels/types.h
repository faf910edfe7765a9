#pragma once
// Scalar types shared by the kernels and the object model.
//
// Naming: Python objects that hold qubit indices keep the system's own name, `qbits`; C++ sequences of
// indices already read from them are `qubits`.

#include <complex>
#include <cstdint>

namespace meldix::kernels {

using Complex = std::complex<double>;

/// A qubit label: any 64-bit integer (negative and sparse labels included), compared only for equality.
using Qubit = std::int64_t;

}  // namespace meldix::kernels
