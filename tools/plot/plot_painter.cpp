// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot_painter.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <cmath>
#include <memory>
#include <vector>

namespace ostrel::plot {
namespace {

// Dark on light; the two spectra in colours that stay apart for the common
// colour-vision deficiencies (Okabe and Ito's orange and blue).
const QColor background(255, 255, 255);
// Pens and text share this one near-black, and most drawing steps set their own pen, so a new step
// should set its pen too and not rely on what the step before left in the painter.
const QColor ink(20, 20, 20);
const QColor grid_major(190, 190, 190);
const QColor grid_minor(228, 228, 228);
// The same blue as output_colour: the two never meet in one panel, since the gain curve is drawn
// in the response's panel and the output in that of the spectra.
const QColor response_colour(0, 90, 160);
const QColor cutoff_colour(200, 60, 40);
const QColor input_colour(230, 140, 0);
const QColor output_colour(0, 90, 160);
const QColor delay_colour(0, 158, 115);

// Sizes in pixels, not points, so that text keeps its proportion to the fixed picture size, and
// the widths measured with QFontMetrics hold for PNG and SVG alike.
constexpr int title_px = 28;
constexpr int label_px = 22;
constexpr int tick_px = 19;

QFont font_of(int pixels, bool bold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// Whole thousands are shortened: 2000 gives "2k" and 20000 "20k", while 1500 leaves a remainder of
// 500 and stays "1500".
QString hz_text(double hz) {
  if (hz >= 1000.0 && std::fmod(hz, 1000.0) == 0.0) {
    return QString::number(hz / 1000.0, 'g', 6) + QStringLiteral("k");
  }
  return QString::number(hz, 'g', 6);
}

// One panel: a frequency axis shared by both, its own dB axis.
class Panel {
 public:
  // Needs 0 < lowest_hz < highest_hz and bottom_db < top_db: x() and y() divide by the
  // differences, and the logarithm of 0 is minus infinity.
  Panel(QRectF area, double lowest_hz, double highest_hz, double bottom_db, double top_db)
      : area_(area),
        log_low_(std::log10(lowest_hz)),
        log_high_(std::log10(highest_hz)),
        bottom_(bottom_db),
        top_(top_db) {}

  // Linear in the logarithm, so each decade takes the same width: on an axis from 20 to 20000 Hz,
  // 200 Hz lies one third of the way across. The result isn't clamped; a frequency off the axis
  // falls outside area_, and callers clip for that.
  double x(double hz) const {
    return area_.left() + (std::log10(hz) - log_low_) / (log_high_ - log_low_) * area_.width();
  }
  // Pixel rows grow downwards, so the height is taken off the bottom edge: from -100 to 0 dB, -25
  // dB lies three quarters of the way up. Clamping puts minus infinity, the level of a bin with no
  // power, on the bottom edge rather than at a coordinate that can't be drawn.
  double y(double db) const {
    const double clamped = std::clamp(db, bottom_, top_);
    return area_.bottom() - (clamped - bottom_) / (top_ - bottom_) * area_.height();
  }
  const QRectF& area() const { return area_; }

  // Leaves the painter with the label font and the ink pen; callers that draw text afterwards set
  // their own.
  void draw_axes(QPainter& painter, const QString& y_label, double db_step,
                 bool frequency_label) const {
    painter.setFont(font_of(tick_px));
    // Measures the tick font, and is used again at the end to clear the row of tick labels when
    // the axis title is placed below them.
    const QFontMetrics metrics(painter.font());
    // Frequency lines at 1, 2 and 5 of each decade, labelled; the others faint.
    for (int decade = static_cast<int>(std::floor(log_low_));
         decade <= static_cast<int>(std::ceil(log_high_)); ++decade) {
      for (int digit = 1; digit <= 9; ++digit) {
        const double hz = digit * std::pow(10.0, decade);
        // The loop covers whole decades, so lines beyond the axis are skipped here: from 20 to
        // 20000 Hz, 10 Hz is dropped and 20 Hz kept. The tolerance keeps a line that lies exactly
        // on an end of the axis when its logarithm rounds to the wrong side.
        if (std::log10(hz) < log_low_ - 1e-9 || std::log10(hz) > log_high_ + 1e-9) {
          continue;
        }
        const bool labelled = digit == 1 || digit == 2 || digit == 5;
        painter.setPen(QPen(labelled ? grid_major : grid_minor, 1.0));
        const double at = x(hz);
        painter.drawLine(QPointF(at, area_.top()), QPointF(at, area_.bottom()));
        if (labelled) {
          painter.setPen(ink);
          const QString text = hz_text(hz);
          const double width = metrics.horizontalAdvance(text);
          // drawText takes the baseline, not the top of the text, hence the ascent added to the
          // gap of 6 pixels.
          painter.drawText(QPointF(at - width / 2.0, area_.bottom() + metrics.ascent() + 6), text);
        }
      }
    }
    // Starts at the first multiple of the step inside the axis: for a bottom of -130 and a step of
    // 20, ceil(-6.5) is -6, so the first line is at -120. db_step must be positive or the loop
    // wouldn't end; the tolerance keeps the line at the top edge despite rounding in the sum.
    for (double db = std::ceil(bottom_ / db_step) * db_step; db <= top_ + 1e-9; db += db_step) {
      painter.setPen(QPen(grid_major, 1.0));
      painter.drawLine(QPointF(area_.left(), y(db)), QPointF(area_.right(), y(db)));
      painter.setPen(ink);
      const QString text = QString::number(db, 'g', 4);
      const double width = metrics.horizontalAdvance(text);
      painter.drawText(QPointF(area_.left() - width - 8, y(db) + metrics.ascent() / 2.0 - 2), text);
    }
    // The frame comes after the grid, so that it covers the pale lines lying on its edges.
    painter.setPen(QPen(ink, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area_);

    painter.setFont(font_of(label_px));
    const QFontMetrics label_metrics(painter.font());
    painter.save();
    // After the turn by -90 degrees text runs upwards, so it starts half its length below the
    // panel's middle to be centred: a label 120 pixels long starts 60 below.
    painter.translate(area_.left() - 78,
                      area_.center().y() + label_metrics.horizontalAdvance(y_label) / 2.0);
    painter.rotate(-90);
    painter.drawText(QPointF(0, 0), y_label);
    painter.restore();
    if (frequency_label) {
      const QString text = QStringLiteral("Frequency (Hz)");
      painter.drawText(QPointF(area_.center().x() - label_metrics.horizontalAdvance(text) / 2.0,
                               area_.bottom() + metrics.height() + label_metrics.height() + 10),
                       text);
    }
  }

  // Draws as many points as the shorter of hz and db has; both must be in the same order, as point
  // i pairs hz[i] with db[i].
  void draw_curve(QPainter& painter, const std::vector<double>& hz, const std::vector<double>& db,
                  const QColor& colour, double width) const {
    QPainterPath path;
    for (std::size_t i = 0; i < hz.size() && i < db.size(); ++i) {
      const QPointF point(x(hz[i]), y(db[i]));
      if (i == 0) {
        // The first point has to move: a path begun with lineTo would start with a stroke from the
        // picture's origin.
        path.moveTo(point);
      } else {
        path.lineTo(point);
      }
    }
    painter.save();
    // y() keeps the points inside, but the pen has width, and a curve lying on the bottom edge
    // would spill half of it over the frame. The restore() below lifts the clip again.
    painter.setClipRect(area_);
    painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
  }

 private:
  QRectF area_;
  double log_low_;
  double log_high_;
  double bottom_;
  double top_;
};

void draw_response(QPainter& painter, const Panel& panel, const PlotData& data,
                   const FilterResponse& response) {
  painter.save();
  // x() doesn't clamp, so a cut-off beyond the frequency axis would otherwise be drawn across the
  // margin.
  painter.setClipRect(panel.area());
  // The -6 dB line, and the two cut-offs as designed.
  painter.setPen(QPen(ink, 1.0, Qt::DotLine));
  painter.drawLine(QPointF(panel.area().left(), panel.y(-6.0)),
                   QPointF(panel.area().right(), panel.y(-6.0)));
  painter.setPen(QPen(cutoff_colour, 2.0, Qt::DashLine));
  for (const double hz : {response.low_cutoff, response.high_cutoff}) {
    painter.drawLine(QPointF(panel.x(hz), panel.area().top()),
                     QPointF(panel.x(hz), panel.area().bottom()));
  }
  painter.restore();
  // Drawn after the dotted and dashed lines so that the curve stays whole where it crosses them.
  panel.draw_curve(painter, data.frequencies, response.db, response_colour, 2.5);

  painter.setFont(font_of(label_px));
  const QFontMetrics metrics(painter.font());
  // The labels give the -6 dB points held in the response, which need not equal the designed
  // cut-offs marked by the dashed lines. The low one goes to the left of its point and the high
  // one to the right, which leaves the band between them free.
  const auto label = [&](double hz, bool left_of_line) {
    const QString text = QStringLiteral("-6 dB at %1 Hz").arg(QString::number(hz, 'f', 1));
    const double width = metrics.horizontalAdvance(text);
    double at = left_of_line ? panel.x(hz) - width - 12 : panel.x(hz) + 12;
    // Pushes the text back inside the panel when its point is near an edge: 50 pixels from the
    // left with a text 200 wide, it would start at -162 and is moved to 6. The box reaches 4
    // pixels further, so 2 remain to the frame.
    at = std::clamp(at, panel.area().left() + 6, panel.area().right() - width - 6);
    const double top = panel.y(-6.0) + 10;
    const QRectF box(at - 4, top, width + 8, metrics.height() + 4);
    // Nearly opaque: the text stays legible over grid and curve, which still show through faintly.
    painter.fillRect(box, QColor(255, 255, 255, 230));
    painter.setPen(cutoff_colour);
    painter.drawText(QPointF(at, top + 2 + metrics.ascent()), text);
  };
  // A point that is absent simply gets no label.
  if (response.low_minus_6db) {
    label(*response.low_minus_6db, true);
  }
  if (response.high_minus_6db) {
    label(*response.high_minus_6db, false);
  }
}

// The played filter's group delay over the band, on an axis of its own at the
// panel's right, from 0 at the bottom to delay_axis_top_ms at the top.
void draw_delay(QPainter& painter, const Panel& panel, const FilterResponse& response) {
  const QRectF& area = panel.area();
  const double top_ms = response.delay_axis_top_ms;
  // Maps milliseconds as Panel::y() maps dB: with a top of 50, 20 ms lies at 0.4 of the height.
  // Needs top_ms above 0; delays below 0 or above the top are drawn on the edge.
  const auto y = [&](double ms) {
    return area.bottom() - std::clamp(ms / top_ms, 0.0, 1.0) * area.height();
  };
  painter.setFont(font_of(tick_px));
  const QFontMetrics metrics(painter.font());
  painter.setPen(delay_colour);
  // Six ticks at fifths of the axis, so a top of 50 reads 0, 10, 20 and so on to 50. They stand
  // outside the panel, in the wider right margin that draw() leaves.
  for (int tick = 0; tick <= 5; ++tick) {
    const double ms = top_ms * tick / 5.0;
    painter.drawLine(QPointF(area.right(), y(ms)), QPointF(area.right() + 6, y(ms)));
    painter.drawText(QPointF(area.right() + 10, y(ms) + metrics.ascent() / 2.0 - 2),
                     QString::number(ms, 'g', 4));
  }
  painter.setFont(font_of(label_px));
  const QFontMetrics label_metrics(painter.font());
  const QString label = QStringLiteral("Group delay (ms)");
  painter.save();
  // Turned the other way from the dB label, this text runs downwards, so it starts half its length
  // above the middle.
  painter.translate(area.right() + 96, area.center().y() - label_metrics.horizontalAdvance(label) / 2.0);
  painter.rotate(90);
  painter.drawText(QPointF(0, 0), label);
  painter.restore();

  // Built here and not by draw_curve(), which would place the values on the dB axis; the
  // frequencies still go through the panel's x().
  QPainterPath path;
  for (std::size_t i = 0; i < response.delay_frequencies.size() && i < response.delay_ms.size(); ++i) {
    const QPointF point(panel.x(response.delay_frequencies[i]), y(response.delay_ms[i]));
    if (i == 0) {
      path.moveTo(point);
    } else {
      path.lineTo(point);
    }
  }
  painter.save();
  painter.setClipRect(area);
  painter.setPen(QPen(delay_colour, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();

  // What the two curves are, the phase named with the delay; below the -6 dB
  // points' labels, which hang from the -6 dB line.
  const QString gain_text = QStringLiteral("Gain");
  const QString delay_text = QStringLiteral("Group delay, ") + QString::fromStdString(response.phase);
  const double line = 40;
  // The width is 12 of margin, the 40 pixel sample line, 12 of gap, the longer text and 12 of
  // margin; a text of 200 makes 276. The texts start at 24 + line for the same reason, so change
  // these together.
  const double width = line + 12 +
                       std::max(label_metrics.horizontalAdvance(gain_text),
                                label_metrics.horizontalAdvance(delay_text)) +
                       24;
  const double row = label_metrics.height() + 6;
  // The labels of draw_response() end one text height and 14 pixels below the -6 dB line; starting
  // at a text height and 28 leaves 14 pixels between them and this box.
  const QRectF box(area.right() - width - 12, panel.y(-6.0) + label_metrics.height() + 28, width,
                   2 * row + 12);
  painter.setPen(QPen(ink, 1.0));
  // The filled box hides what is under it, so it has to come after the curves.
  painter.setBrush(background);
  painter.drawRect(box);
  int index = 0;
  for (const auto& [text, colour] :
       {std::pair{gain_text, response_colour}, std::pair{delay_text, delay_colour}}) {
    // The middle of each row: with rows of 34 pixels, 23 and 57 below the box's top.
    const double middle = box.top() + 6 + row * index + row / 2.0;
    painter.setPen(QPen(colour, 5.0));
    painter.drawLine(QPointF(box.left() + 12, middle), QPointF(box.left() + 12 + line, middle));
    painter.setPen(ink);
    painter.drawText(QPointF(box.left() + 24 + line, middle + label_metrics.ascent() / 2.0 - 2), text);
    ++index;
  }
}

// Uses the same box layout as the key in draw_delay(), but in the panel's top right corner. The
// box is filled, so call it after the curves.
void draw_legend(QPainter& painter, const Panel& panel) {
  painter.setFont(font_of(label_px));
  const QFontMetrics metrics(painter.font());
  const QString input_text = QStringLiteral("Input");
  const QString output_text = QStringLiteral("Output");
  const double line = 40;
  const double width =
      line + 12 +
      std::max(metrics.horizontalAdvance(input_text), metrics.horizontalAdvance(output_text)) + 24;
  const double row = metrics.height() + 6;
  const QRectF box(panel.area().right() - width - 12, panel.area().top() + 12, width, 2 * row + 12);
  painter.setPen(QPen(ink, 1.0));
  painter.setBrush(background);
  painter.drawRect(box);
  int index = 0;
  for (const auto& [text, colour] :
       {std::pair{input_text, input_colour}, std::pair{output_text, output_colour}}) {
    const double middle = box.top() + 6 + row * index + row / 2.0;
    painter.setPen(QPen(colour, 5.0));
    painter.drawLine(QPointF(box.left() + 12, middle), QPointF(box.left() + 12 + line, middle));
    painter.setPen(ink);
    painter.drawText(QPointF(box.left() + 24 + line, middle + metrics.ascent() / 2.0 - 2), text);
    ++index;
  }
}

// Needs at least one frequency, as front() and back() are taken unchecked; encode() refuses fewer
// than two.
void draw(QPainter& painter, const PlotData& data) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // Also gives every pixel a value: a new QImage starts with undefined contents.
  painter.fillRect(QRectF(0, 0, plot_width, plot_height), background);

  painter.setPen(ink);
  painter.setFont(font_of(title_px, true));
  const QString title =
      QString::fromLocal8Bit(data.title.data(), static_cast<qsizetype>(data.title.size()));
  painter.drawText(QRectF(0, 14, plot_width, title_px * 1.6), Qt::AlignHCenter | Qt::AlignVCenter,
                   title);

  const double left = 130;
  // Room at the right for the group delay's axis where it is drawn.
  const bool delay = data.response && !data.response->delay_ms.empty();
  // The wider margin holds the ticks, their numbers from 10 pixels out and the turned label at 96,
  // all placed by draw_delay().
  const double right = plot_width - (delay ? 130 : 40);
  const double top = 80;
  const double bottom = plot_height - 90;
  const double gap = 70;
  const bool both = data.response && data.spectra;
  // With a height of 1000 the panels share 80 to 910: one alone is 830 high, two are 380 each, the
  // second starting at 530. The gap has to hold the first panel's tick labels and axis title.
  const double panel_height = both ? (bottom - top - gap) / 2.0 : bottom - top;
  // The frequencies must rise and start above 0, since their ends become the limits of a
  // logarithmic axis.
  const double lowest_hz = data.frequencies.front();
  const double highest_hz = data.frequencies.back();

  double panel_top = top;
  if (data.response) {
    const FilterResponse& response = *data.response;
    const Panel panel(QRectF(left, panel_top, right - left, panel_height), lowest_hz, highest_hz,
                      response.axis_bottom_db, response_axis_top_db);
    const double range = response_axis_top_db - response.axis_bottom_db;
    // The wider step keeps a tall axis readable: 160 dB still gets eight steps of 20, 200 dB gets
    // five of 40.
    panel.draw_axes(painter, QStringLiteral("Gain (dB)"), range > 160 ? 40.0 : 20.0, true);
    draw_response(painter, panel, data, response);
    if (delay) {
      draw_delay(painter, panel, response);
    }
    // Moved on only when a response was drawn, so spectra on their own start at the top.
    panel_top += panel_height + gap;
  }
  if (data.spectra) {
    const AveragedSpectra& spectra = *data.spectra;
    const Panel panel(QRectF(left, panel_top, right - left, panel_height), lowest_hz, highest_hz,
                      spectra.axis_bottom_dbfs, spectra.axis_top_dbfs);
    const double range = spectra.axis_top_dbfs - spectra.axis_bottom_dbfs;
    panel.draw_axes(painter, QStringLiteral("Level (dBFS)"), range > 160 ? 40.0 : 20.0, true);
    // The input wider and underneath: where the filter changed nothing, it shows
    // on both sides of the output.
    panel.draw_curve(painter, data.frequencies, spectra.input_dbfs, input_colour, 5.0);
    panel.draw_curve(painter, data.frequencies, spectra.output_dbfs, output_colour, 2.0);
    draw_legend(painter, panel);
  }
}

bool encode(const PlotData& data, PlotFormat format, std::string& bytes, std::string& error) {
  // A single frequency would give an axis of no width, and Panel::x() would divide by 0.
  if (data.frequencies.size() < 2) {
    error = "nothing to draw";
    return false;
  }
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (format == PlotFormat::png) {
    QImage image(plot_width, plot_height, QImage::Format_RGB32);
    {
      // The inner scope ends the painter before the image is saved.
      QPainter painter(&image);
      draw(painter, data);
    }
    if (!image.save(&buffer, "PNG")) {
      error = "the PNG encoder failed";
      return false;
    }
  } else {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    // Size and view box are equal, so one SVG unit is one pixel and draw() can use the same
    // coordinates for both formats.
    generator.setSize(QSize(plot_width, plot_height));
    generator.setViewBox(QRect(0, 0, plot_width, plot_height));
    generator.setTitle(
        QString::fromLocal8Bit(data.title.data(), static_cast<qsizetype>(data.title.size())));
    QPainter painter;
    if (!painter.begin(&generator)) {
      error = "the SVG writer failed";
      return false;
    }
    draw(painter, data);
    // The generator finishes the document when painting ends, so this has to come before the
    // buffer is copied into bytes.
    painter.end();
  }
  bytes.assign(buffer.data().constData(), static_cast<std::size_t>(buffer.data().size()));
  return true;
}

// A Qt message handler is a plain function without state, so the one to pass messages on to is
// kept here. Only one QuietQt may live at a time: a second would store drop_remarks itself, which
// would then call itself without end.
QtMessageHandler previous_handler = nullptr;

// Qt's remarks on its surroundings ("XDG_RUNTIME_DIR not set", a font it
// substituted) say nothing about the picture, whose success the caller is told;
// they would be the only lines on standard error of a render that went well.
// Critical and fatal messages still go to Qt's own handler.
void drop_remarks(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Debug, info and warning messages match neither type and end here.
  if ((type == QtCriticalMsg || type == QtFatalMsg) && previous_handler != nullptr) {
    previous_handler(type, context, message);
  }
}

// Qt's remarks dropped for as long as it lives.
struct QuietQt {
  QuietQt() { previous_handler = qInstallMessageHandler(drop_remarks); }
  ~QuietQt() { qInstallMessageHandler(previous_handler); }
  // A copy's destructor would put the old handler back while the first object still lives.
  QuietQt(const QuietQt&) = delete;
  QuietQt& operator=(const QuietQt&) = delete;
};

}  // namespace
}  // namespace ostrel::plot

// C linkage keeps the name unmangled; it must stay equal to encode_plot_symbol, by which the
// loader finds it. A std::exception is turned into the text in error here and doesn't pass through
// to the caller.
extern "C" __attribute__((visibility("default"))) bool ostrel_encode_plot(
    const ostrel::plot::PlotData* data, ostrel::plot::PlotFormat format, std::string* bytes,
    std::string* error) {
  // The loader casts the address it looked up to EncodePlotFunction, which nothing can check at
  // run time; this stops the build if the two signatures drift apart.
  static_assert(std::is_same_v<decltype(ostrel_encode_plot), ostrel::plot::EncodePlotFunction>);
  try {
    // Fonts need a GUI application; without a display, the offscreen platform
    // draws as well as any. A program that has one already keeps it.
    const ostrel::plot::QuietQt quiet;
    // Declared after quiet, so it's destroyed first, while Qt's remarks are still dropped. It
    // stays empty when the program has an application of its own.
    std::unique_ptr<QGuiApplication> application;
    if (QCoreApplication::instance() == nullptr) {
      // Static because Qt keeps referring to argc and argv for as long as the application lives.
      static int argc = 3;
      static char name[] = "ostrel-render";
      static char platform_option[] = "-platform";
      static char platform[] = "offscreen";
      static char* argv[] = {name, platform_option, platform, nullptr};
      application = std::make_unique<QGuiApplication>(argc, argv);
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
      *error = "drawing needs a GUI application";
      // A process can have only one application object, so one without GUI support can't be joined
      // by a second and the call is refused.
      return false;
    }
    return ostrel::plot::encode(*data, format, *bytes, *error);
  } catch (const std::exception& failure) {
    *error = failure.what();
    return false;
  }
}
