// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/render_job.h"

#include "dsp/band_reach.h"
#include "dsp/phase_design.h"
#include "render/exit_status.h"
#include "render/interleaved_filter.h"
#include "render/output_format.h"
#include "render/progress_bar.h"
#include "render/render_failure.h"
#include "render/render_batch.h"
#include "render/render_options.h"
#include "render/render_plot.h"
#include "render/serial_worker.h"
#include "render/sndfile_reason.h"
#include "render/sound_file_reader.h"
#include "render/sound_file_writer.h"
#include "render/settings_loader.h"
#include "settings/filter_numbers.h"
#include "settings/replacing_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace ostrel::render {
namespace {

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text;
}

[[noreturn]] void fail(const std::string& message) {
  throw RenderFailure("ostrel-render: " + message, exit_failed);
}

[[noreturn]] void fail_settings(const std::string& path, const std::string& what) {
  fail("settings file '" + path + "': " + one_line(what));
}

void warn(std::ostream& err, const std::string& message) {
  err << "ostrel-render: warning: " << message << '\n' << std::flush;
}

std::optional<struct stat> status_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return status;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Two paths name the same file when they reach the same inode, or, while a file
// does not exist yet, when they resolve to the same place.
bool same_file(const std::string& a, const std::string& b) {
  const std::optional<struct stat> status_a = status_of(a);
  const std::optional<struct stat> status_b = status_of(b);
  if (status_a && status_b) {
    return same_file(*status_a, *status_b);
  }
  const auto resolved = [](const std::string& path) {
    std::error_code absolute_error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, absolute_error);
    std::error_code canonical_error;
    std::filesystem::path result = std::filesystem::weakly_canonical(absolute, canonical_error);
    return absolute_error || canonical_error ? std::filesystem::path() : result;
  };
  const std::filesystem::path resolved_a = resolved(a);
  return !resolved_a.empty() && resolved_a == resolved(b);
}

// INPUT's identity, before anything is read from it; nullopt when it does not
// exist (the open then says so).
std::optional<struct stat> input_status(const std::string& input_path) {
  if (input_path == "-") {
    struct stat status {};
    return ::fstat(STDIN_FILENO, &status) == 0 ? std::optional<struct stat>(status) : std::nullopt;
  }
  return status_of(input_path);
}

// Files that one render would both read and write, or write twice, refused
// before anything is read or written: INPUT, OUTPUT, --coeffs, --plot and
// --settings, every pair of them. INPUT is known by its identity alone (a name
// that does not exist is for its open to refuse); the files written may not
// exist yet, and are then known by where their names lead.
void refuse_shared_names(const RenderOptions& options) {
  struct NamedFile {
    const char* what;
    std::string path;
    bool is_input = false;
  };
  std::vector<NamedFile> files;
  if (options.coeffs_path) {
    files.push_back({"coefficients file", *options.coeffs_path});
  }
  if (options.plot_path) {
    files.push_back({"plot", *options.plot_path});
  }
  if (!options.input_path.empty()) {
    files.push_back({"input", options.input_path, true});
  }
  // Standard output is no file of ours.
  if (!options.output_path.empty() && options.output_path != "-") {
    files.push_back({"output", options.output_path});
  }
  if (options.settings_path) {
    files.push_back({"settings file", *options.settings_path});
  }
  const std::optional<struct stat> input = input_status(options.input_path);
  const auto shared = [&](const NamedFile& a, const NamedFile& b) {
    if (a.is_input || b.is_input) {
      const std::optional<struct stat> other = status_of(a.is_input ? b.path : a.path);
      return input && other && same_file(*input, *other);
    }
    return same_file(a.path, b.path);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (shared(files[i], files[j])) {
        fail(std::string(files[i].what) + " '" + files[i].path + "' and " + files[j].what + " '" + files[j].path +
             "' are the same file");
      }
    }
  }
}

// The temporary file that becomes `path` once the render is complete. Where
// its folder takes no new file, nothing is written in place instead: a render
// takes long enough to be interrupted, and the old file must survive that.
std::unique_ptr<ReplacingFile> replacement_for(const std::string& path, const std::string& what,
                                               const std::string& another) {
  try {
    return std::make_unique<ReplacingFile>(path, ReplacingFile::Fallback::none, ReplacingFile::Durability::flushed);
  } catch (const FileReplaceError& error) {
    if (!error.refusing_folder().empty()) {
      // The folder in full: "." or "sub" says little when the refusal comes.
      std::error_code canonical_error;
      const std::filesystem::path folder = std::filesystem::canonical(error.refusing_folder(), canonical_error);
      fail("cannot write " + what + " '" + path + "': no new file can be made in its folder '" +
           (canonical_error ? error.refusing_folder() : folder.string()) + "' (" + error.what() +
           ") to replace it whole; choose another " + another);
    }
    fail("cannot write " + what + " '" + path + "': " + error.what());
  }
}

// The three filter texts: those given on the command line, the rest from the
// settings file, read as the window's load reads them (by the settings module,
// so that Qt is loaded only here).
FilterTextArray filter_texts(const RenderOptions& options) {
  FilterTextArray texts{options.low_text, options.high_text, options.taps_text};
  if (!options.settings_path || (texts[0] && texts[1] && texts[2])) {
    return texts;
  }
  const std::string& path = *options.settings_path;
  std::string error;
  SettingsReading reading = SettingsReading::refused;
  try {
    reading = read_filter_settings(path, texts, error);
  } catch (const SettingsModuleError& failure) {
    fail("cannot read settings file '" + path + "': " + failure.what());
  }
  if (reading == SettingsReading::unreadable) {
    // The reader says only that the file could not be read; the system says why.
    const std::optional<struct stat> status = status_of(path);
    const char* reason = !status                    ? std::strerror(errno)
                         : S_ISDIR(status->st_mode) ? std::strerror(EISDIR)
                                                    : "cannot be read";
    fail("cannot read settings file '" + path + "': " + reason);
  }
  if (reading == SettingsReading::refused) {
    fail_settings(path, error);
  }
  return texts;
}

// text quoted as the settings reader quotes values. Without the settings
// module (an incomplete installation) the text goes in plain single quotes:
// the refusal is still told.
std::string quoted_value(const std::string& text) {
  try {
    return quote_text(text);
  } catch (const SettingsModuleError&) {
    return "'" + text + "'";
  }
}

// Where a refused value came from, with the value: "--taps '1e9'", or
// "taps '1e9' in settings file 'FIRcfg.ini'".
std::string value_source(SettingsKey key, const std::string& text, const RenderOptions& options) {
  const bool given = key == SettingsKey::low_cutoff    ? options.low_text.has_value()
                     : key == SettingsKey::high_cutoff ? options.high_text.has_value()
                                                       : options.taps_text.has_value();
  const std::string value = quoted_value(text);
  if (given) {
    const char* option = key == SettingsKey::low_cutoff    ? "--low"
                         : key == SettingsKey::high_cutoff ? "--high"
                                                           : "--taps";
    return std::string(option) + " " + value;
  }
  return std::string(settings_keys[static_cast<std::size_t>(key)].name) + " " + value +
         " in settings file '" + options.settings_path.value_or("") + "'";
}

struct DesignedFilter {
  std::vector<double> coeffs;  // the window's design, linear phase
  double low = 0.0;
  double high = 0.0;
  PhasedFilter played;  // the design at --phase: what the render plays and --coeffs writes
};

// The design at a phase other than linear costs a transform of its own (about
// 50 ms of CPU at 10001 taps), and a batch renders every file with the same
// design, on several threads: the last one is kept for the files that follow.
PhasedFilter phased(const std::vector<double>& linear, double phase) {
  if (!(phase < linear_phase)) {
    return design_phase(linear, phase);
  }
  static std::mutex mutex;
  static std::vector<double> last_linear;
  static double last_phase = linear_phase;
  static PhasedFilter last;
  const std::lock_guard lock(mutex);
  if (last_phase != phase || last_linear != linear) {
    last = design_phase(linear, phase);
    last_linear = linear;
    last_phase = phase;
  }
  return last;
}

DesignedFilter designed_filter(const RenderOptions& options, int sample_rate) {
  const FilterTextArray texts = filter_texts(options);
  const FilterNumbers numbers = read_filter_numbers(*texts[0], *texts[1], *texts[2]);
  BandpassDesign design = design_bandpass_from_numbers(numbers, sample_rate);
  if (!design.refusal) {
    PhasedFilter played = phased(design.coeffs, options.phase);
    return {std::move(design.coeffs), numbers.low_cutoff.value_or(0.0),
            numbers.high_cutoff.value_or(0.0), std::move(played)};
  }
  std::string sources;
  const std::vector<SettingsKey> fields = refused_fields(*design.refusal, numbers, sample_rate);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      sources += " and ";
    }
    const auto index = static_cast<std::size_t>(
        std::find(filter_keys.begin(), filter_keys.end(), fields[i]) - filter_keys.begin());
    sources += value_source(fields[i], *texts[index], options);
  }
  throw RenderFailure(
      "ostrel-render: " + sources + ": " + refusal_message(*design.refusal, sample_rate),
      exit_refused);
}

// --coeffs: a name ending in .wav (in any letter case) gets the taps as an
// impulse response, as convolution engines load one (PipeWire's convolver,
// jconvolver, BruteFIR, ffmpeg's afir): mono 32-bit float WAV at the design's
// rate. Any other name gets the text of coefficients_text().
bool wants_impulse_response(const std::string& path) {
  if (path.size() < 4) {
    return false;
  }
  std::string extension = path.substr(path.size() - 4);
  for (char& c : extension) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return extension == ".wav";
}

void write_coefficients(ReplacingFile& file, const std::string& path, std::span<const double> coeffs,
                        int sample_rate) {
  const auto failed = [&path](const std::string& reason) {
    fail("cannot write coefficients file '" + path + "': " + reason);
  };
  if (!wants_impulse_response(path)) {
    try {
      file.write_all(coefficients_text(coeffs));
    } catch (const FileReplaceError& error) {
      failed(error.what());
    }
    return;
  }
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* wav = sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE);
  if (wav == nullptr) {
    failed(sndfile_reason(nullptr));
  }
  // No PEAK chunk, as for OUTPUT: its time stamp would make every file differ.
  sf_command(wav, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const auto frames = static_cast<sf_count_t>(coeffs.size());
  const bool written = sf_writef_double(wav, coeffs.data(), frames) == frames;
  const std::string reason = written ? std::string() : sndfile_reason(wav);
  const int close_error = sf_close(wav);
  if (!written || close_error != SF_ERR_NO_ERROR) {
    failed(written ? sndfile_reason_for(close_error) : reason);
  }
}

// --plot without INPUT and OUTPUT: the design alone, at --rate, and its
// coefficients when --coeffs asks for them.
int plot_design(const RenderOptions& options) {
  refuse_shared_names(options);
  const DesignedFilter designed = designed_filter(options, options.plot_rate);
  RenderPlot plot(*options.plot_path, 0, options.plot_rate);
  std::unique_ptr<ReplacingFile> coeffs_file;
  if (options.coeffs_path) {
    coeffs_file = replacement_for(*options.coeffs_path, "coefficients file", "--coeffs file");
    write_coefficients(*coeffs_file, *options.coeffs_path, designed.played.coeffs, options.plot_rate);
  }
  plot.draw("", designed.coeffs, designed.low, designed.high, designed.played.coeffs, options.phase);
  try {
    if (coeffs_file) {
      coeffs_file->commit();
    }
  } catch (const FileReplaceError& error) {
    fail("cannot write coefficients file '" + *options.coeffs_path + "': " + error.what());
  }
  plot.commit();
  return exit_done;
}

bool interrupted(const RenderEnvironment& environment) {
  return environment.stop_signals != nullptr && !environment.stop_signals->pending().empty();
}

int stop_fd(const RenderEnvironment& environment) {
  return environment.stop_signals != nullptr ? environment.stop_signals->fd() : -1;
}

std::string decimal(double value, int digits) {
  std::array<char, 64> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value,
                                          std::chars_format::fixed, digits);
  static_cast<void>(error);
  return std::string(text.data(), end);
}

// The design goes ahead, as the window's does; the user hears of a band or
// cut-offs that the taps cannot make, and of the taps that would make them. At
// any phase: the magnitude is the linear design's.
void report_unreachable_band(std::ostream& err, const DesignedFilter& filter, int sample_rate) {
  if (const std::optional<std::string> warning = band_warning(filter.coeffs, filter.low, filter.high, sample_rate)) {
    warn(err, *warning);
  }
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
      warn(err, std::to_string(clipped) + (clipped == 1 ? " sample" : " samples") +
                    " clipped at full scale in " + std::to_string(output.format().bits) +
                    "-bit output '" + output_path + "'");
    }
    return;
  }
  const double peak = output.peak();
  if (peak > 1.0) {
    warn(err, "output '" + output_path + "' peaks at " + decimal(peak, 3) + " (+" +
                  decimal(20.0 * std::log10(peak), 2) + " dBFS), above full scale; written as it is");
  }
}

// A --no-filter copy in the input's own integers or in doubles, so that every
// sample the output can hold comes out as it went in: through float, 32-bit
// integers would lose their low bits and 64-bit float its precision. One
// thread: there is nothing to filter.
template <typename Sample>
void copy_samples(SoundFileReader& input, SoundFileWriter& output, RenderPlot* plot, ProgressBar& progress,
                  const std::function<void()>& stop_if_interrupted) {
  constexpr std::size_t chunk_frames = 32768;
  const auto channels = static_cast<std::size_t>(input.channels());
  std::vector<Sample> chunk(chunk_frames * channels);
  std::vector<float> plotted(plot != nullptr ? chunk.size() : 0);
  // Integers are left-aligned in 32 bits: full scale is 2^31.
  constexpr double to_unit = std::is_integral_v<Sample> ? 1.0 / 2147483648.0 : 1.0;
  std::int64_t frames_done = 0;
  for (;;) {
    stop_if_interrupted();
    const std::size_t frames = input.read(chunk.data(), chunk_frames);
    if (frames == 0) {
      break;
    }
    output.write(chunk.data(), frames);
    if (plot != nullptr) {
      for (std::size_t i = 0; i < frames * channels; ++i) {
        plotted[i] = static_cast<float>(static_cast<double>(chunk[i]) * to_unit);
      }
      plot->take_input(plotted.data(), frames);
      plot->take_output(plotted.data(), frames);
    }
    frames_done += static_cast<std::int64_t>(frames);
    progress.update(frames_done);
  }
}

int render(const RenderOptions& options, std::ostream& err, const RenderEnvironment& environment) {
  refuse_shared_names(options);
  // Both temporary files are made before INPUT is read: where either cannot be
  // made, nothing has been done yet. They take their names only after the last
  // frame has been written, OUTPUT first, so that a render that fails or is
  // interrupted on the way leaves both old files as they were.
  std::unique_ptr<ReplacingFile> coeffs_file;
  if (options.coeffs_path) {
    coeffs_file = replacement_for(*options.coeffs_path, "coefficients file", "--coeffs file");
  }
  std::unique_ptr<ReplacingFile> output_file;
  if (options.output_path != "-") {
    output_file = replacement_for(options.output_path, "output", "OUTPUT");
  }

  SoundFileReader input(options.input_path, stop_fd(environment));
  const int channels = input.channels();
  const OutputFormat format = output_format_for(options, input.format(), channels, input.sample_rate());

  // The chunks in flight: the filter's threads work on some while this thread
  // reads into the next and the writer writes the one before. Declared before
  // the filter, which waits on its way out for the jobs it is on.
  constexpr std::size_t chunk_count = 3;
  std::array<std::vector<float>, chunk_count> chunks;

  std::vector<double> coeffs;
  PhasedFilter played;
  double low_cutoff = 0.0;
  double high_cutoff = 0.0;
  std::optional<InterleavedFilter> filter;
  if (options.mode != RenderMode::copy) {
    DesignedFilter designed = designed_filter(options, input.sample_rate());
    report_unreachable_band(err, designed, input.sample_rate());
    low_cutoff = designed.low;
    high_cutoff = designed.high;
    coeffs = std::move(designed.coeffs);
    played = std::move(designed.played);
    filter.emplace(played.coeffs, channels, options.mode, input.frames(), played.peak);
  }
  std::optional<RenderPlot> plot;
  if (options.plot_path) {
    plot.emplace(*options.plot_path, channels, input.sample_rate());
  }
  const std::size_t chunk_frames = filter ? filter->job_frames() : 32768;

  if (coeffs_file) {
    write_coefficients(*coeffs_file, *options.coeffs_path, played.coeffs, input.sample_rate());
  }
  const CopySamples copied_as =
      options.mode == RenderMode::copy ? copy_samples_for(input.format(), format) : CopySamples::floats;
  // Offline, the filtered sound lags the input by the filter's delay: the first
  // `delay` frames that come out are dropped, and as many frames of silence go
  // in after the input, so that the filter's tail comes out and the output is
  // as long as the input.
  const std::size_t delay = filter ? filter->delay() : 0;
  // A file that one chunk holds (with that tail) is filtered and written on
  // this thread, in one buffer: there is nothing to read meanwhile, and a short
  // file's cost is mostly the program's start and its threads'.
  const bool one_chunk = input.frames() >= 0 && static_cast<std::size_t>(input.frames()) + delay <= chunk_frames;
  const std::size_t chunks_used = one_chunk ? 1 : chunk_count;
  if (copied_as == CopySamples::floats) {
    for (std::size_t c = 0; c < chunks_used; ++c) {
      chunks[c].resize(chunk_frames * static_cast<std::size_t>(channels));
    }
  }
  SoundFileWriter output(options.output_path, std::move(output_file), format, channels, input.sample_rate(),
                         input.frames(), options.dither, options.compression, stop_fd(environment));

  const bool show_progress =
      ProgressBar::wanted(environment.error_stream_is_terminal, input.frames(), input.sample_rate());
  ProgressBar progress(err, input.frames(), show_progress, input.sample_rate());
  const auto interruption = [&] {
    return RenderFailure("ostrel-render: interrupted; output '" + options.output_path + "' not written",
                         exit_interrupted);
  };
  const auto stop_if_interrupted = [&] {
    if (interrupted(environment)) {
      throw interruption();
    }
  };

  std::size_t to_drop = delay;
  std::size_t silence_left = delay;
  bool input_ended = false;
  const auto fill = [&](std::vector<float>& chunk) {
    std::size_t frames = 0;
    while (frames < chunk_frames && !input_ended) {
      const std::size_t got = input.read(chunk.data() + frames * static_cast<std::size_t>(channels),
                                         chunk_frames - frames);
      input_ended = got == 0;
      if (plot) {
        plot->take_input(chunk.data() + frames * static_cast<std::size_t>(channels), got);
      }
      frames += got;
    }
    const std::size_t silence = std::min(chunk_frames - frames, silence_left);
    std::fill_n(chunk.data() + frames * static_cast<std::size_t>(channels),
                silence * static_cast<std::size_t>(channels), 0.0F);
    silence_left -= silence;
    return frames + silence;
  };
  const auto write = [&](const std::vector<float>& chunk, std::size_t frames) {
    const std::size_t dropped = std::min(to_drop, frames);
    to_drop -= dropped;
    output.write(chunk.data() + dropped * static_cast<std::size_t>(channels), frames - dropped);
    if (plot) {
      plot->take_output(chunk.data() + dropped * static_cast<std::size_t>(channels), frames - dropped);
    }
  };

  try {
    std::int64_t frames_done = 0;
    progress.update(0);
    if (copied_as == CopySamples::integers) {
      copy_samples<std::int32_t>(input, output, plot ? &*plot : nullptr, progress, stop_if_interrupted);
    } else if (copied_as == CopySamples::doubles) {
      copy_samples<double>(input, output, plot ? &*plot : nullptr, progress, stop_if_interrupted);
    } else {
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
        std::vector<float>& chunk = chunks[read % chunks_used];
        const std::size_t frames = fill(chunk);
        if (frames == 0) {
          break;
        }
        // --no-filter writes the samples as read.
        const std::uint64_t job = filter ? filter->start(chunk.data(), chunk.data(), frames) : 0;
        auto write_chunk = [&, job, frames] {
          if (filter) {
            filter->wait(job);
          }
          write(chunk, frames);
          frames_done += static_cast<std::int64_t>(frames);
          progress.update(frames_done);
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
    // A signal ends the pipes' relays, which libsndfile takes for the end of
    // INPUT: what was read is not the whole of it.
    stop_if_interrupted();
    if (plot) {
      plot->draw(options.input_path, coeffs, low_cutoff, high_cutoff, played.coeffs, options.phase);
    }
    output.finish();
    if (coeffs_file) {
      try {
        coeffs_file->commit();
      } catch (const FileReplaceError& error) {
        fail("cannot write coefficients file '" + *options.coeffs_path + "': " + error.what());
      }
    }
    if (plot) {
      plot->commit();
    }
  } catch (...) {
    progress.end_line();
    // A failure that a signal brought about (a relay's pipe closed under
    // libsndfile) is the interruption.
    if (interrupted(environment)) {
      throw interruption();
    }
    throw;
  }
  progress.end_line();
  report_short_input(err, input);
  report_levels(err, output, options.output_path);
  if (environment.seconds_rendered != nullptr) {
    *environment.seconds_rendered = static_cast<double>(input.frames_read()) / input.sample_rate();
  }
  return exit_done;
}

}  // namespace

int run_render(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const RenderEnvironment& environment) {
  const ParsedCommandLine command = parse_command_line(args);
  switch (command.kind) {
    case CommandKind::help:
      out << usage_text() << std::flush;
      return exit_done;
    case CommandKind::version:
      out << version_text() << std::flush;
      return exit_done;
    case CommandKind::usage_error:
      err << "ostrel-render: " << command.error << " (see ostrel-render --help)\n" << std::flush;
      return exit_failed;
    case CommandKind::render:
      break;
  }
  if (command.options.output_dir) {
    return run_batch(command.options, err, environment);
  }
  return render_file(command.options, err, environment);
}

int render_file(const RenderOptions& options, std::ostream& err, const RenderEnvironment& environment) {
  try {
    if (options.input_path.empty()) {
      return plot_design(options);
    }
    return render(options, err, environment);
  } catch (const RenderFailure& failure) {
    err << failure.what() << '\n' << std::flush;
    return failure.exit_status;
  } catch (const std::exception& error) {
    // Memory running out for an enormous tap count, for one.
    err << "ostrel-render: " << one_line(error.what()) << '\n' << std::flush;
    return exit_failed;
  }
}

std::string coefficients_text(std::span<const double> coeffs) {
  std::string text;
  std::array<char, 64> digits{};
  for (const double value : coeffs) {
    const auto [end, error] =
        std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general, 17);
    static_cast<void>(error);
    text.append(digits.data(), end);
    text += '\n';
  }
  return text;
}

std::string version_text() { return "ostrel-render " OSTREL_VERSION_TEXT "\n"; }

}  // namespace ostrel::render
