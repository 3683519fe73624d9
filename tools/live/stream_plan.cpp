// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/stream_plan.h"

#include "live/live_failure.h"
#include "options/phase_option.h"
#include "settings/number_reader.h"
#include "settings/settings_file.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace ostrel::live {
namespace {

const char* const device_error_text = "Selected input or output device not found.";

// Text for standard error and the device list goes out in the locale's 8-bit encoding. Comparisons
// in chosen() use toStdString() instead, which is UTF-8.
std::string local_text(const QString& text) { return text.toLocal8Bit().toStdString(); }
// Lets callers pass either kind of text. It hands back its argument by reference, so the result
// must not outlive a temporary passed in.
const std::string& local_text(const std::string& text) { return text; }

// Keeps the host's order, which decides the first entry that chosen() falls back on. The pointers
// lead into `devices`, so that vector must outlive the result and stay unchanged. A device with
// channels both ways stands in both lists.
std::vector<const ListedDevice*> listed(const std::vector<ListedDevice>& devices, bool inputs) {
  std::vector<const ListedDevice*> entries;
  for (const ListedDevice& device : devices) {
    if ((inputs ? device.max_input_channels : device.max_output_channels) > 0) {
      entries.push_back(&device);
    }
  }
  return entries;
}

// As the window's lists select a saved name: the first entry of that text.
const ListedDevice* chosen(const std::vector<const ListedDevice*>& entries,
                           const std::optional<QString>& name, bool on_pipewire) {
  // An empty list yields null even when no name is configured, so callers must test the result in
  // both cases.
  if (entries.empty()) return nullptr;
  if (!name) return entries.front();
  std::string wanted = name->toStdString();
  // Rewritten before either pass, so on PipeWire an entry literally named "pulse" is not what such
  // a saved name selects.
  if (on_pipewire && (wanted == "pipewire" || wanted == "pulse")) wanted = "default";
  for (const ListedDevice* device : entries) {
    if (device->name == wanted) return device;
  }
  // A second pass of its own, so that a list name anywhere in the list wins over a node name that
  // stands earlier.
  for (const ListedDevice* device : entries) {
    // Devices without a node name are skipped, else a configured name that is empty would match
    // the first of them.
    if (!device->node_name.empty() && device->node_name == wanted) return device;
  }
  return nullptr;
}

// "The input 'gone' is not among the inputs: 'system', 'feeder'." for a name
// that no entry of its list has; empty when the device was found.
std::string not_found_sentence(const std::vector<const ListedDevice*>& entries,
                               const std::optional<QString>& name, bool inputs) {
  if (chosen(entries, name, false) != nullptr) return {};
  const std::string kind = inputs ? "input" : "output";
  if (entries.empty()) {
    return name ? "The " + kind + " '" + local_text(*name) + "' is not there: there are no " + kind +
                      " devices."
                : "There are no " + kind + " devices.";
  }
  std::string text = "The " + kind + " '" + local_text(name.value_or(QString())) +
                     "' is not among the " + kind + "s:";
  std::vector<std::string> named;
  for (const ListedDevice* device : entries) {
    const std::string shown = local_text(device->name);
    // Devices that share a list name are told apart by nothing in this sentence, so each name is
    // shown once.
    if (std::find(named.begin(), named.end(), shown) != named.end()) continue;
    named.push_back(shown);
    // The separator goes by the names already shown, not by the position in the list, so a skipped
    // duplicate leaves no stray comma.
    text += (named.size() > 1 ? ", '" : " '") + shown + "'";
  }
  return text + ".";
}

// Where a refused value stands, with the value: "--taps '-5'", or "taps '-5'
// in settings file 'FIRcfg.ini'".
std::string value_source(const LiveConfiguration& configuration, std::size_t field) {
  // `field` is a position in filter_keys and equally in filter_from_file: 0 is the low cut-off, 1
  // the high one, and anything else is read as the taps. Changing the order of filter_keys means
  // changing the choice of text below as well.
  const SettingsKey key = filter_keys[field];
  const std::optional<QString>& text =
      field == 0 ? configuration.filter.low_cutoff
                 : (field == 1 ? configuration.filter.high_cutoff : configuration.filter.taps);
  // A value that the file continues over several lines stays on the one line.
  std::string value = "'" + local_text(text.value_or(QString())) + "'";
  std::replace_if(value.begin(), value.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  // Each field has its own flag, so one refusal can name an option for one value and the settings
  // file for another.
  if (configuration.filter_from_file[field]) {
    return std::string(settings_keys[static_cast<std::size_t>(key)].name) + " " + value +
           " in settings file '" + configuration.settings_path + "'";
  }
  const char* const option = key == SettingsKey::low_cutoff    ? "--low"
                             : key == SettingsKey::high_cutoff ? "--high"
                                                               : "--taps";
  return std::string(option) + " " + value;
}

// Which values the design refuses and why, each reason once with the values
// it covers: "--low '0': must be above 0 Hz", "--low '2000' and --high '200':
// the low cut-off must be below the high cut-off". A refusal that no value
// explains by itself gets the window's "Input Error" text.
std::string refusal_line(const LiveConfiguration& configuration, DesignRefusal refusal,
                         std::int64_t sample_rate) {
  const FilterTexts& texts = configuration.filter;
  const FilterNumbers numbers{read_real(texts.low_cutoff.value_or(QString())),
                              read_real(texts.high_cutoff.value_or(QString())),
                              read_whole(texts.taps.value_or(QString()))};
  // Each reason with the values it covers, in the order of the fields.
  std::vector<std::pair<std::string, std::string>> reasons;
  for (const SettingsKey key : refused_fields(refusal, numbers, sample_rate)) {
    const std::optional<std::string> reason = refused_value_reason(refusal, key, numbers, sample_rate);
    // A field without a reason of its own is passed over; when that holds for all of them, the
    // general text below is used.
    if (!reason) continue;
    // Turns the key back into the position that value_source() expects. The key must be one of
    // filter_keys, or the position would lie past the end.
    const auto field = static_cast<std::size_t>(
        std::find(filter_keys.begin(), filter_keys.end(), key) - filter_keys.begin());
    // Reasons are matched by their whole text, so two values share one entry only when the
    // sentence about them is identical.
    const auto same = std::find_if(reasons.begin(), reasons.end(),
                                   [&reason](const auto& entry) { return entry.second == *reason; });
    if (same != reasons.end()) {
      same->first += " and " + value_source(configuration, field);
    } else {
      reasons.emplace_back(value_source(configuration, field), *reason);
    }
  }
  if (reasons.empty()) {
    return "Input Error: " + local_text(refusal_text(refusal, sample_rate));
  }
  std::string line;
  for (const auto& [values, reason] : reasons) {
    line += (line.empty() ? "" : "; ") + values + ": " + reason;
  }
  return line;
}

std::string hz_text(double hz) {
  // Fifteen significant digits without trailing zeros: 200.0 is written "200" and 0.1 stays "0.1",
  // without the tail of its binary form.
  return QString::number(hz, 'g', 15).toStdString() + " Hz";
}

}  // namespace

std::string device_list_text(const std::vector<ListedDevice>& devices) {
  std::string text;
  for (const bool inputs : {true, false}) {
    const char* const mark = inputs ? "input: " : "output: ";
    const std::vector<const ListedDevice*> entries = listed(devices, inputs);
    if (entries.empty()) {
      text += std::string(mark) + (inputs ? no_input_devices_text : no_output_devices_text) + '\n';
    }
    for (const ListedDevice* device : entries) {
      text += mark + local_text(device->name);
      if (!device->node_name.empty()) text += " [" + device->node_name + "]";
      text += '\n';
    }
  }
  return text;
}

std::optional<std::string> no_device_line(const std::vector<ListedDevice>& devices) {
  // One device in either direction is enough to print the lists; the direction that has none then
  // shows its placeholder.
  if (!listed(devices, true).empty() || !listed(devices, false).empty()) return std::nullopt;
  return "ostrel-live: no devices: neither JACK nor ALSA (PipeWire, PulseAudio) offers a device to "
         "capture from or play to";
}

StreamPlan plan_stream(const LiveConfiguration& configuration,
                       const std::vector<ListedDevice>& devices, const StreamPlan* previous,
                       bool on_pipewire) {
  const std::vector<const ListedDevice*> inputs = listed(devices, true);
  const std::vector<const ListedDevice*> outputs = listed(devices, false);
  // The stream's own virtual device at one end: a device of its name.
  ListedDevice virtual_end;
  // Not a position in the host's list: this entry is made here and stands in for a listed device.
  virtual_end.index = -1;
  virtual_end.name = configuration.virtual_name;
  // Channels both ways, since the same entry serves as the input of a sink or the output of a
  // source.
  virtual_end.max_input_channels = virtual_end.max_output_channels = 2;
  // A sink is where other programs play to, so it takes the input end of this stream, and a source
  // takes the output end. The configured name for that end is not looked up. The pointer leads to
  // a local, so the plan must copy the device before this function returns.
  const ListedDevice* input = configuration.virtual_device == VirtualDevice::sink
                                  ? &virtual_end
                                  : chosen(inputs, configuration.input_name, on_pipewire);
  const ListedDevice* output = configuration.virtual_device == VirtualDevice::source
                                   ? &virtual_end
                                   : chosen(outputs, configuration.output_name, on_pipewire);
  if (input == nullptr || output == nullptr) {
    // The window's text, then which device and what there is instead.
    std::string line = std::string("ostrel-live: Device Error: ") + device_error_text;
    for (const bool of_inputs : {true, false}) {
      const std::string missing = not_found_sentence(
          of_inputs ? inputs : outputs,
          of_inputs ? configuration.input_name : configuration.output_name, of_inputs);
      if (!missing.empty()) line += " " + missing;
    }
    throw LiveFailure(line, exit_failed);
  }

  StreamPlan plan;
  plan.input = *input;
  plan.output = *output;
  plan.virtual_device = configuration.virtual_device;
  // A virtual device runs at the graph's rate, as the device at the other end.
  const ListedDevice& rate_of = configuration.virtual_device == VirtualDevice::sink ? *output : *input;
  const double rate = configuration.sample_rate ? static_cast<double>(*configuration.sample_rate)
                                                : rate_of.default_sample_rate;
  // Tested before the cast below, because converting a NaN, an infinity or a value beyond the
  // integer's range is undefined. The bound of 1e15 lies well inside 64 bits.
  if (!std::isfinite(rate) || std::fabs(rate) >= 1e15) {
    throw LiveFailure("ostrel-live: input device '" + local_text(rate_of.name) +
                          "' reports no usable default sample rate",
                      exit_failed);
  }
  // The cast drops the fraction, so 44100.7 becomes 44100. The rate has to be in the plan before
  // design_filter() runs, which reads it from there.
  plan.sample_rate = static_cast<std::int64_t>(rate);
  // The plan leaves with its defaults for the filter: no coefficients, filter_on false and a
  // latency of 0.
  if (configuration.no_filter) return plan;
  if (const std::optional<DesignRefusal> refusal =
          design_filter(configuration.filter, configuration.phase, plan, previous)) {
    throw LiveFailure("ostrel-live: " + refusal_line(configuration, *refusal, plan.sample_rate),
                      exit_refused);
  }
  // Set only here, since design_filter() leaves the flag to its caller.
  plan.filter_on = true;
  return plan;
}

std::optional<DesignRefusal> design_filter(const FilterTexts& texts, double phase, StreamPlan& plan,
                                           const StreamPlan* previous) {
  // value_or() returns a new QString; binding it to a const reference keeps it alive to the end of
  // the function.
  const QString& low = texts.low_cutoff.value_or(QString());
  const QString& high = texts.high_cutoff.value_or(QString());
  const QString& taps = texts.taps.value_or(QString());
  BandpassDesign design = design_bandpass_from_texts(low, high, taps, plan.sample_rate);
  // Must stay ahead of the first write to plan, which is promised unchanged on a refusal.
  if (design.refusal) return design.refusal;
  plan.phase = phase;
  // The linear design is made every time and compared coefficient by coefficient, so only the
  // phase's design is saved. `previous` must not be `plan` itself: its phase has just been
  // overwritten, and a changed phase would then pass for the same one. A plan that never had a
  // filter holds no linear coefficients and so does not match a design that has some.
  const bool same_filter =
      previous != nullptr && previous->phase == plan.phase && previous->linear_coeffs == design.coeffs;
  if (same_filter) {
    plan.coeffs = previous->coeffs;
    // The latency belongs to the coefficients and is lent together with them, as the peak is known
    // only from design_phase().
    plan.latency_frames = previous->latency_frames;
  } else {
    PhasedFilter phased = design_phase(design.coeffs, plan.phase);
    plan.coeffs = std::move(phased.coeffs);
    plan.latency_frames = static_cast<std::uint32_t>(phased.peak);
  }
  // Moved last, because both the comparison and design_phase() above still need these
  // coefficients.
  plan.linear_coeffs = std::move(design.coeffs);
  plan.low_cutoff = read_real(low).value_or(0.0);
  plan.high_cutoff = read_real(high).value_or(0.0);
  return std::nullopt;
}

std::string start_line(const StreamPlan& plan) { return "ostrel-live: " + stream_description(plan); }

std::string stream_description(const StreamPlan& plan) {
  // The input end carries "the sink" and the output end "the source", matching the ends that
  // plan_stream() gives a virtual device.
  const std::string from = (plan.virtual_device == VirtualDevice::sink ? "the sink '" : "'") +
                           local_text(plan.input.name) + "'";
  const std::string to = (plan.virtual_device == VirtualDevice::source ? "the source '" : "'") +
                         local_text(plan.output.name) + "'";
  return "playing from " + from + " to " + to + " at " + std::to_string(plan.sample_rate) +
         " Hz, " + filter_description(plan);
}

std::string filter_description(const StreamPlan& plan) {
  // Coefficients kept while the filter is switched off still read as unfiltered, for the text
  // tells what is heard.
  if (!plan.filter_on || plan.coeffs.empty()) return "unfiltered (pass-through)";
  std::string text = "band-pass " + hz_text(plan.low_cutoff) + " to " + hz_text(plan.high_cutoff) +
                     ", " + std::to_string(plan.linear_coeffs.size()) + " taps";
  // The taps named so far are those of the linear design; the count played is added below only
  // where the phase's design has another length.
  if (plan.phase >= linear_phase) return text;
  text += ", " + tools::phase_text(plan.phase);
  if (plan.coeffs.size() != plan.linear_coeffs.size()) {
    text += " (" + std::to_string(plan.coeffs.size()) + " played)";
  }
  return text;
}

}  // namespace ostrel::live
