// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/fir_filter.h"

#include "dsp/fftw_plan.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <vector>

namespace ostrel {
namespace {

// Split spectra are padded to a whole number of this many values, so that the
// products run in whole vectors and every partition's spectrum starts aligned.
constexpr std::size_t spectrum_padding = 8;

std::size_t padded(std::size_t bins) {
  return (bins + spectrum_padding - 1) / spectrum_padding * spectrum_padding;
}

// How the FFT path cuts the coefficients: `pieces` partitions of `partition`
// values (the last may be shorter), each `spacing` blocks later than the one
// before, in transforms of `fft_length`.
struct Layout {
  std::size_t partition = 0;
  std::size_t pieces = 0;
  std::size_t spacing = 1;
  std::size_t fft_length = 0;
};

Layout layout_for(std::size_t taps, std::size_t hop, std::size_t partition) {
  Layout layout;
  if (partition >= taps) {
    layout.partition = taps;
    layout.pieces = 1;
  } else {
    layout.spacing = std::max<std::size_t>(1, (partition + hop - 1) / hop);
    layout.partition = layout.spacing * hop;
    if (layout.partition >= taps) {
      return layout_for(taps, hop, taps);
    }
    layout.pieces = (taps + layout.partition - 1) / layout.partition;
  }
  layout.fft_length = fast_fft_length(hop + layout.partition - 1);
  return layout;
}

// Rough cost of one block of `hop` frames, in nanoseconds on the machine the
// weights were fitted on: the two transforms, the products over the partitions,
// and the passes over the block and the overlap. Checked against BM_FirPartition
// in ostrel-bench: at 1001, 3001, 10001 and 100001 taps choose_layout() picks
// the fastest layout; at 1048577, where the spectra come from memory rather than
// the caches and the layouts of 2 to 11 blocks cost within a fifth of each other,
// one about 15% slower than the fastest, for a delay line of half the size.
double block_cost(const Layout& layout, std::size_t hop) {
  const auto f = static_cast<double>(layout.fft_length);
  const double transforms = 2.0 * 0.11 * f * std::log2(f);
  const auto bins = static_cast<double>(padded(layout.fft_length / 2 + 1));
  const double products = 0.45 * static_cast<double>(layout.pieces) * bins;
  const double passes = 0.5 * static_cast<double>(hop + layout.partition) + 0.5 * bins;
  return transforms + products + passes;
}

// The spectra a layout keeps, in values: the partitions' and the delay line's.
std::size_t footprint(const Layout& layout) {
  const std::size_t slots = (layout.pieces - 1) * layout.spacing + 1;
  return (layout.pieces + slots) * padded(layout.fft_length / 2 + 1);
}

// The partition lengths worth trying besides the whole filter, in blocks: their
// transforms (hop + partition - 1 rounded up) are 2^a or 3 * 2^a long when the
// block is a power of two.
constexpr std::array<std::size_t, 9> partition_blocks{1, 2, 3, 5, 7, 11, 15, 23, 31};

// The cheapest layout by block_cost(), or one within 5% of it that keeps fewer
// spectra: for the longest filters the cheapest partitions of many blocks cost
// little less than those of a few, but their delay line is half as large again.
Layout choose_layout(std::size_t taps, std::size_t hop) {
  std::array<Layout, partition_blocks.size() + 1> layouts;
  layouts[0] = layout_for(taps, hop, taps);
  for (std::size_t i = 0; i < partition_blocks.size(); ++i) {
    layouts[i + 1] = layout_for(taps, hop, partition_blocks[i] * hop);
  }
  double cheapest = block_cost(layouts[0], hop);
  for (const Layout& layout : layouts) {
    cheapest = std::min(cheapest, block_cost(layout, hop));
  }
  const Layout* best = nullptr;
  for (const Layout& layout : layouts) {
    if (block_cost(layout, hop) <= 1.05 * cheapest &&
        (best == nullptr || footprint(layout) < footprint(*best))) {
      best = &layout;
    }
  }
  return *best;
}

// One product of the FFT path: a block's spectrum times a partition's, both
// split into real and imaginary arrays.
struct Product {
  const double* block_re;
  const double* block_im;
  const double* kernel_re;
  const double* kernel_im;
};

// Bins summed at a time: the running sum stays in the first-level cache while the
// products stream past.
constexpr std::size_t sum_chunk = 256;

// sum = (or +=) the product p, and q too when `pair`, over n bins from `begin`.
// Two products a pass halve the trips of the sum through the cache.
template <bool accumulate, bool pair>
[[gnu::always_inline]] inline void add_products(double* __restrict sum_re,
                                                double* __restrict sum_im, const Product& p,
                                                const Product& q, std::size_t begin,
                                                std::size_t n) noexcept {
  const double* __restrict xr = p.block_re + begin;
  const double* __restrict xi = p.block_im + begin;
  const double* __restrict hr = p.kernel_re + begin;
  const double* __restrict hi = p.kernel_im + begin;
  const double* __restrict ar = q.block_re + begin;
  const double* __restrict ai = q.block_im + begin;
  const double* __restrict gr = q.kernel_re + begin;
  const double* __restrict gi = q.kernel_im + begin;
  for (std::size_t k = 0; k < n; ++k) {
    double re = xr[k] * hr[k] - xi[k] * hi[k];
    double im = xr[k] * hi[k] + xi[k] * hr[k];
    if constexpr (pair) {
      re += ar[k] * gr[k] - ai[k] * gi[k];
      im += ar[k] * gi[k] + ai[k] * gr[k];
    }
    if constexpr (accumulate) {
      sum_re[k] += re;
      sum_im[k] += im;
    } else {
      sum_re[k] = re;
      sum_im[k] = im;
    }
  }
}

// The products are memory-bound streams of split doubles, which the compiler
// vectorises; with 256- or 512-bit vectors and fused multiply-adds the sum of the
// five products of a 10001-tap filter takes about two thirds of the time that
// x86-64's baseline SSE2 takes. So on GCC for x86-64 this one function is compiled
// for those levels too and picked at load time; the rest of the program stays at
// the baseline. Not under ThreadSanitizer, whose instrumentation of the picking
// function crashes the program before its runtime has started.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    !defined(__SANITIZE_THREAD__)
#define OSTREL_VECTOR_LEVELS \
  __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define OSTREL_VECTOR_LEVELS
#endif

// out = the sum of the products, written as FFTW's interleaved complex values:
// the hot loop of the FFT path. `padded_bins` (a multiple of spectrum_padding) are
// summed, the first `bins` written. count >= 1.
OSTREL_VECTOR_LEVELS
void sum_products(const Product* products, std::size_t count, fftw_complex* out,
                  std::size_t bins, std::size_t padded_bins) noexcept {
  alignas(64) double sum_re[sum_chunk];
  alignas(64) double sum_im[sum_chunk];
  for (std::size_t begin = 0; begin < padded_bins; begin += sum_chunk) {
    const std::size_t n = std::min(sum_chunk, padded_bins - begin);
    std::size_t j = 0;
    if (count >= 2) {
      add_products<false, true>(sum_re, sum_im, products[0], products[1], begin, n);
      j = 2;
    } else {
      add_products<false, false>(sum_re, sum_im, products[0], products[0], begin, n);
      j = 1;
    }
    for (; j + 1 < count; j += 2) {
      add_products<true, true>(sum_re, sum_im, products[j], products[j + 1], begin, n);
    }
    if (j < count) {
      add_products<true, false>(sum_re, sum_im, products[j], products[j], begin, n);
    }
    const std::size_t written = begin < bins ? std::min(n, bins - begin) : 0;
    for (std::size_t k = 0; k < written; ++k) {
      out[begin + k][0] = sum_re[k];
      out[begin + k][1] = sum_im[k];
    }
  }
}

#undef OSTREL_VECTOR_LEVELS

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
  FirMethod method = FirMethod::automatic;

  // Direct path: the direct-form state itself.
  std::vector<double> direct_state;

  // FFT path: overlap-add on a grid of blocks of `hop` frames, counted from the
  // last hand-in. Block k's transform, times partition p's, lands p·spacing blocks
  // later; the sum of everything landing at one block, inverse-transformed, gives
  // that block's output from its start on, and spills over into the next
  // partition - 1 samples.
  std::size_t hop = 0;
  Layout layout;
  std::size_t bins = 0;    // fft_length / 2 + 1
  std::size_t stride = 0;  // bins padded: the distance between split spectra
  std::size_t slots = 0;   // spectra kept: (pieces - 1) * spacing + 1

  FftwRealBuffer kernel_re;   // pieces * stride: the partitions' spectra, scaled by 1/F
  FftwRealBuffer kernel_im;
  FftwRealBuffer history_re;  // slots * stride: the spectra of the latest blocks
  FftwRealBuffer history_im;
  FftwRealBuffer block;       // fft_length: the current block, zero-padded
  FftwRealBuffer landed;      // fft_length: the inverse transform of the sum
  FftwComplexBuffer spectrum; // bins: FFTW's interleaved side of both transforms
  FftwPlan forward;           // block -> spectrum
  FftwPlan inverse;           // spectrum -> landed
  std::vector<Product> products;  // pieces: room for the products landing at one block

  // Where the grid stands: the slot of the current block, how many frames of it
  // have come (a block may arrive in pieces), and how many whole blocks before it
  // are in the slots (at most slots - 1).
  std::size_t current = 0;
  std::size_t filled = 0;
  std::size_t written = 0;
  // What earlier blocks' inverse transforms spilled past the current block's
  // start: partition - 1 values, from that start on.
  std::vector<double> overlap;
  // The state handed in at the last hand-in, and how much of it has been added to
  // the output since.
  std::vector<double> handed_in;
  std::size_t handed_in_used = 0;

  void prepare_fft(std::size_t requested_partition);
  void hand_in(std::span<const double> state) noexcept;
  // The hand-out: begin_hand_out() puts in what needs no transform; then the
  // landing blocks follow, as many a step as `most_products` allows (at least one).
  // hand_out_next is the next landing block, or past the last one when nothing is
  // pending.
  void begin_hand_out(std::span<double> state) noexcept;
  bool continue_hand_out(std::span<double> state, std::size_t most_products) noexcept;
  std::size_t hand_out_next = 0;
  std::size_t reach() const noexcept { return (layout.pieces - 1) * layout.spacing; }
  void process_piece(const float* in, std::size_t in_stride, float* out, std::size_t out_stride,
                     std::size_t count) noexcept;
  // landed = the inverse transform of the products of the spectra in the slots
  // with the partitions that carry them to the block `ahead` blocks after the
  // current one; only blocks up to `newest` blocks before the current count (0:
  // the current block too). Returns how many products there were; with none,
  // landed is left as it was.
  std::size_t land(std::size_t ahead, std::size_t newest) noexcept;
};

void FirFilter::Impl::prepare_fft(std::size_t requested_partition) {
  const std::size_t n = coeffs.size();
  layout = requested_partition == 0 ? choose_layout(n, hop)
                                    : layout_for(n, hop, requested_partition);
  bins = layout.fft_length / 2 + 1;
  stride = padded(bins);
  slots = (layout.pieces - 1) * layout.spacing + 1;

  const auto zeroed = [](std::size_t count) {
    FftwRealBuffer buffer = fftw_real_buffer(count);
    std::fill(buffer.get(), buffer.get() + count, 0.0);
    return buffer;
  };
  kernel_re = zeroed(layout.pieces * stride);
  kernel_im = zeroed(layout.pieces * stride);
  history_re = zeroed(slots * stride);
  history_im = zeroed(slots * stride);
  block = zeroed(layout.fft_length);
  landed = zeroed(layout.fft_length);
  spectrum = fftw_complex_buffer(bins);
  overlap.assign(layout.partition - 1, 0.0);
  handed_in.assign(n - 1, 0.0);
  handed_in_used = n - 1;
  products.resize(layout.pieces);
  hand_out_next = reach() + 1;

  const int length = static_cast<int>(layout.fft_length);
  forward = FftwPlan::create([&] {
    return fftw_plan_dft_r2c_1d(length, block.get(), spectrum.get(), planner_flags);
  });
  inverse = FftwPlan::create([&] {
    return fftw_plan_dft_c2r_1d(length, spectrum.get(), landed.get(),
                                planner_flags | FFTW_DESTROY_INPUT);
  });

  const double scale = 1.0 / static_cast<double>(layout.fft_length);
  for (std::size_t p = 0; p < layout.pieces; ++p) {
    const std::size_t begin = p * layout.partition;
    const std::size_t count = std::min(layout.partition, n - begin);
    std::fill(block.get(), block.get() + layout.fft_length, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
      block[i] = coeffs[begin + i] * scale;
    }
    forward.execute();
    for (std::size_t k = 0; k < bins; ++k) {
      kernel_re[p * stride + k] = spectrum[k][0];
      kernel_im[p * stride + k] = spectrum[k][1];
    }
  }
  std::fill(block.get(), block.get() + layout.fft_length, 0.0);
}

void FirFilter::Impl::hand_in(std::span<const double> state) noexcept {
  std::copy(state.begin(), state.end(), handed_in.begin());
  handed_in_used = 0;
  std::fill(overlap.begin(), overlap.end(), 0.0);
  filled = 0;
  written = 0;
  hand_out_next = reach() + 1;
}

std::size_t FirFilter::Impl::land(std::size_t ahead, std::size_t newest) noexcept {
  std::size_t count = 0;
  for (std::size_t p = 0; p < layout.pieces; ++p) {
    const std::size_t delay = p * layout.spacing;
    if (delay < ahead) {
      continue;
    }
    const std::size_t back = delay - ahead;  // blocks before the current one
    if (back < newest || back > written) {
      continue;
    }
    const std::size_t slot = (current + slots - back) % slots;
    products[count++] = Product{history_re.get() + slot * stride,
                                history_im.get() + slot * stride, kernel_re.get() + p * stride,
                                kernel_im.get() + p * stride};
  }
  if (count > 0) {
    sum_products(products.data(), count, spectrum.get(), bins, stride);
    inverse.execute();
  }
  return count;
}

void FirFilter::Impl::process_piece(const float* in, std::size_t in_stride, float* out,
                                    std::size_t out_stride, std::size_t count) noexcept {
  hand_out_next = reach() + 1;
  double* x = block.get();
  if (filled == 0 && count < hop) {
    std::fill(x + count, x + hop, 0.0);
  }
  for (std::size_t i = 0; i < count; ++i) {
    x[filled + i] = static_cast<double>(in[i * in_stride]);
  }
  forward.execute();
  double* xr = history_re.get() + current * stride;
  double* xi = history_im.get() + current * stride;
  for (std::size_t k = 0; k < bins; ++k) {
    xr[k] = spectrum[k][0];
    xi[k] = spectrum[k][1];
  }
  land(0, 0);

  const double* y = landed.get() + filled;
  const std::size_t overlap_from = std::min(filled, overlap.size());
  const std::size_t with_overlap = std::min(count, overlap.size() - overlap_from);
  const double* o = overlap.data() + overlap_from;
  const std::size_t tail_length = handed_in.size();
  if (handed_in_used < tail_length) {
    const std::size_t with_tail = std::min(count, tail_length - handed_in_used);
    const double* d = handed_in.data() + handed_in_used;
    for (std::size_t i = 0; i < count; ++i) {
      const double v = y[i] + (i < with_overlap ? o[i] : 0.0) + (i < with_tail ? d[i] : 0.0);
      out[i * out_stride] = static_cast<float>(v);
    }
    handed_in_used += with_tail;
  } else {
    for (std::size_t i = 0; i < with_overlap; ++i) {
      out[i * out_stride] = static_cast<float>(y[i] + o[i]);
    }
    for (std::size_t i = with_overlap; i < count; ++i) {
      out[i * out_stride] = static_cast<float>(y[i]);
    }
  }

  filled += count;
  if (filled == hop) {
    // The block is whole: what its sum spills past its end joins the overlap,
    // which moves on by one block.
    const std::size_t length = overlap.size();
    const std::size_t carried = length > hop ? length - hop : 0;
    for (std::size_t i = 0; i < carried; ++i) {
      overlap[i] = overlap[hop + i] + landed[hop + i];
    }
    for (std::size_t i = carried; i < length; ++i) {
      overlap[i] = landed[hop + i];
    }
    current = (current + 1) % slots;
    written = std::min(written + 1, slots - 1);
    filled = 0;
  }
}

void FirFilter::Impl::begin_hand_out(std::span<double> state) noexcept {
  std::fill(state.begin(), state.end(), 0.0);
  for (std::size_t i = handed_in_used; i < handed_in.size(); ++i) {
    state[i - handed_in_used] += handed_in[i];
  }
  for (std::size_t i = filled; i < overlap.size(); ++i) {
    state[i - filled] += overlap[i];
  }
  hand_out_next = 0;
}

bool FirFilter::Impl::continue_hand_out(std::span<double> state,
                                        std::size_t most_products) noexcept {
  // Block `ahead` of the current one receives the products of the blocks already
  // in the slots (the current one only if some of it has come) with the
  // partitions that reach it; its frames from the present on are the state.
  const std::size_t length = state.size();
  const std::size_t newest = filled > 0 ? 0 : 1;
  const std::size_t spill = hop + layout.partition - 1;
  for (std::size_t done = 0; hand_out_next <= reach() && (done == 0 || done < most_products);
       ++hand_out_next) {
    const std::size_t start = hand_out_next * hop;  // from the current block's start
    if (start >= filled + length) {
      hand_out_next = reach() + 1;
      break;
    }
    const std::size_t landed_products = land(hand_out_next, newest);
    if (landed_products == 0) {
      continue;
    }
    done += landed_products;
    // landed[i] falls on state[start + i - filled], where that lies in the state.
    const std::size_t from = filled > start ? filled - start : 0;
    const std::size_t to = std::min(spill, filled + length - start);
    for (std::size_t i = from; i < to; ++i) {
      state[start + i - filled] += landed[i];
    }
  }
  return hand_out_next > reach();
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
    impl->hop = std::max<std::size_t>(max_block, 1);
    const bool use_fft = coeffs.size() > 1 &&
                         (options.method == FirMethod::fft ||
                          (options.method == FirMethod::automatic &&
                           coeffs.size() > direct_form_max_taps));
    if (use_fft) {
      impl->method = FirMethod::fft;
      impl->prepare_fft(options.partition_length);
    } else {
      impl->method = FirMethod::direct;
      impl->direct_state.assign(coeffs.size() - 1, 0.0);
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
  return impl_ ? impl_->layout.partition : 0;
}

std::size_t FirFilter::fft_length() const noexcept {
  return impl_ ? impl_->layout.fft_length : 0;
}

void FirFilter::set_state(std::span<const double> state) noexcept {
  if (!prepared() || state.size() != impl_->coeffs.size() - 1) {
    return;
  }
  if (impl_->method == FirMethod::direct) {
    std::copy(state.begin(), state.end(), impl_->direct_state.begin());
  } else {
    impl_->hand_in(state);
  }
}

void FirFilter::get_state(std::span<double> state) noexcept {
  begin_get_state(state);
  continue_get_state(state, static_cast<std::size_t>(-1));
}

void FirFilter::begin_get_state(std::span<double> state) noexcept {
  if (!prepared() || state.size() != impl_->coeffs.size() - 1) {
    return;
  }
  if (impl_->method == FirMethod::direct) {
    std::copy(impl_->direct_state.begin(), impl_->direct_state.end(), state.begin());
  } else {
    impl_->begin_hand_out(state);
  }
}

bool FirFilter::continue_get_state(std::span<double> state, std::size_t blocks) noexcept {
  if (!prepared() || impl_->method == FirMethod::direct ||
      state.size() != impl_->coeffs.size() - 1) {
    return true;
  }
  const std::size_t products = blocks > static_cast<std::size_t>(-1) / impl_->layout.pieces
                                  ? static_cast<std::size_t>(-1)
                                  : blocks * impl_->layout.pieces;
  return impl_->continue_hand_out(state, products);
}

void FirFilter::process(const float* in, std::size_t in_stride, float* out,
                        std::size_t out_stride, std::size_t frames) noexcept {
  if (!prepared()) {
    return;
  }
  Impl& impl = *impl_;
  if (impl.method == FirMethod::direct) {
    direct_form_process(impl.coeffs, in, in_stride, out, out_stride, frames, impl.direct_state);
    return;
  }
  for (std::size_t done = 0; done < frames;) {
    const std::size_t count = std::min(impl.hop - impl.filled, frames - done);
    impl.process_piece(in + done * in_stride, in_stride, out + done * out_stride, out_stride,
                       count);
    done += count;
  }
}

}  // namespace ostrel
