// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/stream_plan.h"

#include "live/live_failure.h"
#include "settings/number_reader.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ostrel::live {
namespace {

const char* const device_error_text = "Selected input or output device not found.";

std::string local_text(const QString& text) { return text.toLocal8Bit().toStdString(); }
const std::string& local_text(const std::string& text) { return text; }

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
                           const std::optional<QString>& name) {
  if (entries.empty()) return nullptr;
  if (!name) return entries.front();
  for (const ListedDevice* device : entries) {
    if (device->name == name->toStdString()) return device;
  }
  return nullptr;
}

// "The input 'gone' is not among the inputs: 'system', 'feeder'." for a name
// that no entry of its list has; empty when the device was found.
std::string not_found_sentence(const std::vector<const ListedDevice*>& entries,
                               const std::optional<QString>& name, bool inputs) {
  if (chosen(entries, name) != nullptr) return {};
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
    if (std::find(named.begin(), named.end(), shown) != named.end()) continue;
    named.push_back(shown);
    text += (named.size() > 1 ? ", '" : " '") + shown + "'";
  }
  return text + ".";
}

std::string hz_text(double hz) {
  return QString::number(hz, 'g', 15).toStdString() + " Hz";
}

}  // namespace

std::string device_list_text(const std::vector<ListedDevice>& devices) {
  std::string text;
  for (const bool inputs : {true, false}) {
    const char* const mark = inputs ? "input: " : "output: ";
    const std::vector<const ListedDevice*> entries = listed(devices, inputs);
    if (entries.empty()) {
      text += std::string(mark) + (inputs ? "No Input Devices Found" : "No Output Devices Found") + '\n';
    }
    for (const ListedDevice* device : entries) text += mark + local_text(device->name) + '\n';
  }
  return text;
}

StreamPlan plan_stream(const LiveConfiguration& configuration,
                       const std::vector<ListedDevice>& devices) {
  const std::vector<const ListedDevice*> inputs = listed(devices, true);
  const std::vector<const ListedDevice*> outputs = listed(devices, false);
  const ListedDevice* input = chosen(inputs, configuration.input_name);
  const ListedDevice* output = chosen(outputs, configuration.output_name);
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
  const double rate = configuration.sample_rate ? static_cast<double>(*configuration.sample_rate)
                                                : input->default_sample_rate;
  if (!std::isfinite(rate) || std::fabs(rate) >= 1e15) {
    throw LiveFailure("ostrel-live: input device '" + local_text(input->name) +
                          "' reports no usable default sample rate",
                      exit_failed);
  }
  plan.sample_rate = static_cast<std::int64_t>(rate);
  if (configuration.no_filter) return plan;
  if (const std::optional<std::string> refusal = design_filter(configuration.filter, plan)) {
    throw LiveFailure("ostrel-live: Input Error: " + *refusal, exit_refused);
  }
  plan.filter_on = true;
  return plan;
}

std::optional<std::string> design_filter(const FilterTexts& texts, StreamPlan& plan) {
  const QString& low = texts.low_cutoff.value_or(QString());
  const QString& high = texts.high_cutoff.value_or(QString());
  const QString& taps = texts.taps.value_or(QString());
  BandpassDesign design = design_bandpass_from_texts(low, high, taps, plan.sample_rate);
  if (design.refusal) return local_text(refusal_text(*design.refusal, plan.sample_rate));
  plan.coeffs = std::move(design.coeffs);
  plan.low_cutoff = read_real(low).value_or(0.0);
  plan.high_cutoff = read_real(high).value_or(0.0);
  return std::nullopt;
}

std::string start_line(const StreamPlan& plan) { return "ostrel-live: " + stream_description(plan); }

std::string stream_description(const StreamPlan& plan) {
  return "playing from '" + local_text(plan.input.name) + "' to '" + local_text(plan.output.name) +
         "' at " + std::to_string(plan.sample_rate) + " Hz, " + filter_description(plan);
}

std::string filter_description(const StreamPlan& plan) {
  if (!plan.filter_on || plan.coeffs.empty()) return "unfiltered (pass-through)";
  return "band-pass " + hz_text(plan.low_cutoff) + " to " + hz_text(plan.high_cutoff) + ", " +
         std::to_string(plan.coeffs.size()) + " taps";
}

}  // namespace ostrel::live
