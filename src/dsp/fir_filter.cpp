#include "dsp/fir_filter.h"

#include "dsp/fftw_plan.h"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

namespace ostrel {
namespace {

// FFT lengths that FFTW transforms quickly: 2^a and 3 * 2^a.
std::size_t good_fft_length(std::size_t minimum) {
  std::size_t power = 1;
  while (power < minimum) {
    if (power * 3 / 2 >= minimum && power >= 4) {
      return power * 3 / 2;
    }
    power *= 2;
  }
  return power;
}

// Rough cost of one block on the FFT path, in arbitrary units, for choosing the
// partition length: transforms, spectrum products and the adding up. Checked
// against BM_FirPartition in ostrel-bench: at 1001, 10001, 100001 and 1048577
// taps it picks the fastest partition or one within a few percent of it.
double fft_path_cost(std::size_t taps, std::size_t max_block, std::size_t partition,
                     std::size_t fft_length) {
  const auto f = static_cast<double>(fft_length);
  const double transform = f * std::log2(f);
  const auto pieces = static_cast<double>((taps + partition - 1) / partition);
  const double multiply = (f / 2.0 + 1.0) * 4.0;
  const double accumulate = static_cast<double>(max_block + partition);
  return transform * (1.0 + pieces) + pieces * (multiply + accumulate);
}

std::size_t choose_partition(std::size_t taps, std::size_t max_block) {
  std::size_t best = taps;
  double best_cost = fft_path_cost(taps, max_block, taps, good_fft_length(max_block + taps - 1));
  for (std::size_t p = 64; p < taps; p *= 2) {
    const double cost = fft_path_cost(taps, max_block, p, good_fft_length(max_block + p - 1));
    if (cost < best_cost) {
      best_cost = cost;
      best = p;
    }
  }
  return best;
}

// FFTW_ESTIMATE plans at once and always picks the same algorithm, so a filter
// gives the same bits on every run. FFTW_MEASURE's plans run up to a third faster
// at these lengths, but timing them takes one to two seconds per length and
// process: a stall at the first connect and at every start of the file renderer.
constexpr unsigned planner_flags = FFTW_ESTIMATE;

}  // namespace

void direct_form_process(std::span<const double> coeffs, const float* in, std::size_t in_stride,
                         float* out, std::size_t out_stride, std::size_t frames,
                         std::span<double> state) noexcept {
  const std::size_t n = coeffs.size();
  if (n == 0) {
    return;
  }
  assert(state.size() == n - 1);
  const double b0 = coeffs[0];
  if (n == 1) {
    for (std::size_t t = 0; t < frames; ++t) {
      out[t * out_stride] = static_cast<float>(b0 * static_cast<double>(in[t * in_stride]));
    }
    return;
  }
  const double* b = coeffs.data();
  double* s = state.data();
  const std::size_t last = n - 2;
  for (std::size_t t = 0; t < frames; ++t) {
    const auto x = static_cast<double>(in[t * in_stride]);
    const double y = b0 * x + s[0];
    for (std::size_t i = 0; i < last; ++i) {
      s[i] = s[i + 1] + b[i + 1] * x;
    }
    s[last] = b[last + 1] * x;
    out[t * out_stride] = static_cast<float>(y);
  }
}

struct FirFilter::Impl {
  std::vector<double> coeffs;
  std::size_t max_block = 0;
  FirMethod method = FirMethod::automatic;

  // FFT path. The coefficients are cut into `pieces` partitions of `partition`
  // values (the last may be shorter); each partition's spectrum, scaled by 1/F, is
  // kept. One block: one forward transform of the zero-padded input, then per
  // partition a product and an inverse transform, added into `acc` at the
  // partition's offset. acc then holds the block's full linear convolution, whose
  // first values plus the state give the output and whose rest, plus the state's
  // unused tail, is the new state.
  std::size_t partition = 0;
  std::size_t pieces = 0;
  std::size_t fft_length = 0;
  std::size_t bins = 0;
  FftwRealBuffer time;  // fft_length: the input block in, a partition's convolution out
  FftwComplexBuffer spectrum;       // bins: the block's transform
  FftwComplexBuffer product;        // bins: spectrum times one partition's transform
  FftwComplexBuffer coeff_spectra;  // pieces * bins
  std::vector<double> acc;          // max_block + N - 1
  FftwPlan forward;
  FftwPlan inverse;

  void prepare_fft(std::size_t requested_partition);
  void process_fft_block(const float* in, std::size_t in_stride, float* out,
                         std::size_t out_stride, std::size_t frames, double* state) noexcept;
};

void FirFilter::Impl::prepare_fft(std::size_t requested_partition) {
  const std::size_t n = coeffs.size();
  partition = requested_partition == 0 ? choose_partition(n, max_block)
                                       : std::min(requested_partition, n);
  pieces = (n + partition - 1) / partition;
  fft_length = good_fft_length(max_block + partition - 1);
  bins = fft_length / 2 + 1;
  time = fftw_real_buffer(fft_length);
  spectrum = fftw_complex_buffer(bins);
  product = fftw_complex_buffer(bins);
  coeff_spectra = fftw_complex_buffer(pieces * bins);
  acc.assign(max_block + n - 1, 0.0);

  const int length = static_cast<int>(fft_length);
  forward = FftwPlan::create([&] {
    return fftw_plan_dft_r2c_1d(length, time.get(), spectrum.get(), planner_flags);
  });
  inverse = FftwPlan::create([&] {
    return fftw_plan_dft_c2r_1d(length, product.get(), time.get(),
                                planner_flags | FFTW_DESTROY_INPUT);
  });

  const double scale = 1.0 / static_cast<double>(fft_length);
  for (std::size_t p = 0; p < pieces; ++p) {
    const std::size_t begin = p * partition;
    const std::size_t count = std::min(partition, n - begin);
    std::fill(time.get(), time.get() + fft_length, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
      time[i] = coeffs[begin + i] * scale;
    }
    forward.execute();
    std::memcpy(coeff_spectra.get() + p * bins, spectrum.get(), bins * sizeof(fftw_complex));
  }
}

void FirFilter::Impl::process_fft_block(const float* in, std::size_t in_stride, float* out,
                                        std::size_t out_stride, std::size_t frames,
                                        double* state) noexcept {
  const std::size_t n = coeffs.size();
  double* t = time.get();
  for (std::size_t i = 0; i < frames; ++i) {
    t[i] = static_cast<double>(in[i * in_stride]);
  }
  std::fill(t + frames, t + fft_length, 0.0);
  forward.execute();

  const std::size_t conv_length = frames + n - 1;
  std::fill(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(conv_length), 0.0);
  const fftw_complex* x = spectrum.get();
  fftw_complex* y = product.get();
  for (std::size_t p = 0; p < pieces; ++p) {
    const fftw_complex* h = coeff_spectra.get() + p * bins;
    for (std::size_t k = 0; k < bins; ++k) {
      const double re = x[k][0] * h[k][0] - x[k][1] * h[k][1];
      const double im = x[k][0] * h[k][1] + x[k][1] * h[k][0];
      y[k][0] = re;
      y[k][1] = im;
    }
    inverse.execute();
    const std::size_t begin = p * partition;
    const std::size_t count = std::min(partition, n - begin);
    double* a = acc.data() + begin;
    const std::size_t valid = frames + count - 1;
    for (std::size_t i = 0; i < valid; ++i) {
      a[i] += t[i];
    }
  }

  const std::size_t state_length = n - 1;
  const std::size_t with_state = std::min(frames, state_length);
  for (std::size_t i = 0; i < with_state; ++i) {
    out[i * out_stride] = static_cast<float>(acc[i] + state[i]);
  }
  for (std::size_t i = with_state; i < frames; ++i) {
    out[i * out_stride] = static_cast<float>(acc[i]);
  }
  // state[i] reads state[frames + i], further along, so the update runs in place.
  const std::size_t carried = state_length > frames ? state_length - frames : 0;
  for (std::size_t i = 0; i < carried; ++i) {
    state[i] = acc[frames + i] + state[frames + i];
  }
  for (std::size_t i = carried; i < state_length; ++i) {
    state[i] = acc[frames + i];
  }
}

FirFilter::FirFilter() : impl_(std::make_unique<Impl>()) {}
FirFilter::~FirFilter() = default;
FirFilter::FirFilter(FirFilter&&) noexcept = default;
FirFilter& FirFilter::operator=(FirFilter&&) noexcept = default;

void FirFilter::prepare(std::span<const double> coeffs, std::size_t max_block,
                        FirOptions options) {
  auto impl = std::make_unique<Impl>();
  if (!coeffs.empty()) {
    impl->coeffs.assign(coeffs.begin(), coeffs.end());
    impl->max_block = std::max<std::size_t>(max_block, 1);
    const bool use_fft = options.method == FirMethod::fft ||
                         (options.method == FirMethod::automatic &&
                          coeffs.size() > direct_form_max_taps);
    if (use_fft) {
      impl->method = FirMethod::fft;
      impl->prepare_fft(options.partition_length);
    } else {
      impl->method = FirMethod::direct;
    }
  }
  impl_ = std::move(impl);
}

bool FirFilter::prepared() const noexcept {
  return impl_ && !impl_->coeffs.empty();
}

std::size_t FirFilter::num_taps() const noexcept {
  return impl_ ? impl_->coeffs.size() : 0;
}

FirMethod FirFilter::method() const noexcept {
  return impl_ ? impl_->method : FirMethod::automatic;
}

std::size_t FirFilter::partition_length() const noexcept {
  return impl_ ? impl_->partition : 0;
}

std::size_t FirFilter::fft_length() const noexcept {
  return impl_ ? impl_->fft_length : 0;
}

void FirFilter::process(const float* in, std::size_t in_stride, float* out,
                        std::size_t out_stride, std::size_t frames,
                        std::span<double> state) noexcept {
  if (!prepared()) {
    return;
  }
  Impl& impl = *impl_;
  assert(state.size() == impl.coeffs.size() - 1);
  if (impl.method == FirMethod::direct || impl.coeffs.size() == 1) {
    direct_form_process(impl.coeffs, in, in_stride, out, out_stride, frames, state);
    return;
  }
  for (std::size_t done = 0; done < frames; done += impl.max_block) {
    const std::size_t count = std::min(impl.max_block, frames - done);
    impl.process_fft_block(in + done * in_stride, in_stride, out + done * out_stride,
                           out_stride, count, state.data());
  }
}

}  // namespace ostrel
