#pragma once

#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <mutex>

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

// Throw std::bad_alloc when FFTW cannot allocate.
FftwRealBuffer fftw_real_buffer(std::size_t n);
FftwComplexBuffer fftw_complex_buffer(std::size_t n);

class FftwPlan {
 public:
  FftwPlan() = default;
  // Calls make_plan() (one of FFTW's planner functions) under the planner mutex;
  // throws std::runtime_error when FFTW gives no plan.
  template <class MakePlan>
  static FftwPlan create(MakePlan make_plan) {
    fftw_plan plan = nullptr;
    {
      const std::lock_guard lock(fftw_planner_mutex());
      plan = make_plan();
    }
    return FftwPlan(plan);
  }
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;
  FftwPlan(FftwPlan&& other) noexcept;
  FftwPlan& operator=(FftwPlan&& other) noexcept;
  ~FftwPlan();

  void execute() const noexcept { fftw_execute(plan_); }

 private:
  explicit FftwPlan(fftw_plan plan);
  void destroy() noexcept;
  fftw_plan plan_ = nullptr;
};

}  // namespace ostrel
