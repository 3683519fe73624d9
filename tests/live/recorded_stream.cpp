// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorded_stream.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

#include "stream_alignment.h"

namespace {

constexpr std::size_t block_frames = 2048;

// y[t] = sum of b[m] * x[t - m], with every x before the first one taken as
// `past`, summed in double and rounded to float like the stream's output. A
// plain convolution, independent of the project's filter engine.
std::vector<float> reference_filter(const std::vector<double>& b, std::span<const float> x,
                                    double past) {
  // With b = {0.5, 0.5} and x = {1, 3}, a past of 1 gives {1, 2} and a past of 0 gives {0.5, 2}.
  // The past matters only for the first b.size() - 1 outputs; from there on both agree.
  std::vector<float> y(x.size());
  for (std::size_t t = 0; t < x.size(); ++t) {
    double sum = 0.0;
    for (std::size_t m = 0; m < b.size(); ++m) {
      sum += b[m] * (m <= t ? static_cast<double>(x[t - m]) : past);
    }
    y[t] = static_cast<float>(sum);
  }
  return y;
}

std::vector<float> live_start_reference(const std::vector<double>& b, std::span<const float> x,
                                        float first_played) {
  // Needs at least one frame in x. The two candidates differ only near the start, so the first
  // played sample decides: with b = {0.5, 0.5} and x[0] = 1 they begin at 1.0 and 0.5, and a
  // played 0.98 selects the constant past. A tie does so too.
  std::vector<float> from_signal = reference_filter(b, x, static_cast<double>(x[0]));
  std::vector<float> from_silence = reference_filter(b, x, 0.0);
  return std::abs(first_played - from_signal[0]) <= std::abs(first_played - from_silence[0])
             ? from_signal
             : from_silence;
}

// The convolution of the whole signal with b from silence.
std::vector<double> convolve(const std::vector<double>& b, std::span<const float> x) {
  std::vector<double> y(x.size());
  for (std::size_t t = 0; t < x.size(); ++t) {
    double sum = 0.0;
    // Stops the sum at the signal's first sample, so t - m never goes below zero. b must not be
    // empty, or b.size() - 1 would wrap around; the caller convolves only when there are
    // coefficients.
    const std::size_t last = std::min(t, b.size() - 1);
    for (std::size_t m = 0; m <= last; ++m) sum += b[m] * static_cast<double>(x[t - m]);
    y[t] = sum;
  }
  return y;
}

}  // namespace

// Both channels must be equally long, since right is indexed by left's size. Silence inside the
// sound stays in the span: frames 0, 0, 0.5, 0, 0.2, 0 give [2, 5). If nothing sounds after from,
// start reaches the end and the span is empty.
SoundSpan sounding_span(std::span<const float> left, std::span<const float> right,
                        std::size_t from) {
  const auto sounds = [&](std::size_t i) { return left[i] != 0.0f || right[i] != 0.0f; };
  SoundSpan span;
  span.start = std::min(from, left.size());
  while (span.start < left.size() && !sounds(span.start)) ++span.start;
  span.end = left.size();
  while (span.end > span.start && !sounds(span.end - 1)) --span.end;
  return span;
}

std::size_t first_silence(std::span<const float> left, std::span<const float> right,
                          std::size_t from, std::size_t to, std::size_t min_frames) {
  std::size_t run = 0;
  for (std::size_t i = from; i < to; ++i) {
    // A frame that sounds in either channel resets the run. With min_frames 3 and silence from
    // frame 10, the run reaches 3 at i = 12, and 12 + 1 - 3 gives back its first frame, 10. The
    // caller keeps to within both channels.
    run = left[i] == 0.0f && right[i] == 0.0f ? run + 1 : 0;
    if (run >= min_frames) return i + 1 - run;
  }
  return to;
}

QString compare_with_signal(const StereoSignal& signal, const RecordedStream& recording,
                            SoundSpan span, const StreamExpectation& expected,
                            const QString& csv_dir, const QString& csv_name) {
  const bool filtered = !expected.coeffs.empty();
  const std::size_t length = span.end - span.start;
  // Placed by a stretch after the first block, where the filter no longer
  // remembers its start.
  constexpr std::size_t skip = block_frames;
  constexpr std::size_t window_length = 8 * block_frames;
  // The skipped block and the window need 2048 + 16384 = 18432 frames. This check also keeps the
  // stretch taken below inside the span.
  if (length < skip + window_length) {
    return QStringLiteral("the stream sounded for only %1 frames").arg(length);
  }
  std::vector<double> expected_left;
  if (filtered) {
    // The recording is placed against the filtered signal, so that the filter's own delay does not
    // shift the lag. Only the left channel is used for this; the right must then match at the same
    // place, so a shift between the channels shows as a fault.
    expected_left = convolve(expected.coeffs, signal.left);
  } else {
    expected_left.assign(signal.left.begin(), signal.left.end());
  }
  const std::vector<double> stretch(
      recording.left.begin() + static_cast<std::ptrdiff_t>(span.start + skip),
      recording.left.begin() + static_cast<std::ptrdiff_t>(span.start + skip + window_length));
  const std::size_t lag = best_fitting_lag(expected_left, stretch);
  // The first test must come before the subtraction, which is unsigned and would wrap. The second
  // keeps the whole span inside the signal, so the subspans taken below are valid.
  if (lag < skip || lag - skip + length > signal.left.size()) {
    return QStringLiteral("the recording matches the signal at %1, where %2 frames of stream do "
                          "not fit")
        .arg(lag)
        .arg(length);
  }
  // The stretch began one block into the sound, so the sound itself began that much earlier in the
  // signal: a lag of 5000 means signal frame 2952.
  const std::size_t offset = lag - skip;

  const auto compare = [&](const char* channel, std::span<const float> recorded,
                           std::span<const float> signal_channel,
                           std::span<const float> feeder_played) -> QString {
    const std::span<const float> fed = signal_channel.subspan(offset, length);
    std::vector<float> reference;
    if (!filtered) {
      reference.assign(fed.begin(), fed.end());
    } else if (expected.from_live_start) {
      reference = live_start_reference(expected.coeffs, fed, recorded[0]);
    } else {
      // Mid-stream: the filter has run on the signal long before; its past is
      // the signal's own.
      const std::size_t history = std::min(offset, expected.coeffs.size() - 1);
      // The filter starts up to b.size() - 1 frames early, and those outputs are then dropped.
      // With 101 coefficients and offset 5000 it starts at frame 4900, so each kept output sums
      // real samples only. With offset 30 just 30 frames exist, and what lies before them is taken
      // as the signal's first sample.
      const std::vector<float> with_past = reference_filter(
          expected.coeffs, signal_channel.subspan(offset - history, length + history),
          static_cast<double>(signal_channel[offset - history]));
      reference.assign(with_past.begin() + static_cast<std::ptrdiff_t>(history), with_past.end());
      // A stream that adds no delay may sound first in the very cycle that the
      // recording begins: no silence before it, and yet its live start. Its
      // first sample tells which.
      std::vector<float> started = live_start_reference(expected.coeffs, fed, recorded[0]);
      // Only a strictly better fit changes the reference, so a tie keeps the mid-stream one.
      if (std::abs(recorded[0] - started[0]) < std::abs(recorded[0] - reference[0])) {
        reference = std::move(started);
      }
    }
    // Filtered samples may differ by rounding, as the reference is summed in another way; a copy
    // has no arithmetic to excuse a difference.
    const double tolerance = filtered ? 1e-5 : 0.0;
    std::size_t faults = 0;
    std::size_t first_fault = length;
    double worst = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      const double difference = std::abs(static_cast<double>(recorded[i]) - reference[i]);
      worst = std::max(worst, difference);
      // The count rises only when the tolerance is exceeded, and its old value tells whether this
      // is the first time: faults at 7 and 9 leave a count of 2 and a first fault of 7.
      if (difference > tolerance && faults++ == 0) first_fault = i;
    }
    if (faults == 0) return {};
    const QString csv_path =
        QDir(csv_dir).filePath(QStringLiteral("%1-%2.csv").arg(csv_name, QLatin1String(channel)));
    QFile csv(csv_path);
    if (csv.open(QIODevice::WriteOnly | QIODevice::Text)) {
      csv.write("frame,fed,played,expected,feeder\n");
      for (std::size_t i = 0; i < length; ++i) {
        // Nine significant digits tell any two floats apart, so a difference of one bit still
        // shows in the table. The feeder column is 0 where its samples are not known.
        csv.write(QStringLiteral("%1,%2,%3,%4,%5\n")
                      .arg(i)
                      .arg(static_cast<double>(fed[i]), 0, 'g', 9)
                      .arg(static_cast<double>(recorded[i]), 0, 'g', 9)
                      .arg(static_cast<double>(reference[i]), 0, 'g', 9)
                      .arg(i < feeder_played.size() ? static_cast<double>(feeder_played[i]) : 0.0,
                           0, 'g', 9)
                      .toLatin1());
      }
    }
    return QStringLiteral("%1 channel: %2 of %3 frames differ from what the %4 gives (allowed "
                          "%5), the first at stream frame %6 (block %7): played %8, expected "
                          "%9; largest difference %10; table in %11")
        .arg(QLatin1String(channel))
        .arg(faults)
        .arg(length)
        .arg(filtered ? QStringLiteral("filter") : QStringLiteral("signal fed in"))
        .arg(tolerance)
        .arg(first_fault)
        .arg(first_fault / block_frames)
        .arg(static_cast<double>(recorded[first_fault]), 0, 'g', 9)
        .arg(static_cast<double>(reference[first_fault]), 0, 'g', 9)
        .arg(worst)
        .arg(csv_path);
  };
  const auto played_by_feeder = [&](std::span<const float> fed) {
    // The feeder's samples are used only if they cover the whole span; otherwise the result is
    // empty, as subspan must not reach past the end.
    return fed.size() >= span.end ? fed.subspan(span.start, length) : std::span<const float>();
  };
  const QString left_fault = compare("left", recording.left.subspan(span.start, length),
                                     signal.left, played_by_feeder(recording.fed_left));
  if (!left_fault.isEmpty()) return left_fault;
  return compare("right", recording.right.subspan(span.start, length), signal.right,
                 played_by_feeder(recording.fed_right));
}
