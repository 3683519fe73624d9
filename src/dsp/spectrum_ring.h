// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <span>
#include <vector>

// A ring of at most `capacity` dB spectra of one fixed length, with all storage
// made up front, so that the audio thread can append without allocating.
//
// Threads: the constructor runs on the GUI thread. append() is real-time safe
// (a copy into storage that already exists). swap() and clear() are O(1) and never
// allocate: the GUI thread takes a ring's contents out under the spectrum lock by
// swapping it with an empty ring of the same shape, then reads the taken ring
// outside the lock. The ring itself takes no lock; its owner guards it.
namespace ostrel {

class SpectrumRing {
 public:
  static constexpr std::size_t default_capacity = 5;

  SpectrumRing(std::size_t spectrum_length = 0, std::size_t capacity = default_capacity);

  std::size_t capacity() const noexcept;
  std::size_t spectrum_length() const noexcept;
  std::size_t size() const noexcept;
  bool empty() const noexcept;

  // Appends a copy of one spectrum; a full ring drops its oldest entry first.
  // spectrum.size() should equal spectrum_length(); a longer one is cut, a
  // shorter one padded with its last value, so nothing is written out of place.
  void append(std::span<const double> spectrum) noexcept;

  // The i-th entry, oldest first; an empty span for i >= size().
  std::span<const double> at(std::size_t i) const noexcept;

  // Every entry, oldest first. GUI thread: it allocates the list.
  std::vector<std::span<const double>> entries() const;
  void clear() noexcept;
  void swap(SpectrumRing& other) noexcept;

 private:
  std::vector<double> storage_;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace ostrel
