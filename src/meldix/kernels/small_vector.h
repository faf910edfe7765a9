#pragma once
// A vector that keeps its first N elements inline: qubit lists of gates are short, and the merge loops read
// one or two per gate, so the heap is touched only by unusually wide gates.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <type_traits>

namespace meldix::kernels {

/// For trivially copyable T only; the interface is the subset of std::vector that the merges use.
template <class T, std::size_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    SmallVector() = default;
    SmallVector(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    template <class It>
    SmallVector(It first, It last) {
        assign(first, last);
    }
    SmallVector(const SmallVector& other) { assign(other.begin(), other.end()); }
    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) {
            size_ = 0;
            assign(other.begin(), other.end());
        }
        return *this;
    }
    SmallVector(SmallVector&& other) noexcept { take(other); }
    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~SmallVector() { release(); }

    void push_back(T value) {
        if (size_ == capacity_) grow(std::size_t{capacity_} * 2);
        data_[size_++] = value;
    }
    void reserve(std::size_t capacity) {
        if (capacity > capacity_) grow(capacity);
    }
    void clear() { size_ = 0; }
    /// Keeps the first `count` elements; `count` is at most size().
    void truncate(std::size_t count) { size_ = static_cast<std::uint32_t>(count); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    operator std::span<const T>() const { return {data_, size_}; }

    friend bool operator==(const SmallVector& a, const SmallVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    template <class It>
    void assign(It first, It last) {
        reserve(static_cast<std::size_t>(std::distance(first, last)));
        for (; first != last; ++first) data_[size_++] = *first;
    }
    bool on_heap() const { return data_ != inline_; }
    void grow(std::size_t capacity) {
        if (capacity > UINT32_MAX) throw std::length_error("a small vector holds fewer than 2^32 elements");
        T* bigger = new T[capacity];
        std::copy(data_, data_ + size_, bigger);
        release();
        data_ = bigger;
        capacity_ = static_cast<std::uint32_t>(capacity);
    }
    // Frees the heap elements, if any; the elements are then unset.
    void release() {
        if (on_heap()) delete[] data_;
    }
    // Takes the elements of `other`, which is left empty; this one holds none on the heap.
    void take(SmallVector& other) {
        if (other.on_heap()) {
            data_ = other.data_;
            capacity_ = other.capacity_;
        } else {
            data_ = inline_;
            capacity_ = N;
            std::copy(other.inline_, other.inline_ + other.size_, inline_);
        }
        size_ = other.size_;
        other.data_ = other.inline_;
        other.capacity_ = N;
        other.size_ = 0;
    }

    // The elements are inline while data_ points at inline_; the counts fit 32 bits, so that a gate record stays
    // small.
    T inline_[N];
    T* data_ = inline_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = N;
};

}  // namespace meldix::kernels
