// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/fftw_plan.h"

#include <new>

namespace ostrel {

// Gives all planner calls one process-wide lock, picks transform lengths, and allocates owned
// buffers whose contents stay uninitialised until the caller fills them.
std::mutex& fftw_planner_mutex() noexcept {
  static std::mutex mutex;
  return mutex;
}

std::size_t fast_fft_length(std::size_t minimum) noexcept {
  std::size_t power = 1;
  while (power < minimum) {
    // The 3 * 2^a length is tried before doubling, so 5 gives 6 and 7 gives 8; below 4 it is
    // skipped, so 3 gives 4.
    if (power * 3 / 2 >= minimum && power >= 4) {
      return power * 3 / 2;
    }
    power *= 2;
  }
  return power;
}

FftwRealBuffer fftw_real_buffer(std::size_t n) {
  FftwRealBuffer buffer(fftw_alloc_real(n));
  if (!buffer) {
    throw std::bad_alloc();
  }
  return buffer;
}

FftwComplexBuffer fftw_complex_buffer(std::size_t n) {
  FftwComplexBuffer buffer(fftw_alloc_complex(n));
  if (!buffer) {
    throw std::bad_alloc();
  }
  return buffer;
}

}  // namespace ostrel
