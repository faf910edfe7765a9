#pragma once
// Docstring texts. A docstring of three lines or more is a raw string literal whose text starts on the line after its
// `R"DOC(` (doc), so that the source shows it as help() does. The options' lines that state a default are written
// once, here (option_docs): each default is taken from strategies/defaults.h and written as the constructor's
// signature line shows it, so that no docstring states a default the constructor does not take. An option line has
// no final line break, and its continuation lines are indented by four spaces. Options whose default is None, or
// that have none, keep their lines in their class's docstring.

#include <string>
#include <string_view>

#include "meldix/kernels/conditions.h"
#include "meldix/strategies/defaults.h"

namespace meldix::bindings {

/// The text of a raw string literal that starts with a line break (`R"DOC(` at the end of its line): the literal
/// without that first line break.
constexpr const char* doc(const char* raw) { return raw[0] == '\n' ? raw + 1 : raw; }

namespace option_docs {

/// `'text'`, as Python's repr writes a plain text.
inline std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

/// `name (default value)`: the start of the line of an option that has a default.
inline std::string with_default(std::string_view name, std::string_view value) {
    return std::string(name) + " (default " + std::string(value) + ")";
}

/// `qbit_limit (default <defaults::kQbitLimit>)`: how every class that takes the option starts its line.
inline std::string qbit_limit_default() { return with_default("qbit_limit", std::to_string(defaults::kQbitLimit)); }

/// BasicBundler's `qbit_limit`, held as `_limit`.
inline std::string qbit_limit_of_bundler() {
    return qbit_limit_default() + R"DOC(, held as _limit: the largest number of distinct qubits, controls included,
    that the group may span. Stored as given and read at each admission, never checked.)DOC";
}

/// The `qbit_limit` of a grouper built on BasicBundler, which takes it as the bundler does; `more` is appended.
inline std::string qbit_limit_as_for_bundler(std::string_view more = "") {
    return qbit_limit_default() + ": as for BasicBundler" + std::string(more) + ".";
}

/// The `qbit_limit` of a greedy policy; `read_at_each_use` where the class says when it is read.
inline std::string qbit_limit_of_greedy(bool read_at_each_use) {
    return qbit_limit_default() + R"DOC(: the largest number of distinct qubits, controls included, of a merged gate,
    and the widest gate that takes part in merging. Stored as given)DOC" +
           (read_at_each_use ? " and read at each use, never\n    checked." : ", never checked.");
}

/// PhasePolicy's `qbit_limit`: its gates are diagonal, no control is counted.
inline std::string qbit_limit_of_phase() {
    return qbit_limit_default() + R"DOC(: the largest number of distinct qubits of a merged gate, and the widest gate
    that takes part in merging. Stored as given, never checked.)DOC";
}

/// LinearPolicy's `qbit_limit`.
inline std::string qbit_limit_of_linear() {
    return qbit_limit_default() + R"DOC(: the limit of every BasicBundler the policy opens: a run takes the next gate
    while that gate shares a qubit with the run and the run then spans at most qbit_limit distinct
    qubits, controls included. Stored as given and read when each run starts, never checked.)DOC";
}

/// NeighbourPolicy's `qbit_limit`, checked against `nbqbits_target` and not kept.
inline std::string qbit_limit_of_neighbour() {
    return qbit_limit_default() + R"DOC(: checked once, not kept: AssertionError unless nbqbits_target <= qbit_limit
    (while assertions run). A merged gate never grows beyond its seed's qubits.)DOC";
}

/// NeighbourPolicy's `nbqbits_target`.
inline std::string nbqbits_target() {
    return with_default("nbqbits_target", std::to_string(defaults::kNbqbitsTarget)) +
           R"DOC(: the exact number of qubits, controls included, of a seed gate. Stored
    as given, read at every gate the pass examines.)DOC";
}

/// The priorities a greedy policy may be given, one line each, `'remote'` among them `with_remote`.
inline std::string priority_choices(bool with_remote) {
    using kernels::Priority, kernels::priority_name;
    std::string text = "    " + quoted(priority_name(Priority::kAddingCost)) +
                       ": fewest qubits outside the incoming gate first;\n    " +
                       quoted(priority_name(Priority::kSmallGroups)) + ": fewest qubits first";
    if (with_remote) {
        text += ";\n    " + quoted(priority_name(Priority::kRemote)) +
                ": fewest remote qubits first (the phase policy only; it needs a remote list in force)";
    }
    return text + ".";
}

/// GreedyPolicy's `priority`.
inline std::string priority_of_greedy() {
    return with_default("priority", quoted(defaults::kPriority)) +
           ": the order in which the owners of an incoming gate's qubits are\n    tried:\n" + priority_choices(false) +
           R"DOC(
    Owners that tie keep the order in which they were met along the gate's qubits. Stored as given:
    an unknown name fails with KeyError "Unknown priority: '<name>'" at the first candidate
    selection (the first gate that takes part in merging), not here.)DOC";
}

/// FencedGreedyPolicy's `priority`, GreedyPolicy's told shorter.
inline std::string priority_of_fenced() {
    return with_default("priority", quoted(defaults::kPriority)) +
           ": the order in which the owners of an incoming gate's qubits are\n    tried, as for GreedyPolicy:\n" +
           priority_choices(false) + R"DOC(
    An unknown name fails with KeyError "Unknown priority: '<name>'" at the first candidate
    selection, not here.)DOC";
}

/// PhasePolicy's `priority`, whose None stands for the priority the constructor picks by `remote_qbits`.
inline std::string priority_of_phase() {
    using kernels::Priority, kernels::priority_name;
    return "priority (default None, which stands for " + quoted(priority_name(Priority::kRemote)) +
           " when remote_qbits is a list, " + quoted(priority_name(Priority::kAddingCost)) +
           "\n    otherwise): the order in which the owners of an incoming gate's qubits are tried:\n" +
           priority_choices(true) + R"DOC(
    Owners that tie keep the order in which they were met along the gate's qubits. An unknown name
    fails with KeyError "Unknown priority: '<name>'" at the first candidate selection, not here.)DOC";
}

/// MeldixPlugin's `strategy`, whose None stands for the strategy built when none is named.
inline std::string strategy_of_plugin() {
    return "strategy (default None, which stands for \"" + std::string(defaults::kStrategy) +
           R"DOC("): the name of the one policy to build, a key of
    STRATEGIES: "eager" (GreedyPolicy), "naive" (LinearPolicy: runs of consecutive gates),
    "adjacent" (NeighbourPolicy: gates of a target size absorb their neighbours). Any other name fails
    with AssertionError (KeyError under python -O).)DOC";
}

/// MeldixPlugin's `strat_args`, and the options the plugin passes when given none.
inline std::string strat_args_of_plugin() {
    return "strat_args: the keyword options of that policy's constructor. With none at all the plugin passes\n"
           "    qbit_limit=" +
           std::to_string(defaults::kPluginQbitLimit) + ", priority=\"" + std::string(defaults::kPluginPriority) +
           "\", which only \"eager\" accepts.";
}

/// MeldixPlugin's `qbits_compilation_threshold`, whose None stands for the default threshold.
inline std::string threshold_of_plugin() {
    return "qbits_compilation_threshold (default None, which stands for " +
           std::to_string(defaults::kCompilationThreshold) + R"DOC(, as does any value that tests false):
    circuits with fewer qubits pass through untouched.)DOC";
}

}  // namespace option_docs

}  // namespace meldix::bindings
