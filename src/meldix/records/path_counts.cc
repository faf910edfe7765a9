/*
 * Holds the process's single PathCounts, made on the first call and returned by reference.
 */
#include "meldix/records/path_counts.h"

namespace meldix {

PathCounts& path_counts() {
    static PathCounts counts;
    return counts;
}

}  // namespace meldix
