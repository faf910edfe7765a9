#pragma once
// What every walker module binds the same way: the constructor and the next-step operation.

#include <nanobind/nanobind.h>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/signature.h"
#include "meldix/overrides.h"

namespace meldix::bindings {

namespace nb = nanobind;
using namespace nb::literals;

/// The signature line of a walker's step.
inline constexpr const char* kNextShape = "(self) -> list[Gate]";
/// The signature line of a crawler's constructor.
inline constexpr const char* kWalkerInitShape = "(self, circuit: Circuit, strategies: list[Strategy]) -> None";

/// Binds `__init__(circuit, strategies)`, the walker's own fields, and `__next__` (the walker's C++ step,
/// StopIteration at the end), registered as native so that crawl() takes steps without a Python call.
template <class Walker, class Class>
void def_walker(Class& cls, const char* next_doc) {
    def_fields(cls, Walker::fields());
    def_init<Walker>(
        cls, Init<nb::object, nb::object>(kWalkerInitShape),
        "circuit"_a.none(), "strategies"_a.none(),
        "A walk over `circuit`, the host circuit, with `strategies`, the list of policies (see Crawler).");
    def_method(
        cls, "__next__", kNextShape,
        [](nb::pointer_and_handle<Walker> self) {
            nb::object chunk = self.p->step(self.h);
            if (!chunk.is_valid()) throw nb::stop_iteration();
            return chunk;
        },
        next_doc);
}

}  // namespace meldix::bindings
