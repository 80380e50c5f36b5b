// Affinity masks of the benchmark children (see core_affinity.h).
#include "bench/core_affinity.h"

#include <sched.h>

namespace Tamber::Bench {

int usableCores() {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    const int count = CPU_COUNT(&allowed);
    return count > 0 ? count : 1;
}

bool restrictToCores(int cores, bool last) {
    cpu_set_t allowed;
    if (cores < 1 || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int i = 0; i < CPU_SETSIZE && taken < cores; ++i) {
        // With `last` the scan starts at the highest processor number and walks down, so the same
        // loop picks from the other end.
        const int cpu = last ? CPU_SETSIZE - 1 - i : i;
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    // When the mask holds too few processors the && stops before the set call, and the process
    // keeps its old affinity.
    return taken == cores && ::sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

}  // namespace Tamber::Bench
