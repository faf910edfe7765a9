#pragma once
// A sequence edited by position, with its removals gathered in one gap: the policies that rewrite a chunk in
// place (replacing a run or a seed by its group, removing what it absorbed) do so in O(n) moves over the whole
// pass, however many items they remove, where removing from a plain array costs O(n) per removal.
//
// Positions are those of the sequence as it stands after the edits made so far. The gap follows the edits; an
// edit near the previous one moves only the items in between.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace meldix::kernels {

template <class T>
class GapBuffer {
public:
    explicit GapBuffer(std::vector<T> items) : items_(std::move(items)), gap_(size_of(items_)) {}

    std::int64_t size() const { return size_of(items_) - gap_size_; }

    /// The item at `position`; std::out_of_range outside the sequence.
    T& at(std::int64_t position) { return items_[slot(position)]; }
    const T& at(std::int64_t position) const { return items_[slot(position)]; }

    /// Puts `item` at `position` in place of the item there.
    void replace(std::int64_t position, T item) { items_[slot(position)] = std::move(item); }

    /// Removes the items at positions `first` to `last` - 1; the later ones close up.
    void remove(std::int64_t first, std::int64_t last) {
        if (first < 0 || last < first || last > size()) throw std::out_of_range("sequence range out of range");
        move_gap(first);
        const std::int64_t start = gap_ + gap_size_;
        for (std::int64_t i = start; i < start + (last - first); ++i) items_[static_cast<std::size_t>(i)] = T();
        gap_size_ += last - first;
    }
    void remove(std::int64_t position) { remove(position, position + 1); }

    /// The items, in order; the buffer is left empty.
    std::vector<T> take() {
        move_gap(size());
        items_.resize(static_cast<std::size_t>(gap_));
        gap_size_ = 0;
        return std::move(items_);
    }

private:
    static std::int64_t size_of(const std::vector<T>& items) { return static_cast<std::int64_t>(items.size()); }

    std::size_t slot(std::int64_t position) const {
        if (position < 0 || position >= size()) throw std::out_of_range("sequence index out of range");
        return static_cast<std::size_t>(position < gap_ ? position : position + gap_size_);
    }

    void move_gap(std::int64_t position) {
        const auto at = [this](std::int64_t i) { return items_.begin() + i; };
        // An empty gap moves for free; moving items onto themselves would drop them.
        if (gap_size_ == 0) {
        } else if (position < gap_) {
            std::move_backward(at(position), at(gap_), at(gap_ + gap_size_));
        } else if (position > gap_) {
            std::move(at(gap_ + gap_size_), at(position + gap_size_), at(gap_));
        }
        gap_ = position;
    }

    std::vector<T> items_;  // the gap's slots hold default-made items
    std::int64_t gap_;      // position of the gap: the number of items before it
    std::int64_t gap_size_ = 0;
};

}  // namespace meldix::kernels
