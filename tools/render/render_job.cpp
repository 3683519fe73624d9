#include "render/render_job.h"

#include "settings/filter_fields.h"
#include "render/exit_status.h"
#include "render/float_wav_writer.h"
#include "render/interleaved_filter.h"
#include "render/progress_bar.h"
#include "render/render_failure.h"
#include "render/render_options.h"
#include "render/replacing_file.h"
#include "render/sound_file_reader.h"
#include "settings/ini_document.h"

#include <QFile>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>

namespace ostrel::render {
namespace {

// Read and written in chunks of whole filter blocks, so that the blocks lie
// where the live processor's would: every 2048 frames from the first.
constexpr std::size_t chunk_frames = 16 * InterleavedFilter::block_frames;

struct FilterTexts {
  QString low;
  QString high;
  QString taps;
};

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

void refuse_shared_names(const RenderOptions& options, const SoundFileReader& input) {
  const std::optional<struct stat> output_status = status_of(options.output_path);
  if (output_status && same_file(*output_status, input.file_status())) {
    fail("input '" + options.input_path + "' and output '" + options.output_path + "' are the same file");
  }
  if (!options.coeffs_path) {
    return;
  }
  const std::string& coeffs_path = *options.coeffs_path;
  const std::optional<struct stat> coeffs_status = status_of(coeffs_path);
  if (coeffs_status && same_file(*coeffs_status, input.file_status())) {
    fail("coefficients file '" + coeffs_path + "' and input '" + options.input_path + "' are the same file");
  }
  if (same_file(coeffs_path, options.output_path)) {
    fail("coefficients file '" + coeffs_path + "' and output '" + options.output_path + "' are the same file");
  }
}

// The three filter texts: those given on the command line, the rest from the
// FIR_CONFIG section of the settings file, fetched as the window's load does.
FilterTexts filter_texts(const RenderOptions& options) {
  if (!options.settings_path) {
    return {*options.low_text, *options.high_text, *options.taps_text};
  }
  const std::string& path = *options.settings_path;

  std::optional<IniDocument> document;
  try {
    document = IniDocument::read_file(QFile::decodeName(QByteArray::fromStdString(path)));
  } catch (const IniError& error) {
    fail_settings(path, error.what());
  }
  if (!document) {
    // The reader says only that the file could not be read; the system says why.
    const std::optional<struct stat> status = status_of(path);
    const char* reason = !status                     ? std::strerror(errno)
                         : S_ISDIR(status->st_mode) ? std::strerror(EISDIR)
                                                     : "cannot be read";
    fail("cannot read settings file '" + path + "': " + reason);
  }

  const auto fetch = [&](const std::optional<QString>& given, const char* key) -> QString {
    if (given) {
      return *given;
    }
    try {
      return document->get(QStringLiteral("FIR_CONFIG"), QString::fromLatin1(key));
    } catch (const IniError& error) {
      fail_settings(path, error.what());
    }
  };
  FilterTexts texts;
  texts.low = fetch(options.low_text, "low_cutoff");
  texts.high = fetch(options.high_text, "high_cutoff");
  texts.taps = fetch(options.taps_text, "taps");
  return texts;
}

std::vector<double> designed_coefficients(const RenderOptions& options, int sample_rate) {
  const FilterTexts texts = filter_texts(options);
  BandpassDesign design = design_bandpass_from_texts(texts.low, texts.high, texts.taps, sample_rate);
  if (design.refusal) {
    throw RenderFailure(refusal_text(*design.refusal, sample_rate).toLocal8Bit().toStdString(),
                        exit_refused);
  }
  return std::move(design.coeffs);
}

bool interrupted(const RenderEnvironment& environment) {
  return environment.interrupted != nullptr && environment.interrupted->load(std::memory_order_relaxed);
}

int render(const RenderOptions& options, std::ostream& err, const RenderEnvironment& environment) {
  SoundFileReader input(options.input_path);
  refuse_shared_names(options, input);

  // Two chunks: while the filter's threads work on one, this thread writes the
  // chunk before it and reads the chunk after it into the other. Declared before
  // the filter, which on its way out waits for a job that is still running.
  const std::size_t chunk_samples = chunk_frames * static_cast<std::size_t>(input.channels());
  std::array<std::vector<float>, 2> chunks{std::vector<float>(chunk_samples), std::vector<float>(chunk_samples)};

  std::vector<double> coeffs;
  std::optional<InterleavedFilter> filter;
  if (!options.no_filter) {
    coeffs = designed_coefficients(options, input.sample_rate());
    filter.emplace(coeffs, input.channels());
  }

  // Both files take their names only after the last frame has been written, so
  // a render that fails on the way leaves neither behind.
  std::optional<ReplacingFile> coeffs_file;
  if (options.coeffs_path) {
    coeffs_file.emplace(*options.coeffs_path, "coefficients file");
    coeffs_file->write_all(coefficients_text(coeffs));
  }
  ReplacingFile output_file(options.output_path, "output");
  FloatWavWriter output(output_file, input.channels(), input.sample_rate(), input.frames());

  const bool show_progress =
      ProgressBar::wanted(environment.error_stream_is_terminal, input.frames(), input.sample_rate());
  ProgressBar progress(err, input.frames(), show_progress);
  const auto stop_if_interrupted = [&] {
    if (interrupted(environment)) {
      throw RenderFailure("ostrel-render: interrupted; output '" + options.output_path + "' not written",
                          exit_interrupted);
    }
  };
  try {
    std::int64_t frames_done = 0;
    progress.update(0);
    std::size_t current = 0;
    std::size_t frames = input.read(chunks[current].data(), chunk_frames);
    // --no-filter writes the samples as read: the filter-off copy.
    if (filter && frames > 0) {
      filter->start(chunks[current].data(), chunks[current].data(), frames);
    }
    while (frames > 0) {
      stop_if_interrupted();
      const std::size_t next = 1 - current;
      const std::size_t next_frames = input.read(chunks[next].data(), chunk_frames);
      if (filter) {
        filter->wait();
        if (next_frames > 0) {
          filter->start(chunks[next].data(), chunks[next].data(), next_frames);
        }
      }
      output.write(chunks[current].data(), frames);
      frames_done += static_cast<std::int64_t>(frames);
      progress.update(frames_done);
      current = next;
      frames = next_frames;
    }
    if (coeffs_file) {
      coeffs_file->commit();
    }
    output.finish();
  } catch (...) {
    progress.end_line();
    throw;
  }
  progress.end_line();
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
  try {
    return render(command.options, err, environment);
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
