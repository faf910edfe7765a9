#pragma once
// The options' defaults, written once: the policies' and groupers' constructors show and take them, and the
// plugin passes its own when it builds a policy by name without options.

#include "meldix/kernels/conditions.h"

namespace meldix::defaults {

/// `qbit_limit` of every policy and grouper: the largest number of distinct qubits, controls included, of a group.
inline constexpr int kQbitLimit = 4;
/// NeighbourPolicy's `nbqbits_target`: the exact width of a seed gate.
inline constexpr int kNbqbitsTarget = 2;
/// `priority` of GreedyPolicy and FencedGreedyPolicy (PhasePolicy's None stands for it without remote qubits),
/// taken from the table of priority names so that the two cannot drift apart.
inline constexpr const char* kPriority = kernels::priority_name(kernels::Priority::kAddingCost).data();

/// MeldixPlugin: the strategy built when none is named.
inline constexpr const char* kStrategy = "eager";
/// MeldixPlugin: the options it passes when given none at all (only the greedy policy takes both).
inline constexpr int kPluginQbitLimit = 3;
inline constexpr const char* kPluginPriority = kPriority;
/// MeldixPlugin: circuits with fewer qubits are not compiled.
inline constexpr int kCompilationThreshold = 1;

}  // namespace meldix::defaults
