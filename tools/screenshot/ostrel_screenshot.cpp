// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-screenshot: the README's picture of the window at work. It runs the
// window against the demo's JACK server (scripts/screenshot.sh starts it with the
// looping test signal), chooses the signal "feeder" as input and the server's
// "system" as output, sets 200 to 2000 Hz at 101 taps (what the demo fills in), ticks "Connect stream"
// and "Filter Active", waits until the output analyser shows the band-pass, and
// saves the window as a PNG file.
//
// Usage: ostrel-screenshot OUTPUT.png
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

#include "app/audio_filter_gui.h"
#include "spectrum/input_spectrum_analyser_widget.h"
#include "spectrum/spectrum_analyser_widget.h"

namespace {

// Large enough that the analysers' scale labels stand clear of each other.
constexpr int window_width = 1200;
constexpr int window_height = 720;
// The JACK server starts at once; a picture that takes longer is a fault.
constexpr int deadline_ms = 30000;
// The mean of up to five block spectra is drawn: after this many refreshes that
// all show the band-pass, every spectrum in it was filtered.
constexpr int settled_refreshes = 3;

void fail(const QString& reason) {
  std::fprintf(stderr, "ostrel-screenshot: %s\n", qPrintable(reason));
  QCoreApplication::exit(1);
}

// The mean level of the bins from low_hz to high_hz.
double mean_level(const std::vector<double>& spectrum, std::int64_t sample_rate, double low_hz,
                  double high_hz) {
  const double bin_hz =
      static_cast<double>(sample_rate) / static_cast<double>(ostrel::BlockProcessor::block_frames);
  double sum = 0.0;
  int count = 0;
  for (std::size_t bin = 0; bin < spectrum.size(); ++bin) {
    const double hz = static_cast<double>(bin) * bin_hz;
    if (hz >= low_hz && hz <= high_hz) {
      sum += spectrum[bin];
      ++count;
    }
  }
  return count > 0 ? sum / count : 0.0;
}

// The band-pass is plain to see when the output's stop band lies well below its
// pass band while the input's does not. The output analyser stops at -70 dB, where
// the filtered stop band lies, and the test signal's noise reaches it about 20 dB
// above that.
bool shows_band_pass(const AudioFilterGUI& window) {
  const std::vector<double>& input = window.input_analyser->data();
  const std::vector<double>& output = window.output_analyser->data();
  if (input.empty() || output.empty()) return false;
  const auto drop = [&](const std::vector<double>& spectrum) {
    return mean_level(spectrum, window.sample_rate, 300.0, 1800.0) -
           mean_level(spectrum, window.sample_rate, 2700.0, 3900.0);
  };
  return drop(output) >= 15.0 && drop(input) < 5.0;
}

bool select(QComboBox* combo, const QString& name) {
  const int index = combo->findText(name);
  if (index < 0) return false;
  combo->setCurrentIndex(index);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: ostrel-screenshot OUTPUT.png\n");
    return 2;
  }
  const QString output_path = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();

  // The window reads and writes FIRcfg.ini where it runs: keep it from the user's.
  QTemporaryDir work;
  if (!work.isValid() || !QDir::setCurrent(work.path())) {
    std::fprintf(stderr, "ostrel-screenshot: no temporary folder to run in\n");
    return 1;
  }

  AudioFilterGUI window;
  if (!select(window.input_device_combo, QStringLiteral("feeder")) ||
      !select(window.output_device_combo, QStringLiteral("system"))) {
    std::fprintf(stderr,
                 "ostrel-screenshot: the demo's devices 'feeder' and 'system' are not listed; "
                 "run it through scripts/screenshot.sh\n");
    return 1;
  }
  window.low_freq_input->setText(QStringLiteral("200"));
  window.high_freq_input->setText(QStringLiteral("2000"));
  window.taps_input->setText(QStringLiteral("101"));
  window.resize(window_width, window_height);
  window.show();

  // A message box would wait for a click that never comes: report it and end.
  QTimer box_watch;
  QObject::connect(&box_watch, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      fail(QStringLiteral("the window said \"%1: %2\"").arg(box->windowTitle(), box->text()));
      box->done(0);
    }
  });
  box_watch.start(100);

  QTimer::singleShot(0, &window, [&window] {
    window.connect_stream_checkbox->setChecked(true);
    if (!window.connect_stream_checkbox->isChecked()) return;  // the box said why
    window.filter_active_checkbox->setChecked(true);
  });

  int refreshes_with_band_pass = 0;
  std::vector<double> last_output;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const std::vector<double>& output = window.output_analyser->data();
    if (output == last_output) return;  // no refresh since the last look
    last_output = output;
    refreshes_with_band_pass = shows_band_pass(window) ? refreshes_with_band_pass + 1 : 0;
    if (refreshes_with_band_pass < settled_refreshes) return;
    watch.stop();
    if (!window.grab().save(output_path, "PNG")) {
      fail(QStringLiteral("cannot write %1").arg(output_path));
      return;
    }
    std::printf("Wrote %s\n", qPrintable(output_path));
    window.close();
  });
  watch.start(50);

  QTimer::singleShot(deadline_ms, [] {
    fail(QStringLiteral("the output analyser showed no band-pass within %1 s").arg(deadline_ms / 1000));
  });
  return QApplication::exec();
}
