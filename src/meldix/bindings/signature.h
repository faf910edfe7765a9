#pragma once
// Call signatures as help() and inspect.signature() show them. nanobind renders every `nb::object` parameter
// that accepts None as `object | None`, which says nothing here: the functions take their arguments as Python
// objects, so that nothing is converted or refused before the C++ code reads them as Python would. Each bound
// function is therefore shown with a signature line written beside its binding, the types a caller passes and
// gets back (`(self, gate: Gate) -> bool`); its parameter names are checked against the argument annotations the
// function is bound with, and its defaults are taken from them, so the line cannot drift from what the function
// accepts. inspect.signature() cannot read a nanobind function at all, so a class also gets a `__signature__`
// describing its constructor, made from the same annotations.

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "meldix/overrides.h"

namespace meldix::bindings {

namespace nb = nanobind;

/// A parameter after `self`: its name, its default (invalid: none), and whether it collects the extra keywords.
struct Parameter {
    std::string name;
    nb::object default_value;
    bool var_keyword = false;
};

namespace signature_detail {

template <std::uint32_t F, bool L>
void add(std::vector<Parameter>& out, const nb::arg_t<F, L>& arg) {
    out.push_back({arg.name_, nb::object()});
}
template <std::uint32_t F, bool L>
void add(std::vector<Parameter>& out, const nb::arg_v_t<F, L>& arg) {
    out.push_back({arg.name_, arg.value});
}
/// Anything else bound with the function (its docstring) names no parameter.
template <class Other>
void add(std::vector<Parameter>&, const Other&) {}

}  // namespace signature_detail

/// The parameters of a function whose arguments after `self` are of the types `Args...`, named by the argument
/// annotations among `extra` (nanobind wants one per argument, in order); an nb::kwargs argument is `**name`.
template <class... Args, class... Extra>
std::vector<Parameter> parameters(const Extra&... extra) {
    std::vector<Parameter> result;
    (signature_detail::add(result, extra), ...);
    constexpr bool var_keyword[] = {std::is_same_v<Args, nb::kwargs>..., false};
    for (std::size_t i = 0; i < result.size() && i < sizeof...(Args); ++i) result[i].var_keyword = var_keyword[i];
    return result;
}

namespace signature_detail {

inline std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

/// The parameters of `list` (a signature's text between its parentheses), split at the commas outside brackets.
inline std::vector<std::string_view> split_parameters(std::string_view list) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        const char c = i < list.size() ? list[i] : ',';
        if (c == '[' || c == '(') ++depth;
        if (c == ']' || c == ')') --depth;
        if (c == ',' && depth == 0) {
            if (std::string_view part = trimmed(list.substr(start, i - start)); !part.empty()) parts.push_back(part);
            start = i + 1;
        }
    }
    return parts;
}

/// The name of the parameter `part` (`name: type`, `*name: type`, `self`).
inline std::string_view parameter_name(std::string_view part) {
    part = trimmed(part.substr(0, part.find(':')));
    return part.substr(part.find_first_not_of('*'));
}

[[noreturn]] inline void drifted(const char* name, std::string_view shape, const std::string& why) {
    throw std::logic_error(std::string("the signature line of ") + name + " " + std::string(shape) + " " + why);
}

}  // namespace signature_detail

/// The nb::sig text of the function `name` whose parameters and result are written in `shape` as Python writes
/// them, without defaults: `(self, gate: Gate, left: bool) -> None`. The names after `self` must be those of the
/// argument annotations among `extra`, in order (when there are any), and each annotation's default is appended
/// (`left: bool = True`); std::logic_error otherwise, which fails the module's import.
template <class... Extra>
std::string typed_signature(const char* name, std::string_view shape, const Extra&... extra) {
    using namespace signature_detail;
    const std::vector<Parameter> named = parameters<>(extra...);
    if (shape.empty() || shape.front() != '(') drifted(name, shape, "does not start with '('");
    int depth = 0;
    std::size_t close = 0;
    for (std::size_t i = 0; i < shape.size() && !close; ++i) {
        depth += shape[i] == '(' || shape[i] == '[';
        depth -= shape[i] == ')' || shape[i] == ']';
        if (depth == 0) close = i;
    }
    if (!close || shape.find("->", close) == std::string_view::npos) drifted(name, shape, "names no result type");
    std::string text = std::string("def ") + name + "(";
    std::size_t next = 0;
    for (std::string_view part : split_parameters(shape.substr(1, close - 1))) {
        if (text.back() != '(') text += ", ";
        text += part;
        const std::string_view parameter = parameter_name(part);
        if (parameter == "self" || named.empty()) continue;
        if (next >= named.size() || named[next].name != parameter) {
            drifted(name, shape, "names '" + std::string(parameter) + "' where the function takes " +
                                     (next < named.size() ? "'" + named[next].name + "'" : "no more arguments"));
        }
        if (named[next].default_value.is_valid()) {
            text += " = " + std::string(nb::repr(named[next].default_value).c_str());
        }
        ++next;
    }
    if (next != named.size()) drifted(name, shape, "leaves out '" + named[next].name + "'");
    return text + ")" + std::string(shape.substr(close + 1));
}

/// Binds the method `name` of `cls` and registers it as native (overrides.h: def_native), shown with `shape`
/// (typed_signature); `extra` holds its argument annotations and docstring.
template <class Class, class Func, class... Extra>
Class& def_method(Class& cls, const char* name, const char* shape, Func&& f, const Extra&... extra) {
    const std::string text = typed_signature(name, shape, extra...);
    return def_native(cls, name, std::forward<Func>(f), nb::sig(text.c_str()), extra...);
}

/// Binds `name` on `scope`, a class or a module, without registering it, shown with `shape` (typed_signature):
/// the abstract methods of the interfaces, and module functions.
template <class Scope, class Func, class... Extra>
Scope& def_plain(Scope& scope, const char* name, const char* shape, Func&& f, const Extra&... extra) {
    const std::string text = typed_signature(name, shape, extra...);
    scope.def(name, std::forward<Func>(f), nb::sig(text.c_str()), extra...);
    return scope;
}

/// What a class's `__signature__` gives, which inspect.signature(cls) reads before anything else: the parameters
/// of `init` for a class constructed through `init` (the class itself, and every subclass that keeps it), and
/// None for a subclass with a constructor of its own, which sends inspect on to that constructor.
class ClassSignature {
public:
    ClassSignature(nb::object init, std::vector<Parameter> parameters)
        : init_(std::move(init)), parameters_(std::move(parameters)) {}

    /// An inspect.Signature, or None, for the class `owner`.
    nb::object of(nb::handle owner) const {
        if (!owner.attr("__init__").is(init_)) return nb::none();
        const nb::module_ inspect = nb::module_::import_("inspect");
        const nb::object parameter = inspect.attr("Parameter");
        nb::list described;
        for (const Parameter& each : parameters_) {
            const nb::str name(each.name.c_str());
            const nb::object kind = parameter.attr(each.var_keyword ? "VAR_KEYWORD" : "POSITIONAL_OR_KEYWORD");
            described.append(each.default_value.is_valid()
                                 ? parameter(name, kind, nb::arg("default") = each.default_value)
                                 : parameter(name, kind));
        }
        return inspect.attr("Signature")(described);
    }

private:
    nb::object init_;
    std::vector<Parameter> parameters_;
};

inline constexpr const char* kSignatureDoc =
    "The constructor's parameters, for inspect.signature(); None for a subclass with a constructor of its own.";

/// Gives the bound class `cls`, whose `__init__` is bound already, the `__signature__` of its constructor: a
/// class-level property, whose getter receives the class (an instance's class, when read on an instance).
template <class Class>
void set_class_signature(Class& cls, std::vector<Parameter> parameters) {
    auto described = std::make_shared<const ClassSignature>(cls.attr("__init__"), std::move(parameters));
    cls.def_prop_ro_static(
        "__signature__", [described](nb::handle owner) { return described->of(owner); }, kSignatureDoc);
}

/// The same `__signature__` for `cls`, a class built in Python. nanobind makes its class-level properties only
/// on the classes it binds, so the property is made with the type of `bound`'s, a class given one above.
inline void set_class_signature(nb::handle cls, nb::handle bound, std::vector<Parameter> parameters) {
    auto described = std::make_shared<const ClassSignature>(cls.attr("__init__"), std::move(parameters));
    nb::object getter = nb::cpp_function([described](nb::handle owner) { return described->of(owner); });
    nb::handle property_type = nb::object(bound.attr("__dict__")["__signature__"]).type();
    nb::setattr(cls, "__signature__", property_type(getter, nb::none(), nb::none(), kSignatureDoc));
}

}  // namespace meldix::bindings
