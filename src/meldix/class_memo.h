#pragma once
// Answers about a Python class, kept while the class stays as it was. C++ asks the same questions of the same few
// classes for every gate (does Python's lookup of this name reach the native attribute, does this class replace a
// field, does super() find a native `__init__`); each answer depends only on the class and its bases, so it is
// kept against the class's version tag.
//
// The one validity test, valid_version_tag: CPython gives a class a tag at an attribute lookup, and any change to
// the class or a base (PyType_Modified) withdraws it; a withdrawn tag is never handed out again. A class without a
// valid tag is changed without notice, so nothing kept against it could be trusted: its tag reads as 0, and an
// answer is kept only against the tag read before it was computed, and only when that tag was valid and still is
// once the answer is known (the computation may run Python code that changes the class).
//
// Measured gain, in instructions (callgrind) inside GreedyPolicy(qbit_limit=3).apply on 5,000 random 1- to
// 3-qubit gates, objects' path: 35.6 M per apply with every memo, 75.1 M with none (2.1 times). Each alone
// left out: the field memo (FieldAccess) 47.6 M, the construction memos (replaces_fields, Construction::base)
// 38.4 M, the class-answer table (overrides.cc) 37.7 M. A compile on the records path reads few objects: 1%.

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <utility>

namespace meldix {

/// The version tag of `type`, or 0 when it has none that is valid. The flag is what CPython clears when it
/// withdraws a tag, and Python 3.10 leaves the old number in tp_version_tag meanwhile; 0 is never a valid tag.
inline unsigned int valid_version_tag(const PyTypeObject* type) {
#ifdef Py_TPFLAGS_VALID_VERSION_TAG
    if ((type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) == 0) return 0;
#endif
    return type->tp_version_tag;
}

/// The key of a memo whose answers depend on the class alone.
struct ClassOnly {
    bool operator==(const ClassOnly&) const = default;
};

/// Answers for the last N (class, key) pairs asked, replaced in turn. Kept answers hold for as long as the class
/// keeps the valid tag it had when they were computed (valid_version_tag).
template <class Answer, std::size_t N = 4, class Key = ClassOnly>
class ClassMemo {
public:
    /// The answer kept for (`type`, `key`), or `compute()` (then kept, when the class's tag allows it).
    template <class Compute>
    Answer get(PyTypeObject* type, const Key& key, Compute compute) {
        // The hit is inlined at every question asked per gate; the miss is not, to keep the callers small.
        for (const Entry& entry : entries_) {
            if (entry.type == type && entry.version == type->tp_version_tag && entry.key == key &&
                valid_version_tag(type) != 0) {
                return entry.answer;
            }
        }
        return compute_and_keep(type, key, std::move(compute));
    }
    template <class Compute>
    Answer get(PyTypeObject* type, Compute compute) {
        return get(type, Key{}, std::move(compute));
    }

private:
    struct Entry {
        PyTypeObject* type = nullptr;
        unsigned int version = 0;  ///< never 0 for a kept answer, so that an empty entry never matches
        Key key{};
        Answer answer{};
    };
    template <class Compute>
    [[gnu::noinline]] Answer compute_and_keep(PyTypeObject* type, Key key, Compute compute) {
        const unsigned int tag = valid_version_tag(type);
        Answer answer = compute();
        if (tag != 0 && valid_version_tag(type) == tag) {
            entries_[next_] = {type, tag, key, answer};
            next_ = (next_ + 1) % N;
        }
        return answer;
    }

    std::array<Entry, N> entries_{};
    std::size_t next_ = 0;
};

}  // namespace meldix
