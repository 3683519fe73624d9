// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

// Owning wrappers for FFTW plans and FFTW-aligned buffers.
//
// FFTW's planner (plan creation and destruction) is not thread-safe, while
// fftw_execute on distinct plans is. Every plan of this program is made and
// destroyed under one process-wide mutex, so that filters and spectra may be
// prepared on several threads at once (the file renderer does). That mutex is
// never taken on the audio thread: plans are made before a stream starts and
// destroyed after it stops. execute() is real-time safe.
namespace ostrel {

std::mutex& fftw_planner_mutex() noexcept;

struct FftwFree {
  void operator()(void* p) const noexcept { fftw_free(p); }
};
using FftwRealBuffer = std::unique_ptr<double[], FftwFree>;
using FftwComplexBuffer = std::unique_ptr<fftw_complex[], FftwFree>;

// Single precision (libfftw3f), for the live engine.
struct FftwfFree {
  void operator()(void* p) const noexcept { fftwf_free(p); }
};
using FftwFloatBuffer = std::unique_ptr<float[], FftwfFree>;

// The shortest length of at least `minimum` that FFTW transforms quickly: 2^a or
// 3 * 2^a.
std::size_t fast_fft_length(std::size_t minimum) noexcept;

// Throw std::bad_alloc when FFTW cannot allocate.
FftwRealBuffer fftw_real_buffer(std::size_t n);
FftwComplexBuffer fftw_complex_buffer(std::size_t n);
// Zeroed. Inline, as the single-precision plans are: only the live engine
// uses them, so only programs that have it link libfftw3f.
inline FftwFloatBuffer fftw_float_buffer(std::size_t n) {
  FftwFloatBuffer buffer(fftwf_alloc_real(n));
  if (!buffer) {
    throw std::bad_alloc();
  }
  std::fill_n(buffer.get(), n, 0.0F);
  return buffer;
}

// The sample and complex types of each precision's plans.
template <class Plan>
struct FftwTypes;
template <>
struct FftwTypes<fftw_plan> {
  using Real = double;
  using Complex = fftw_complex;
};
template <>
struct FftwTypes<fftwf_plan> {
  using Real = float;
  using Complex = fftwf_complex;
};

// One owning wrapper for both precisions: FftwPlan (double, fftw_plan) and
// FftwfPlan (single, fftwf_plan, for the live engine). Both planners are made
// and destroyed under the same mutex (they are distinct libraries, but one lock
// keeps the rule simple).
template <class Plan>
class BasicFftwPlan {
  static constexpr bool is_double = std::is_same_v<Plan, fftw_plan>;
  using Real = typename FftwTypes<Plan>::Real;
  using Complex = typename FftwTypes<Plan>::Complex;

 public:
  BasicFftwPlan() = default;
  // Calls make_plan() (one of FFTW's planner functions) under the planner mutex;
  // throws std::runtime_error when FFTW gives no plan.
  template <class MakePlan>
  static BasicFftwPlan create(MakePlan make_plan) {
    Plan plan = nullptr;
    {
      const std::lock_guard lock(fftw_planner_mutex());
      plan = make_plan();
    }
    return BasicFftwPlan(plan);
  }
  BasicFftwPlan(const BasicFftwPlan&) = delete;
  BasicFftwPlan& operator=(const BasicFftwPlan&) = delete;
  BasicFftwPlan(BasicFftwPlan&& other) noexcept : plan_(std::exchange(other.plan_, nullptr)) {}
  BasicFftwPlan& operator=(BasicFftwPlan&& other) noexcept {
    if (this != &other) {
      destroy();
      plan_ = std::exchange(other.plan_, nullptr);
    }
    return *this;
  }
  ~BasicFftwPlan() { destroy(); }

  void execute() const noexcept {
    if constexpr (is_double) {
      fftw_execute(plan_);
    } else {
      fftwf_execute(plan_);
    }
  }
  // A real-to-complex or complex-to-real plan on other arrays of the same length,
  // alignment and placement (in place or not) as those it was made for. FFTW's
  // new-array execution: distinct arrays may be transformed on several threads
  // at once with one plan.
  void execute_r2c(Real* in, Complex* out) const noexcept {
    if constexpr (is_double) {
      fftw_execute_dft_r2c(plan_, in, out);
    } else {
      fftwf_execute_dft_r2c(plan_, in, out);
    }
  }
  void execute_c2r(Complex* in, Real* out) const noexcept {
    if constexpr (is_double) {
      fftw_execute_dft_c2r(plan_, in, out);
    } else {
      fftwf_execute_dft_c2r(plan_, in, out);
    }
  }

 private:
  explicit BasicFftwPlan(Plan plan) : plan_(plan) {
    if (plan_ == nullptr) {
      throw std::runtime_error("FFTW could not plan a transform");
    }
  }
  void destroy() noexcept {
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
  Plan plan_ = nullptr;
};

using FftwPlan = BasicFftwPlan<fftw_plan>;
using FftwfPlan = BasicFftwPlan<fftwf_plan>;

}  // namespace ostrel
