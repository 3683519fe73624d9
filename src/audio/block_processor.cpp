#include "audio/block_processor.h"

#include <portaudio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string_view>

namespace ostrel {
namespace {

constexpr std::size_t channels = 2;

struct FlagName {
  unsigned long flag;
  std::string_view name;
};

constexpr std::array<FlagName, 5> flag_names{{
    {paInputUnderflow, "paInputUnderflow"},
    {paInputOverflow, "paInputOverflow"},
    {paOutputUnderflow, "paOutputUnderflow"},
    {paOutputOverflow, "paOutputOverflow"},
    {paPrimingOutput, "paPrimingOutput"},
}};

constexpr std::string_view status_prefix = "Stream callback status:";

// Room for the prefix and every flag name; format_status_line cuts a longer line.
constexpr std::size_t status_buffer_size = 160;

}  // namespace

std::size_t format_status_line(unsigned long flags, std::span<char> buffer) noexcept {
  bool any = false;
  for (const FlagName& f : flag_names) {
    any = any || (flags & f.flag) != 0;
  }
  if (!any || buffer.empty()) {
    return 0;
  }
  // The text goes into buffer[0 .. size-2]; the last place is kept for the newline.
  const std::size_t room = buffer.size() - 1;
  std::size_t used = 0;
  const auto put = [&](std::string_view text) {
    const std::size_t n = std::min(text.size(), room - used);
    std::memcpy(buffer.data() + used, text.data(), n);
    used += n;
  };
  put(status_prefix);
  for (const FlagName& f : flag_names) {
    if ((flags & f.flag) != 0) {
      put(" ");
      put(f.name);
    }
  }
  buffer[used] = '\n';
  return used + 1;
}

struct BlockProcessor::Impl {
  std::size_t frames = 0;
  FirFilter filter;
  std::unique_ptr<DbSpectrum> spectrum;
  std::vector<double> input_spectrum;
  std::vector<double> output_spectrum;
  // The left channel of a block shorter than the prepared length, zero-padded, and
  // silence standing in for a missing input buffer.
  std::vector<float> padded;
  std::vector<float> silence;
  std::atomic<int> status_fd{STDERR_FILENO};

  void capture(const float* interleaved, std::size_t block_length, double lo, double hi,
               std::vector<double>& out) noexcept;
};

void BlockProcessor::Impl::capture(const float* interleaved, std::size_t block_length,
                                   double lo, double hi, std::vector<double>& out) noexcept {
  if (!spectrum || frames == 0) {
    return;
  }
  if (block_length >= frames) {
    spectrum->compute(interleaved, channels, lo, hi, out);
    return;
  }
  std::fill(padded.begin(), padded.end(), 0.0F);
  for (std::size_t t = 0; t < block_length; ++t) {
    padded[t] = interleaved[t * channels];
  }
  spectrum->compute(padded.data(), 1, lo, hi, out);
}

// Ready for blocks of the stream's length from the start, copying until prepare()
// brings coefficients.
BlockProcessor::BlockProcessor() : impl_(std::make_unique<Impl>()) {
  prepare({}, block_frames);
}
BlockProcessor::~BlockProcessor() = default;

void BlockProcessor::prepare(std::span<const double> coeffs, std::size_t frames) {
  auto impl = std::make_unique<Impl>();
  impl->frames = frames;
  impl->filter.prepare(coeffs, std::max<std::size_t>(frames, 1));
  if (frames > 0) {
    impl->spectrum = std::make_unique<DbSpectrum>(frames);
  }
  impl->input_spectrum.assign(frames, 0.0);
  impl->output_spectrum.assign(frames, 0.0);
  impl->padded.assign(frames, 0.0F);
  impl->silence.assign(frames * channels, 0.0F);
  impl->status_fd.store(impl_->status_fd.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
  impl_ = std::move(impl);
}

void BlockProcessor::set_status_fd(int fd) noexcept {
  impl_->status_fd.store(fd, std::memory_order_relaxed);
}

void BlockProcessor::process(const float* indata, float* outdata, std::size_t frames,
                             unsigned long status_flags, bool filter_active,
                             std::span<double> state_left, std::span<double> state_right,
                             SpectrumRing& spectrum_input, SpectrumRing& spectrum_output,
                             std::mutex& spectrum_lock) noexcept {
  Impl& impl = *impl_;

  if (status_flags != 0) {
    std::array<char, status_buffer_size> line{};
    const std::size_t length = format_status_line(status_flags, line);
    if (length > 0) {
      // One write, so that the line is not interleaved with other output. A
      // failed or short write is not retried: the audio thread does not wait.
      [[maybe_unused]] const ssize_t written =
          ::write(impl.status_fd.load(std::memory_order_relaxed), line.data(), length);
    }
  }

  // PortAudio hands a full-duplex callback both buffers; should the input ever be
  // missing, the block is processed as silence of the prepared length.
  if (indata == nullptr) {
    frames = std::min(frames, impl.frames);
    indata = impl.silence.data();
  }

  impl.capture(indata, frames, input_floor_db, input_ceiling_db, impl.input_spectrum);
  {
    const std::lock_guard lock(spectrum_lock);
    spectrum_input.append(impl.input_spectrum);
  }

  const std::size_t state_length = impl.filter.num_taps() - (impl.filter.prepared() ? 1 : 0);
  const bool filter_ready = impl.filter.prepared() && state_left.size() == state_length &&
                            state_right.size() == state_length;
  if (filter_active && filter_ready) {
    impl.filter.process(indata, channels, outdata, channels, frames, state_left);
    impl.filter.process(indata + 1, channels, outdata + 1, channels, frames, state_right);
  } else if (outdata != indata) {
    std::memmove(outdata, indata, frames * channels * sizeof(float));
  }

  impl.capture(outdata, frames, output_floor_db, output_ceiling_db, impl.output_spectrum);
  {
    const std::lock_guard lock(spectrum_lock);
    spectrum_output.append(impl.output_spectrum);
  }
}

}  // namespace ostrel
