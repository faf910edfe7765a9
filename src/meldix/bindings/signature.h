#pragma once
// Call signatures as help() and inspect.signature() show them. nanobind renders every `nb::object` parameter
// that accepts None as `object | None`, which says nothing here (each option takes any object); the text made
// here for nb::sig names the parameters with the repr of their defaults alone. inspect.signature() cannot read
// a nanobind function at all, so a class also gets a `__signature__` describing its constructor. Both are made
// from the argument annotations the function is bound with, so neither can drift from what it accepts.

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

/// The nb::sig text of the method `name`: `def name(self, first, second=<repr of its default>, **rest)`.
inline std::string signature_text(const char* name, const std::vector<Parameter>& parameters) {
    std::string text = std::string("def ") + name + "(self";
    for (const Parameter& parameter : parameters) {
        text += parameter.var_keyword ? ", **" : ", ";
        text += parameter.name;
        if (parameter.default_value.is_valid()) text += "=" + std::string(nb::repr(parameter.default_value).c_str());
    }
    return text + ")";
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
