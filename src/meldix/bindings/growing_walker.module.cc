// Module vantle.meldix.crawlers.growing_walker: the walker whose chunk grows by one gate per step.

#include "meldix/crawlers/growing_walker.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/module.h"
#include "meldix/bindings/walker.h"

namespace nb = nanobind;
using namespace meldix;

NB_MODULE(growing_walker, m) {
    bindings::attach_module();
    m.doc() =
        "Simple Crawler implementation, adding a gate at each step, and yielding all gates up to this one\n"
        "for this step.";
    // Crawler has to be bound, by importing its module, before GrowingWalker is declared as its
    // subclass.
    m.attr("Crawler") = nb::module_::import_("vantle.meldix.crawlers.crawler").attr("Crawler");

    nb::class_<GrowingWalker, Crawler> walker(
        m, "GrowingWalker",
        "Crawls the circuit linearly, considering increasingly big circuit chunks.\n"
        "Does not work with non-inlined circuits");
    // Each step grows the chunk by one gate, so step n yields the first n gates.
    bindings::def_walker<GrowingWalker>(
        walker, "One more step: appends the next operation's gate and returns every gate up to it.");
}
