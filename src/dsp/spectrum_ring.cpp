// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/spectrum_ring.h"

#include <algorithm>
#include <utility>

namespace ostrel {

// Keeps the newest spectra in one flat array of capacity_ slots, each length_ values long; first_
// marks the oldest slot and count_ how many are filled. append writes behind the newest entry or
// over the oldest, while at and entries hand out views into the array, so a later append can
// change what they show.
SpectrumRing::SpectrumRing(std::size_t spectrum_length, std::size_t capacity)
    : storage_(spectrum_length * capacity), length_(spectrum_length), capacity_(capacity) {}

std::size_t SpectrumRing::capacity() const noexcept {
  return capacity_;
}

std::size_t SpectrumRing::spectrum_length() const noexcept {
  return length_;
}

std::size_t SpectrumRing::size() const noexcept {
  return count_;
}

bool SpectrumRing::empty() const noexcept {
  return count_ == 0;
}

void SpectrumRing::append(std::span<const double> spectrum) noexcept {
  // Without slots, the modulo below would divide by zero.
  if (capacity_ == 0) {
    return;
  }
  std::size_t slot = 0;
  // With capacity 5 and first_ 4, a full ring overwrites slot 4 and first_ wraps to 0, the next
  // oldest.
  if (count_ == capacity_) {
    slot = first_;
    first_ = (first_ + 1) % capacity_;
  } else {
    slot = (first_ + count_) % capacity_;
    ++count_;
  }
  // A spectrum of another length never writes past its slot: the copy is cut,
  // or the slot's rest is filled with the last value given.
  const auto begin = storage_.begin() + static_cast<std::ptrdiff_t>(slot * length_);
  const std::size_t copied = std::min(spectrum.size(), length_);
  std::copy_n(spectrum.begin(), copied, begin);
  std::fill(begin + static_cast<std::ptrdiff_t>(copied),
            begin + static_cast<std::ptrdiff_t>(length_),
            spectrum.empty() ? 0.0 : spectrum.back());
}

std::vector<std::span<const double>> SpectrumRing::entries() const {
  std::vector<std::span<const double>> list;
  list.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    list.push_back(at(i));
  }
  return list;
}

std::span<const double> SpectrumRing::at(std::size_t i) const noexcept {
  if (i >= count_) {
    return {};
  }
  const std::size_t slot = (first_ + i) % capacity_;
  return std::span<const double>(storage_).subspan(slot * length_, length_);
}

// The old values stay in storage_, but at checks count_ and no longer reaches them.
void SpectrumRing::clear() noexcept {
  first_ = 0;
  count_ = 0;
}

// Length and capacity travel with the storage, so the two shapes may differ; views taken earlier
// follow their storage into the other ring.
void SpectrumRing::swap(SpectrumRing& other) noexcept {
  storage_.swap(other.storage_);
  std::swap(length_, other.length_);
  std::swap(capacity_, other.capacity_);
  std::swap(first_, other.first_);
  std::swap(count_, other.count_);
}

}  // namespace ostrel
