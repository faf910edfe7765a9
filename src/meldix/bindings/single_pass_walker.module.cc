// Module vantle.meldix.crawlers.single_pass_walker: the one-step walker.

#include "meldix/crawlers/single_pass_walker.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/module.h"
#include "meldix/bindings/walker.h"
#include "meldix/host.h"
#include "meldix/module_names.h"

namespace nb = nanobind;
using namespace meldix;

// Builds the single_pass_walker module. It attaches to the shared module state, binds the host's
// iteration and exposes it as ops_iterate, and re-exports Crawler from its own module. It then
// binds SinglePassWalker as a Crawler subclass, whose constructor, fields and `__next__` come from
// def_walker.
NB_MODULE(single_pass_walker, m) {
    bindings::attach_module();
    m.doc() = "Most simple implementation of the Crawler possible: only one iteration, the whole circuit at once.";
    bind_host_iteration();
    m.attr("ops_iterate") = host().ops_iterate;
    bind_module_names(m, {&module_globals::single_pass_walker::ops_iterate});
    // Importing the crawler module registers Crawler with nanobind, which must happen before a
    // class can name it as its base below.
    m.attr("Crawler") = nb::module_::import_("vantle.meldix.crawlers.crawler").attr("Crawler");

    nb::class_<SinglePassWalker, Crawler> walker(
        m, "SinglePassWalker", "Crawls the whole circuit in one single step, each strategy is only applied once.");
    bindings::def_walker<SinglePassWalker>(walker, "Only one step: returns the whole circuit.");
}
