// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/render_pipeline.h"

#include "render/coefficients_file.h"
#include "render/exit_status.h"
#include "render/interleaved_filter.h"
#include "render/number_text.h"
#include "render/output_format.h"
#include "render/progress_bar.h"
#include "render/render_design.h"
#include "render/render_failure.h"
#include "render/render_options.h"
#include "render/render_plot.h"
#include "render/replaced_files.h"
#include "render/same_file_refusal.h"
#include "render/serial_worker.h"
#include "render/sound_file_reader.h"
#include "render/sound_file_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace ostrel::render {
namespace {

bool interrupted(const RenderEnvironment& environment) {
  return environment.stop_signals != nullptr && !environment.stop_signals->pending().empty();
}

int stop_fd(const RenderEnvironment& environment) {
  return environment.stop_signals != nullptr ? environment.stop_signals->fd() : -1;
}

void report_short_input(std::ostream& err, const SoundFileReader& input) {
  const std::int64_t announced = input.announced_frames();
  const std::int64_t read = input.frames_read();
  // Streams of unknown length announce the largest count there is.
  if (read >= announced || announced == SF_COUNT_MAX) {
    return;
  }
  std::string line = "input '" + input.path() + "' ends after " + std::to_string(read) + " of the " +
                     std::to_string(announced) + " frames its header announces";
  if (!input.early_end_reason().empty()) {
    line += " (" + input.early_end_reason() + ")";
  }
  warn(err, line + "; those " + std::to_string(read) + " are rendered");
}

void report_levels(std::ostream& err, const SoundFileWriter& output, const std::string& output_path) {
  if (output.format().kind == SampleKind::integer) {
    if (const std::uint64_t clipped = output.clipped_samples(); clipped > 0) {
      warn(err, std::to_string(clipped) + (clipped == 1 ? " sample" : " samples") + " clipped at full scale in " +
                    std::to_string(output.format().bits) + "-bit output '" + output_path + "'");
    }
    return;
  }
  const double peak = output.peak();
  if (peak > 1.0) {
    warn(err, "output '" + output_path + "' peaks at " + fixed_text(peak, 3) + " (+" +
                  fixed_text(20.0 * std::log10(peak), 2) + " dBFS), above full scale; written as it is");
  }
}

// One render, its parts made in the order that lets each refusal come before
// anything is read or written that it would waste: the names, the temporary
// files, INPUT's header, OUTPUT's format, the design, the plot's buffers.
//
// Threads: everything runs on the calling thread but write() and the count
// and progress after it, which the writer thread runs for each chunk in turn
// (filter_chunks()); the writer's wait_until() hands them back before the
// calling thread touches them again.
class FileRender {
 public:
  FileRender(const RenderOptions& options, std::ostream& err, const RenderEnvironment& environment,
             ReplacedFiles& files);

  // Reads, filters and writes the whole file, then completes the temporary
  // files (the sound's header, the coefficients, the picture).
  void write_all();
  // The warnings that only the end can tell, and the seconds rendered.
  void report() const;
  // For a failure: the progress bar's line ends before the failure's.
  void end_progress_line() { progress_->end_line(); }

 private:
  // A --no-filter copy in the input's own integers or in doubles, so that
  // every sample the output can hold comes out as it went in: through float,
  // 32-bit integers would lose their low bits and 64-bit float its precision.
  // One thread: there is nothing to filter.
  template <typename Sample>
  void copy_samples();
  // Everything else: chunks of floats through the filter (or none, for a
  // --no-filter copy into fewer bits or an encoder).
  void filter_chunks();
  // Reads the next chunk into `chunk`, the filter's tail of silence after
  // INPUT's end; returns its frames, 0 at the end.
  std::size_t fill(std::vector<float>& chunk);
  // Writes a filtered chunk, without the first delay frames of the file.
  void write(const std::vector<float>& chunk, std::size_t frames);
  void stop_if_interrupted() const;

  const RenderOptions& options_;
  std::ostream& err_;
  const RenderEnvironment& environment_;
  ReplacingFile* coeffs_file_ = nullptr;
  std::optional<SoundFileReader> input_;
  int channels_ = 0;
  OutputFormat format_;
  DesignedFilter design_;  // no coefficients for --no-filter
  // The chunks in flight: the filter's threads work on some while this thread
  // reads into the next and the writer writes the one before. Declared before
  // the filter, which waits on its way out for the jobs it is on.
  static constexpr std::size_t chunk_count = 3;
  std::array<std::vector<float>, chunk_count> chunks_;
  std::optional<InterleavedFilter> filter_;
  std::optional<RenderPlot> plot_;
  std::optional<SoundFileWriter> output_;
  std::optional<ProgressBar> progress_;
  std::size_t chunk_frames_ = 32768;
  std::size_t to_drop_ = 0;
  std::size_t silence_left_ = 0;
  bool input_ended_ = false;
  std::int64_t frames_done_ = 0;
};

FileRender::FileRender(const RenderOptions& options, std::ostream& err, const RenderEnvironment& environment,
                       ReplacedFiles& files)
    : options_(options), err_(err), environment_(environment) {
  refuse_same_files(options_);
  // Both temporary files are made before INPUT is read: where either cannot
  // be made, nothing has been done yet.
  if (options_.coeffs_path) {
    coeffs_file_ = &files.open(ReplacedFiles::Role::coefficients, *options_.coeffs_path);
  }
  ReplacingFile* output_file =
      options_.output_path == "-" ? nullptr : &files.open(ReplacedFiles::Role::output, options_.output_path);

  input_.emplace(options_.input_path, stop_fd(environment_));
  channels_ = input_->channels();
  const int sample_rate = input_->sample_rate();
  format_ = output_format_for(options_, input_->format(), channels_, sample_rate);
  if (options_.mode != RenderMode::copy) {
    design_ = designed_filter(options_, sample_rate);
    report_unreachable_band(err_, design_, sample_rate);
    filter_.emplace(design_.played.coeffs, channels_, options_.mode, input_->frames(), design_.played.peak);
    chunk_frames_ = filter_->job_frames();
  }
  if (options_.plot_path) {
    plot_.emplace(*options_.plot_path, channels_, sample_rate);
    files.add(ReplacedFiles::Role::plot, *options_.plot_path, plot_->file());
  }
  // Offline, the filtered sound lags the input by the filter's delay: the
  // first `delay` frames that come out are dropped, and as many frames of
  // silence go in after the input, so that the filter's tail comes out and
  // the output is as long as the input.
  const std::size_t delay = filter_ ? filter_->delay() : 0;
  to_drop_ = delay;
  silence_left_ = delay;
  output_.emplace(options_.output_path, output_file, format_, channels_, sample_rate, input_->frames(),
                  options_.dither, options_.compression, stop_fd(environment_));
  progress_.emplace(err_, input_->frames(),
                    ProgressBar::wanted(environment_.error_stream_is_terminal, input_->frames(), sample_rate),
                    sample_rate);
}

void FileRender::stop_if_interrupted() const {
  if (interrupted(environment_)) {
    // The message is the caller's, which sees the signal too.
    throw RenderFailure("interrupted", exit_interrupted);
  }
}

void FileRender::write_all() {
  if (coeffs_file_ != nullptr) {
    write_coefficients(*coeffs_file_, *options_.coeffs_path, design_.played.coeffs, input_->sample_rate());
  }
  progress_->update(0);
  const CopySamples copied_as =
      options_.mode == RenderMode::copy ? copy_samples_for(input_->format(), format_) : CopySamples::floats;
  if (copied_as == CopySamples::integers) {
    copy_samples<std::int32_t>();
  } else if (copied_as == CopySamples::doubles) {
    copy_samples<double>();
  } else {
    filter_chunks();
  }
  // A signal ends the pipes' relays, which libsndfile takes for the end of
  // INPUT: what was read is not the whole of it.
  stop_if_interrupted();
  if (plot_) {
    plot_->draw(options_.input_path, design_.coeffs, design_.low, design_.high, design_.played.coeffs,
                options_.phase);
  }
  output_->finish();
  progress_->end_line();
}

template <typename Sample>
void FileRender::copy_samples() {
  const auto channels = static_cast<std::size_t>(channels_);
  std::vector<Sample> chunk(chunk_frames_ * channels);
  std::vector<float> plotted(plot_ ? chunk.size() : 0);
  // Integers are left-aligned in 32 bits: full scale is 2^31.
  constexpr double to_unit = std::is_integral_v<Sample> ? 1.0 / 2147483648.0 : 1.0;
  for (;;) {
    stop_if_interrupted();
    const std::size_t frames = input_->read(chunk.data(), chunk_frames_);
    if (frames == 0) {
      break;
    }
    output_->write(chunk.data(), frames);
    if (plot_) {
      for (std::size_t i = 0; i < frames * channels; ++i) {
        plotted[i] = static_cast<float>(static_cast<double>(chunk[i]) * to_unit);
      }
      plot_->take_input(plotted.data(), frames);
      plot_->take_output(plotted.data(), frames);
    }
    frames_done_ += static_cast<std::int64_t>(frames);
    progress_->update(frames_done_);
  }
}

void FileRender::filter_chunks() {
  const std::size_t delay = filter_ ? filter_->delay() : 0;
  // A file that one chunk holds (with that tail) is filtered and written on
  // this thread, in one buffer: there is nothing to read meanwhile, and a
  // short file's cost is mostly the program's start and its threads'.
  const bool one_chunk =
      input_->frames() >= 0 && static_cast<std::size_t>(input_->frames()) + delay <= chunk_frames_;
  const std::size_t chunks_used = one_chunk ? 1 : chunk_count;
  for (std::size_t c = 0; c < chunks_used; ++c) {
    chunks_[c].resize(chunk_frames_ * static_cast<std::size_t>(channels_));
  }
  // Writes each chunk once the filter is done with it, in order, while this
  // thread reads the chunks after it. Destroyed before the filter and the
  // chunks: its tasks use them.
  std::optional<SerialWorker> writer;
  if (!one_chunk) {
    writer.emplace();
  }
  for (std::uint64_t read = 0;; ++read) {
    stop_if_interrupted();
    // The chunk read chunk_count chunks ago must be written before its
    // buffer takes the next.
    if (writer) {
      writer->wait_until(chunk_count - 1);
    }
    std::vector<float>& chunk = chunks_[read % chunks_used];
    const std::size_t frames = fill(chunk);
    if (frames == 0) {
      break;
    }
    // --no-filter writes the samples as read.
    const std::uint64_t job = filter_ ? filter_->start(chunk.data(), chunk.data(), frames) : 0;
    auto write_chunk = [this, &chunk, job, frames] {
      if (filter_) {
        filter_->wait(job);
      }
      write(chunk, frames);
      frames_done_ += static_cast<std::int64_t>(frames);
      progress_->update(frames_done_);
    };
    if (writer) {
      writer->post(write_chunk);
    } else {
      write_chunk();
    }
  }
  if (writer) {
    writer->wait_until(0);
  }
}

std::size_t FileRender::fill(std::vector<float>& chunk) {
  const auto channels = static_cast<std::size_t>(channels_);
  std::size_t frames = 0;
  while (frames < chunk_frames_ && !input_ended_) {
    const std::size_t got = input_->read(chunk.data() + frames * channels, chunk_frames_ - frames);
    input_ended_ = got == 0;
    if (plot_) {
      plot_->take_input(chunk.data() + frames * channels, got);
    }
    frames += got;
  }
  const std::size_t silence = std::min(chunk_frames_ - frames, silence_left_);
  std::fill_n(chunk.data() + frames * channels, silence * channels, 0.0F);
  silence_left_ -= silence;
  return frames + silence;
}

void FileRender::write(const std::vector<float>& chunk, std::size_t frames) {
  const auto channels = static_cast<std::size_t>(channels_);
  const std::size_t dropped = std::min(to_drop_, frames);
  to_drop_ -= dropped;
  output_->write(chunk.data() + dropped * channels, frames - dropped);
  if (plot_) {
    plot_->take_output(chunk.data() + dropped * channels, frames - dropped);
  }
}

void FileRender::report() const {
  report_short_input(err_, *input_);
  report_levels(err_, *output_, options_.output_path);
  if (environment_.seconds_rendered != nullptr) {
    *environment_.seconds_rendered = static_cast<double>(input_->frames_read()) / input_->sample_rate();
  }
}

}  // namespace

int render_pipeline(const RenderOptions& options, std::ostream& err, const RenderEnvironment& environment) {
  // Declared before the render, whose writers write into its files.
  ReplacedFiles files;
  std::optional<FileRender> render;
  try {
    render.emplace(options, err, environment, files);
    render->write_all();
    // The last moment at which a signal leaves every old file as it was.
    if (interrupted(environment)) {
      throw RenderFailure("interrupted", exit_interrupted);
    }
  } catch (...) {
    if (render) {
      render->end_progress_line();
    }
    // A failure that a signal brought about (a relay's pipe closed under
    // libsndfile, before INPUT's header came, say) is the interruption.
    if (interrupted(environment)) {
      throw RenderFailure("ostrel-render: interrupted; output '" + options.output_path + "' not written",
                          exit_interrupted);
    }
    throw;
  }
  // Once the first file is put in place, a signal waits: the renames take no
  // time, and the message must say what was replaced.
  files.commit();
  render->report();
  return exit_done;
}

}  // namespace ostrel::render
