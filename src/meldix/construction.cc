#include "meldix/construction.h"

#include <algorithm>
#include <vector>

namespace meldix {

namespace {

// The objects whose base constructor is being called through Python, innermost last. Read and changed only
// while the GIL is held.
std::vector<PyObject*>& reaching() {
    static auto* objects = new std::vector<PyObject*>();  // lives as long as the process
    return *objects;
}

}  // namespace

Construction::Reaching::Reaching(nb::handle self) : self_(self) {
    reaching().push_back(self.ptr());
    nb::inst_set_state(self, false, true);
}

Construction::Reaching::~Reaching() {
    nb::inst_set_state(self_, true, true);
    std::vector<PyObject*>& objects = reaching();
    objects.erase(std::find(objects.begin(), objects.end(), self_.ptr()));
}

bool Construction::reaches_base(nb::handle self) {
    const std::vector<PyObject*>& objects = reaching();
    return std::find(objects.begin(), objects.end(), self.ptr()) != objects.end();
}

}  // namespace meldix
