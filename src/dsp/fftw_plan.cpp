// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/fftw_plan.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace ostrel {

std::mutex& fftw_planner_mutex() noexcept {
  static std::mutex mutex;
  return mutex;
}

std::size_t fast_fft_length(std::size_t minimum) noexcept {
  std::size_t power = 1;
  while (power < minimum) {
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

FftwFloatBuffer fftw_float_buffer(std::size_t n) {
  FftwFloatBuffer buffer(fftwf_alloc_real(n));
  if (!buffer) {
    throw std::bad_alloc();
  }
  std::fill_n(buffer.get(), n, 0.0F);
  return buffer;
}

template <class Plan>
BasicFftwPlan<Plan>::BasicFftwPlan(Plan plan) : plan_(plan) {
  if (plan_ == nullptr) {
    throw std::runtime_error("FFTW could not plan a transform");
  }
}

template <class Plan>
BasicFftwPlan<Plan>::BasicFftwPlan(BasicFftwPlan&& other) noexcept
    : plan_(std::exchange(other.plan_, nullptr)) {}

template <class Plan>
BasicFftwPlan<Plan>& BasicFftwPlan<Plan>::operator=(BasicFftwPlan&& other) noexcept {
  if (this != &other) {
    destroy();
    plan_ = std::exchange(other.plan_, nullptr);
  }
  return *this;
}

template <class Plan>
BasicFftwPlan<Plan>::~BasicFftwPlan() {
  destroy();
}

template <class Plan>
void BasicFftwPlan<Plan>::destroy() noexcept {
  if (plan_ != nullptr) {
    const std::lock_guard lock(fftw_planner_mutex());
    if constexpr (is_double) {
      fftw_destroy_plan(plan_);
    } else {
      fftwf_destroy_plan(plan_);
    }
    plan_ = nullptr;
  }
}

template class BasicFftwPlan<fftw_plan>;
template class BasicFftwPlan<fftwf_plan>;

}  // namespace ostrel
