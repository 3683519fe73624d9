// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/output_format.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "render/render_failure.h"

namespace ostrel::render {
namespace {

struct MajorFormat {
  int format = 0;
  std::string extension;  // libsndfile's, lower case
};

// Other names that files of some formats usually have, with the subtype they
// stand for (0: the format's own default).
struct Alias {
  std::string_view extension;
  std::string_view sndfile_extension;
  int subtype;
};

constexpr std::array<Alias, 4> aliases{{
    {"aif", "aiff", 0},
    {"ogg", "oga", 0},
    {"opus", "oga", SF_FORMAT_OPUS},
    {"mp3", "m1a", SF_FORMAT_MPEG_LAYER_III},
}};

// The subtypes that --bits asks for.
struct BitsChoice {
  SampleBits bits;
  std::string_view text;
  int subtype;
};

constexpr std::array<BitsChoice, 4> bits_choices{{
    {SampleBits::pcm16, "16", SF_FORMAT_PCM_16},
    {SampleBits::pcm24, "24", SF_FORMAT_PCM_24},
    {SampleBits::pcm32, "32", SF_FORMAT_PCM_32},
    {SampleBits::floating, "float", SF_FORMAT_FLOAT},
}};

// Without --bits, after the samples that suit the input (default_subtypes()):
// the encoder that names the format best; failing those, the first subtype
// libsndfile lists for it.
constexpr std::array<int, 3> encoder_subtypes{SF_FORMAT_VORBIS, SF_FORMAT_OPUS, SF_FORMAT_MPEG_LAYER_III};

// The rate at which the list of extensions is made; the rate of the file to be
// written is checked when it is known.
constexpr int listing_rate = 48000;

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

int command_count(int command) {
  int count = 0;
  sf_command(nullptr, command, &count, sizeof count);
  return count;
}

// The major formats libsndfile knows, in its order. Sound Designer II is left
// out: libsndfile writes it only through a file name, for the resource fork
// beside it, and OUTPUT is written through a descriptor. Asked once.
const std::vector<MajorFormat>& major_formats() {
  static const std::vector<MajorFormat> known = [] {
    std::vector<MajorFormat> formats;
    const int count = command_count(SFC_GET_FORMAT_MAJOR_COUNT);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 ||
          info.extension == nullptr || info.format == SF_FORMAT_SD2) {
        continue;
      }
      formats.push_back({info.format, lower_case(info.extension)});
    }
    return formats;
  }();
  return known;
}

// The sample formats libsndfile knows. Asked once.
const std::vector<int>& subtypes() {
  static const std::vector<int> known = [] {
    std::vector<int> result;
    const int count = command_count(SFC_GET_FORMAT_SUBTYPE_COUNT);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info) == 0) {
        result.push_back(info.format);
      }
    }
    return result;
  }();
  return known;
}

bool writable(int format, int channels, int sample_rate) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sample_rate;
  return sf_format_check(&info) != 0;
}

bool writable_at_all(int format) {
  return writable(format, 1, listing_rate) || writable(format, 2, listing_rate);
}

bool any_subtype_writable(int major) {
  const std::vector<int>& all = subtypes();
  return std::any_of(all.begin(), all.end(),
                     [major](int subtype) { return writable_at_all(major | subtype); });
}

const Alias* alias_for(std::string_view extension) {
  for (const Alias& alias : aliases) {
    if (alias.extension == extension) {
      return &alias;
    }
  }
  return nullptr;
}

std::optional<MajorFormat> major_for(std::string_view sndfile_extension) {
  for (const MajorFormat& format : major_formats()) {
    if (format.extension == sndfile_extension) {
      return format;
    }
  }
  return std::nullopt;
}

// The text after the last full stop of the file name, lower case; empty when
// there is none.
std::string extension_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : lower_case(name.substr(dot + 1));
}

std::string listed(const std::vector<std::string>& items, std::string_view last_joint) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      text += i + 1 == items.size() ? last_joint : ", ";
    }
    text += items[i];
  }
  return text;
}

// The sample formats to try without --bits, best first, as SoX chooses: the
// input's own, so that a 16-bit file stays 16-bit; for integer input then
// wider integers (nothing lost), then narrower ones, float last; for float
// input float (64-bit float first for 64-bit input), then the widest integer. Input of other kinds (companded,
// ADPCM, lossy) counts as 16-bit.
std::vector<int> default_subtypes(int input_format) {
  switch (input_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
      return {SF_FORMAT_FLOAT, SF_FORMAT_PCM_32, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    case SF_FORMAT_DOUBLE:
      return {SF_FORMAT_DOUBLE, SF_FORMAT_FLOAT, SF_FORMAT_PCM_32, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    case SF_FORMAT_PCM_S8:
      return {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24,
              SF_FORMAT_PCM_32, SF_FORMAT_FLOAT};
    case SF_FORMAT_PCM_U8:
      return {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24,
              SF_FORMAT_PCM_32, SF_FORMAT_FLOAT};
    case SF_FORMAT_PCM_24:
      return {SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT};
    case SF_FORMAT_PCM_32:
      return {SF_FORMAT_PCM_32, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT};
    default:
      return {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT};
  }
}

bool takes_compression_level(int format) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC || subtype == SF_FORMAT_VORBIS ||
         subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_I ||
         subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
}

// The format that an extension names by itself (an alias's subtype, or the
// major format's first writable subtype), or 0.
int probe_format(const std::string& extension) {
  const Alias* alias = alias_for(extension);
  const std::optional<MajorFormat> major =
      major_for(alias != nullptr ? alias->sndfile_extension : std::string_view(extension));
  if (!major) {
    return 0;
  }
  if (alias != nullptr && alias->subtype != 0) {
    return major->format | alias->subtype;
  }
  for (const int subtype : subtypes()) {
    if (writable(major->format | subtype, 2, listing_rate)) {
      return major->format | subtype;
    }
  }
  return 0;
}

// The major formats that libsndfile writes into a pipe: those it never goes
// back to rewrite (its own check when it opens a file on a pipe refuses the
// others). MP3 it opens there, but the stream it leaves decodes to the wrong
// length (the encoder's header cannot be mended), so MP3 is not among them.
// A table rather than a trial: opening each format's encoder on a pipe to see
// cost --help and every render to standard output several milliseconds. The
// renderer's tests make that trial, so a libsndfile that differs shows there.
constexpr std::array<int, 9> pipe_writable_majors{SF_FORMAT_AU,   SF_FORMAT_AVR,   SF_FORMAT_FLAC,
                                                  SF_FORMAT_MPC2K, SF_FORMAT_OGG,  SF_FORMAT_PAF,
                                                  SF_FORMAT_PVF,  SF_FORMAT_RAW,   SF_FORMAT_IRCAM};

bool writes_to_a_pipe(int format) {
  return std::find(pipe_writable_majors.begin(), pipe_writable_majors.end(), format & SF_FORMAT_TYPEMASK) !=
         pipe_writable_majors.end();
}

OutputFormat described(int format, std::string extension) {
  OutputFormat result;
  result.sndfile_format = format;
  result.extension = std::move(extension);
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      result.kind = SampleKind::integer;
      result.bits = 8;
      break;
    case SF_FORMAT_PCM_16:
      result.kind = SampleKind::integer;
      result.bits = 16;
      break;
    case SF_FORMAT_PCM_24:
      result.kind = SampleKind::integer;
      result.bits = 24;
      break;
    case SF_FORMAT_PCM_32:
      result.kind = SampleKind::integer;
      result.bits = 32;
      break;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
      result.kind = SampleKind::floating;
      break;
    default:
      result.kind = SampleKind::encoded;
      break;
  }
  return result;
}

OutputFormat checked_compression(OutputFormat format, const RenderOptions& options) {
  if (options.compression && !takes_compression_level(format.sndfile_format)) {
    fail("--compression " + options.compression_text + ": ." + format.extension +
           " output has no compression level; FLAC, Ogg Vorbis, Opus and MP3 have one");
  }
  return format;
}

}  // namespace

std::vector<std::string> writable_extensions() {
  std::vector<std::string> extensions;
  for (const MajorFormat& format : major_formats()) {
    if (any_subtype_writable(format.format)) {
      extensions.push_back(format.extension);
    }
  }
  for (const Alias& alias : aliases) {
    const std::optional<MajorFormat> format = major_for(alias.sndfile_extension);
    if (format && (alias.subtype == 0 ? any_subtype_writable(format->format)
                                      : writable_at_all(format->format | alias.subtype))) {
      extensions.emplace_back(alias.extension);
    }
  }
  std::sort(extensions.begin(), extensions.end());
  extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
  return extensions;
}

std::string writable_extensions_text() { return listed(writable_extensions(), " and "); }

const std::vector<std::string>& pipe_writable_list() {
  static const std::vector<std::string> known = [] {
    std::vector<std::string> extensions;
    for (const std::string& extension : writable_extensions()) {
      const int format = probe_format(extension);
      if (format != 0 && writes_to_a_pipe(format)) {
        extensions.push_back(extension);
      }
    }
    return extensions;
  }();
  return known;
}

std::vector<std::string> pipe_writable_extensions() { return pipe_writable_list(); }

std::string pipe_writable_extensions_text() { return listed(pipe_writable_list(), " and "); }

int pcm_bits(int sndfile_format) {
  const OutputFormat format = described(sndfile_format, std::string());
  return format.kind == SampleKind::integer ? format.bits : 0;
}

CopySamples copy_samples_for(int input_format, const OutputFormat& output) {
  if (output.kind == SampleKind::floating) {
    return CopySamples::doubles;
  }
  const int subtype = input_format & SF_FORMAT_SUBMASK;
  // libsndfile expands A-law and mu-law into 16-bit integers.
  const int input_bits = subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW ? 16 : pcm_bits(input_format);
  if (output.kind == SampleKind::integer && input_bits > 0 && input_bits <= output.bits) {
    return CopySamples::integers;
  }
  return CopySamples::floats;
}

OutputFormat output_format_for(const RenderOptions& options, int input_format, int channels,
                               int sample_rate) {
  const SampleBits bits = options.bits;
  const std::string& bits_text = options.bits_text;
  const std::string& output_path = options.output_path;
  const bool to_pipe = output_path == "-";
  const std::string extension = to_pipe ? options.type : extension_of(output_path);
  const std::string cannot = "cannot write output '" + output_path + "': ";
  if (to_pipe) {
    const std::vector<std::string>& pipe_extensions = pipe_writable_list();
    if (std::find(pipe_extensions.begin(), pipe_extensions.end(), extension) == pipe_extensions.end()) {
      fail("--type " + extension + ": libsndfile cannot write ." + extension +
             " files to standard output; it can write " + listed(pipe_extensions, " and "));
    }
  }
  const std::vector<std::string> extensions = writable_extensions();
  const Alias* alias = alias_for(extension);
  const std::optional<MajorFormat> major =
      major_for(alias != nullptr ? alias->sndfile_extension : std::string_view(extension));
  if (!major || std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) {
    const std::string which = extension.empty() ? "a name without an extension names no format"
                                                : "libsndfile writes no ." + extension + " files";
    std::vector<std::string> dotted;
    for (const std::string& known : extensions) {
      dotted.push_back("." + known);
    }
    fail(cannot + which + "; OUTPUT may end in " + listed(dotted, " or ") +
           " (in any letter case)");
  }
  const std::string kind_of_file = "." + extension + " output";

  if (bits != SampleBits::unset) {
    // What --bits this format takes at all, and whether the one asked for fits
    // this file.
    std::vector<std::string> taken;
    int asked = 0;
    for (const BitsChoice& choice : bits_choices) {
      const int format = major->format | choice.subtype;
      if ((alias == nullptr || alias->subtype == 0) && writable_at_all(format)) {
        taken.emplace_back(choice.text);
      }
      if (choice.bits == bits) {
        asked = format;
      }
    }
    if (taken.empty()) {
      fail("--bits " + bits_text + ": " + kind_of_file +
             " takes no --bits; its encoder decides how the samples are stored");
    }
    if (std::find(taken.begin(), taken.end(), bits_text) == taken.end()) {
      fail("--bits " + bits_text + ": " + kind_of_file + " takes --bits " +
             listed(taken, " or "));
    }
    if (!writable(asked, channels, sample_rate)) {
      fail(cannot + kind_of_file + " with --bits " + bits_text + " cannot hold " +
             std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") + " at " +
             std::to_string(sample_rate) + " Hz");
    }
    return checked_compression(described(asked, extension), options);
  }

  std::vector<int> candidates;
  if (alias != nullptr && alias->subtype != 0) {
    candidates.push_back(alias->subtype);
  } else {
    candidates = default_subtypes(input_format);
    candidates.insert(candidates.end(), encoder_subtypes.begin(), encoder_subtypes.end());
    const std::vector<int> all = subtypes();
    candidates.insert(candidates.end(), all.begin(), all.end());
  }
  for (const int subtype : candidates) {
    if (writable(major->format | subtype, channels, sample_rate)) {
      return checked_compression(described(major->format | subtype, extension), options);
    }
  }
  fail(cannot + kind_of_file + " cannot hold " + std::to_string(channels) + " channel" +
         (channels == 1 ? "" : "s") + " at " + std::to_string(sample_rate) + " Hz");
}

}  // namespace ostrel::render
