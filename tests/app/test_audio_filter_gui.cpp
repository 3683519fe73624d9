// SPDX-License-Identifier: GPL-3.0-or-later
// The main window without a sound server: construction, device lists, the
// filter design's boxes, the refresh of the analysers and the close.
#include "app/audio_filter_gui.h"
#include "app/start_hint.h"
#include "modal_box_watcher.h"
#include "stderr_capture.h"
#include "spectrum/input_spectrum_analyser_widget.h"
#include "spectrum/spectrum_analyser_widget.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleValidator>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using ostrel::DeviceDescription;
using ostrel::DeviceQuery;

namespace {

// What a layout holds, item by item: a widget's text or object name, "stretch",
// or a nested layout's object name.
QStringList describe(QLayout* layout) {
  // An item that is neither widget, layout nor spacer adds no entry, so the list can be shorter
  // than the layout's count. The prefix on an entry keeps a label and a check box with the same
  // text from comparing equal.
  QStringList items;
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget()) {
      // The casts run from known types to the fallback: a label, group box or check box is shown
      // by its text, while a combo box falls through and appears as "QComboBox".
      if (auto* label = qobject_cast<QLabel*>(w)) {
        items << "label:" + label->text();
      } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
        items << "group:" + box->title();
      } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
        items << "check:" + check->text();
      } else {
        items << QString::fromLatin1(w->metaObject()->className());
      }
    } else if (QLayout* nested = item->layout()) {
      // A nested layout is named, not descended into, so it needs an object name to be told apart.
      // widget_tree describes the inner layouts one by one with further calls.
      items << "layout:" + nested->objectName();
    } else if (item->spacerItem() != nullptr) {
      items << "stretch";
    }
  }
  return items;
}

// Reads the entries in row order, so comparing the list also checks the order and that no stale
// entry is left.
QStringList combo_texts(const QComboBox* combo) {
  QStringList texts;
  for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
  return texts;
}

// itemData reads the user role. A row without data gives an invalid QVariant, which is how the
// tests tell a placeholder from a device with index 0.
QVariantList combo_data(const QComboBox* combo) {
  QVariantList data;
  for (int i = 0; i < combo->count(); ++i) data << combo->itemData(i);
  return data;
}

// One ring entry of full block length with the same level at each bin, so a mean over such entries
// can be worked out by hand. The uncut rows of the 4 kHz test put that length at 2048.
std::vector<double> constant_spectrum(double value) {
  return std::vector<double>(ostrel::BlockProcessor::block_frames, value);
}

}  // namespace

// Qt Test runs the private slots as tests, apart from the specially named init and cleanup and the
// slots ending in _data, which fill the table for the test of the same name. Each test builds its
// own window on the stack, so no widget state passes from one to the next.
class TestAudioFilterGui : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void construction_without_settings();
  void widget_tree();
  void validators_and_placeholders();
  void status_change_keeps_the_analysers_in_place_data();
  void status_change_keeps_the_analysers_in_place();
  void one_validator_serves_both_cutoffs();

  void device_lists_data();
  void device_lists();
  void failed_device_query_keeps_lists_and_shows_one_box();
  void hint_only_without_a_capture_device_data();
  void hint_only_without_a_capture_device();

  void filter_active_follows_the_check_box();

  void refused_design_shows_input_error_data();
  void refused_design_shows_input_error();
  void design_replaces_coefficients_and_states();

  void refresh_with_one_empty_ring_changes_nothing();
  void refresh_averages_each_ring_over_its_own_count();
  void refresh_cuts_to_the_bins_below_4khz_data();
  void refresh_cuts_to_the_bins_below_4khz();

  void close_writes_settings_and_accepts();
  void connect_with_placeholder_devices_is_refused();

 private:
  // Owns the directory the current test runs in; resetting it deletes the directory with whatever
  // the window saved there.
  std::unique_ptr<QTemporaryDir> dir_;
  // The working directory to go back to, as it was before init changed it.
  QString old_cwd_;
};

// Runs before each test function and again before each data row. The window's settings file is a
// relative path, so moving to a fresh empty directory makes each run start without settings and
// keeps the tests from touching a real file.
void TestAudioFilterGui::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  // Must be read before setCurrent, or cleanup would return to the temporary directory it is about
  // to delete.
  old_cwd_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir_->path()));
}

// Runs after failed tests too. It leaves the directory first and deletes it second, because some
// platforms refuse to remove a process's current directory.
void TestAudioFilterGui::cleanup() {
  QDir::setCurrent(old_cwd_);
  dir_.reset();
}

// Pins the state that the other tests start from: no stream, no design, empty rings, empty fields
// and a stopped timer.
void TestAudioFilterGui::construction_without_settings() {
  AudioFilterGUI window;
  QCOMPARE(window.windowTitle(), QString("Ostrel Bandpass FIR Audio Filter"));
  QCOMPARE(window.geometry(), QRect(100, 100, 800, 300));
  QCOMPARE(window.status_label->text(), QString("Status: Disconnected"));
  QCOMPARE(window.stream(), nullptr);
  QCOMPARE(window.sample_rate, std::int64_t{48000});
  QVERIFY(window.bandpass_coeffs().empty());
  QVERIFY(window.bp_state_left().empty());
  QVERIFY(window.bp_state_right().empty());
  QVERIFY(window.spectrum_buffer_input().empty());
  QVERIFY(window.spectrum_buffer_output().empty());
  // Five entries per ring is the number that refresh_averages_each_ring_over_its_own_count relies
  // on when it fills the input ring completely.
  QCOMPARE(window.spectrum_buffer_input().capacity(), std::size_t{5});
  QVERIFY(!window.filter_active().load());

  QVERIFY(window.low_freq_input->text().isEmpty());
  QVERIFY(window.high_freq_input->text().isEmpty());
  QVERIFY(window.taps_input->text().isEmpty());

  QCOMPARE(window.connect_stream_checkbox->text(), QString("Connect stream"));
  QVERIFY(!window.connect_stream_checkbox->isChecked());
  QVERIFY(window.connect_stream_checkbox->isEnabled());
  QCOMPARE(window.filter_active_checkbox->text(), QString("Filter Active"));
  QVERIFY(!window.filter_active_checkbox->isChecked());
  // Starts disabled, so the tests that work with this box enable it by hand first.
  QVERIFY(!window.filter_active_checkbox->isEnabled());
  // The casts give the list a single element type; combo box and line edit pointers side by side
  // would not deduce one.
  for (QWidget* w : {static_cast<QWidget*>(window.input_device_combo),
                     static_cast<QWidget*>(window.output_device_combo),
                     static_cast<QWidget*>(window.low_freq_input),
                     static_cast<QWidget*>(window.high_freq_input),
                     static_cast<QWidget*>(window.taps_input)}) {
    QVERIFY2(w->isEnabled(), qPrintable(w->metaObject()->className()));
  }

  QCOMPARE(window.input_analyser->title_text(), QString("Input Spectrum"));
  QCOMPARE(window.output_analyser->title_text(), QString("Output Spectrum"));
  QVERIFY(window.input_analyser->data().empty());
  QVERIFY(window.output_analyser->data().empty());

  // The window is the timer's parent and so deletes it. The timer is idle after construction,
  // which lets the refresh tests call update_analysers themselves without a tick emptying the
  // rings in between.
  QVERIFY(window.update_timer != nullptr);
  QCOMPARE(window.update_timer->parent(), &window);
  QCOMPARE(window.update_timer->interval(), 200);
  QVERIFY(!window.update_timer->isActive());
  QVERIFY(!window.update_timer->isSingleShot());

  // Without a sound server PortAudio lists nothing here: each list holds its
  // placeholder, which carries no device index.
  QCOMPARE(combo_texts(window.input_device_combo), QStringList{"No Input Devices Found"});
  QCOMPARE(combo_texts(window.output_device_combo), QStringList{"No Output Devices Found"});
  // Invalid data, not 0, marks the placeholder, since 0 is a valid device index.
  QVERIFY(!window.input_device_combo->currentData().isValid());
  QVERIFY(!window.output_device_combo->currentData().isValid());

  // Nothing is written before a save.
  QVERIFY(!QFile::exists("FIRcfg.ini"));
}

// Walks the layouts from the central widget down by item index. A failed QVERIFY or QCOMPARE
// returns from the function at once, so the pointers checked this way are not dereferenced when
// null.
void TestAudioFilterGui::widget_tree() {
  AudioFilterGUI window;
  QWidget* central = window.centralWidget();
  QVERIFY(central != nullptr);
  auto* main_h_layout = qobject_cast<QHBoxLayout*>(central->layout());
  QVERIFY(main_h_layout != nullptr);
  QCOMPARE(describe(main_h_layout), (QStringList{"layout:left_v_layout", "layout:right_v_layout"}));
  // Stretch factors 1 and 3 share the width between the controls and the analysers, as far as size
  // hints and minimum sizes allow.
  QCOMPARE(main_h_layout->stretch(0), 1);
  QCOMPARE(main_h_layout->stretch(1), 3);

  auto* left = qobject_cast<QVBoxLayout*>(main_h_layout->itemAt(0)->layout());
  QVERIFY(left != nullptr);
  QCOMPARE(left->alignment(), Qt::Alignment(Qt::AlignTop));
  QCOMPARE(describe(left), (QStringList{"group:Audio Devices", "stretch", "group:FIR configuration",
                                        "layout:checkbox_h_layout"}));
  // Item 1 is the stretch between the two groups. It has factor 0, so it takes spare height only
  // where no item with a positive factor claims it.
  QCOMPARE(left->stretch(1), 0);

  // The cast needs no null check: the comparison of the left column above has already required a
  // "group:" entry at index 0, and describe writes that prefix only for a QGroupBox.
  auto* device_group = qobject_cast<QGroupBox*>(left->itemAt(0)->widget());
  QCOMPARE(device_group->layout()->objectName(), QString("device_v_layout"));
  QCOMPARE(describe(device_group->layout()),
           (QStringList{"label:Audio Input Device:", "QComboBox", "label:Audio Output Device:",
                        "QComboBox", "label:Status: Disconnected"}));
  // describe shows both combo boxes as "QComboBox", so only comparing pointers reveals whether
  // input and output were swapped.
  QCOMPARE(device_group->layout()->itemAt(1)->widget(), window.input_device_combo);
  QCOMPARE(device_group->layout()->itemAt(3)->widget(), window.output_device_combo);
  QCOMPARE(device_group->layout()->itemAt(4)->widget(), window.status_label);

  // Index 2, not 1, because the stretch counts as an item of the layout.
  auto* frequency_group = qobject_cast<QGroupBox*>(left->itemAt(2)->widget());
  auto* form = qobject_cast<QFormLayout*>(frequency_group->layout());
  QVERIFY(form != nullptr);
  QCOMPARE(form->rowCount(), 3);
  const QStringList labels{"Low Cutoff (Hz):", "High Cutoff (Hz):", "Number of Taps:"};
  const QList<QLineEdit*> fields{window.low_freq_input, window.high_freq_input, window.taps_input};
  for (int row = 0; row < 3; ++row) {
    // A form layout is addressed by row and role, so each label is checked against the field that
    // shares its row and not just against its place in the list.
    auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), labels[row]);
    QCOMPARE(form->itemAt(row, QFormLayout::FieldRole)->widget(), fields[row]);
  }

  auto* checkbox_row = qobject_cast<QHBoxLayout*>(left->itemAt(3)->layout());
  QCOMPARE(describe(checkbox_row),
           (QStringList{"check:Connect stream", "check:Filter Active", "stretch"}));
  QCOMPARE(checkbox_row->stretch(2), 0);

  auto* right = qobject_cast<QVBoxLayout*>(main_h_layout->itemAt(1)->layout());
  QVERIFY(right != nullptr);
  QCOMPARE(right->count(), 2);
  QCOMPARE(right->itemAt(0)->widget(), window.input_analyser);
  QCOMPARE(right->itemAt(1)->widget(), window.output_analyser);
  QVERIFY(qobject_cast<InputSpectrumAnalyserWidget*>(window.input_analyser) != nullptr);
  // Compares the class name because a qobject_cast to SpectrumAnalyserWidget would also succeed
  // for a class derived from it.
  QCOMPARE(QString(window.output_analyser->metaObject()->className()),
           QString("SpectrumAnalyserWidget"));
}

void TestAudioFilterGui::validators_and_placeholders() {
  AudioFilterGUI window;
  QCOMPARE(window.low_freq_input->placeholderText(), QString("e.g., 200"));
  QCOMPARE(window.high_freq_input->placeholderText(), QString("e.g., 2000"));
  QCOMPARE(window.taps_input->placeholderText(), QString("e.g., 101"));

  // validator() returns a pointer to const, hence the const in the cast. The comparison with the
  // window's member below shows that the field uses that very object and not an equal one.
  auto* frequency = qobject_cast<const QDoubleValidator*>(window.low_freq_input->validator());
  QVERIFY(frequency != nullptr);
  QCOMPARE(frequency, window.frequency_validator);
  QCOMPARE(frequency->bottom(), 0.0);
  QCOMPARE(frequency->top(), 20000.0);
  QCOMPARE(frequency->decimals(), 2);
  // Scientific notation also admits exponents, so "2e3" is acceptable input for 2000 Hz.
  QCOMPARE(frequency->notation(), QDoubleValidator::ScientificNotation);

  auto* taps = qobject_cast<const QIntValidator*>(window.taps_input->validator());
  QVERIFY(taps != nullptr);
  QCOMPARE(taps, window.taps_validator);
  // The lower bound of 1 keeps zero and negative tap counts from being typed as acceptable input;
  // text set by code bypasses the validator.
  QCOMPARE(taps->bottom(), 1);
  QCOMPARE(taps->top(), 10000);
  // The validators live with the window.
  QCOMPARE(frequency->parent(), &window);
  QCOMPARE(taps->parent(), &window);
}

// Each row is a window size and two status texts. The rows cover changes to a longer and to a
// shorter text, since either could shift a column whose width follows its content.
void TestAudioFilterGui::status_change_keeps_the_analysers_in_place_data() {
  QTest::addColumn<QSize>("window_size");
  QTest::addColumn<QString>("from");
  QTest::addColumn<QString>("to");
  const QString disconnected = "Status: Disconnected";
  const QString filter_active = "Status: Stream Connected, Filter Active";
  const QString filter_inactive = "Status: Stream Connected, Filter Inactive";
  const QSize first_start(800, 300);
  QTest::newRow("connect, filter off") << first_start << disconnected << filter_inactive;
  QTest::newRow("connect, filter on") << first_start << disconnected << filter_active;
  QTest::newRow("filter switched on") << first_start << filter_inactive << filter_active;
  QTest::newRow("disconnect") << first_start << filter_active << disconnected;
  QTest::newRow("large window, connect") << QSize(1200, 700) << disconnected << filter_inactive;
}

// Sets the status text directly, so it needs no stream. It measures the left column and both
// analysers before and after the change and expects the same rectangles.
void TestAudioFilterGui::status_change_keeps_the_analysers_in_place() {
  QFETCH(QSize, window_size);
  QFETCH(QString, from);
  QFETCH(QString, to);
  AudioFilterGUI window;
  window.resize(window_size);
  window.status_label->setText(from);
  window.show();
  // Geometry is settled only once the window is shown, so measuring earlier could compare
  // provisional sizes.
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // A new text reaches the window's layout through posted layout requests, which
  // climb one level of the widget tree per round of the event loop; eight rounds
  // are more than the tree is deep.
  const auto settle = [] {
    for (int round = 0; round < 8; ++round) QCoreApplication::processEvents();
  };
  // The first text has to work its way through the layout before the reference rectangles are
  // taken; otherwise its late effect would be counted as a movement caused by the second.
  settle();
  QLayout* left = window.centralWidget()->layout()->itemAt(0)->layout();
  const QRect left_before = left->geometry();
  const QRect input_before = window.input_analyser->geometry();
  const QRect output_before = window.output_analyser->geometry();

  window.status_label->setText(to);
  settle();
  QCOMPARE(window.status_label->text(), to);
  QCOMPARE(left->geometry(), left_before);
  QCOMPARE(window.input_analyser->geometry(), input_before);
  QCOMPARE(window.output_analyser->geometry(), output_before);
  // The whole text is shown, not cut.
  QVERIFY2(window.status_label->width() >= window.status_label->sizeHint().width(),
           qPrintable(QString("status line %1 px wide, its text needs %2")
                          .arg(window.status_label->width())
                          .arg(window.status_label->sizeHint().width())));
}

void TestAudioFilterGui::one_validator_serves_both_cutoffs() {
  AudioFilterGUI window;
  QCOMPARE(window.low_freq_input->validator(), window.high_freq_input->validator());
  // Typing goes through the validator: letters are refused, digits stand, and
  // intermediate text above the top may stand in both fields alike.
  for (QLineEdit* field : {window.low_freq_input, window.high_freq_input}) {
    // Key clicks pass through the validator one character at a time. The "x" is refused and the
    // rest stands, so "2x0.5" becomes "20.5".
    QTest::keyClicks(field, "2x0.5");
    QCOMPARE(field->text(), QString("20.5"));
    field->clear();
  }
  QTest::keyClicks(window.taps_input, "1a01");
  QCOMPARE(window.taps_input->text(), QString("101"));
}

// Position i in inputs, outputs and names describes device i, so the three lists of a row must
// have equal length. The expected data are device indices, not row numbers in the combo box.
void TestAudioFilterGui::device_lists_data() {
  QTest::addColumn<QList<int>>("inputs");    // max input channels by device index
  QTest::addColumn<QList<int>>("outputs");   // max output channels by device index
  QTest::addColumn<QStringList>("names");
  QTest::addColumn<QStringList>("input_texts");
  QTest::addColumn<QVariantList>("input_data");
  QTest::addColumn<QStringList>("output_texts");
  QTest::addColumn<QVariantList>("output_data");

  QTest::newRow("no device at all")
      << QList<int>{} << QList<int>{} << QStringList{}
      << QStringList{"No Input Devices Found"} << QVariantList{QVariant()}
      << QStringList{"No Output Devices Found"} << QVariantList{QVariant()};
  QTest::newRow("capture devices only")
      << QList<int>{2, 1} << QList<int>{0, 0} << QStringList{"mic", "line"}
      << QStringList{"mic", "line"} << QVariantList{0, 1}
      << QStringList{"No Output Devices Found"} << QVariantList{QVariant()};
  // The microphone is row 0 of the input list but carries index 1. Code that used the row number
  // as the device index would pick the speakers.
  QTest::newRow("index 0 without inputs")
      << QList<int>{0, 2} << QList<int>{2, 0} << QStringList{"speakers", "mic"}
      << QStringList{"mic"} << QVariantList{1}
      << QStringList{"speakers"} << QVariantList{0};
  // A device with channels both ways appears in both lists under the same index, 5. The one with
  // no channels at all, index 6, appears in neither.
  QTest::newRow("a device in both lists, one in neither")
      << QList<int>{0, 0, 0, 0, 0, 2, 0} << QList<int>{0, 0, 0, 0, 0, 2, 0}
      << QStringList{"a", "b", "c", "d", "e", "duplex", "dead"}
      << QStringList{"duplex"} << QVariantList{5}
      << QStringList{"duplex"} << QVariantList{5};
  // Equal names are kept as separate entries and differ only by their data, 3 and 9. Just device 9
  // has outputs, so the output list holds one entry.
  QTest::newRow("same name twice")
      << QList<int>{0, 0, 0, 2, 0, 0, 0, 0, 0, 2} << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 2}
      << QStringList{"0", "1", "2", "USB Audio", "4", "5", "6", "7", "8", "USB Audio"}
      << QStringList{"USB Audio", "USB Audio"} << QVariantList{3, 9}
      << QStringList{"USB Audio"} << QVariantList{9};
  // The names hold multi-byte characters; read one byte per character they would come out longer
  // and differ from the expected text.
  QTest::newRow("names decoded as UTF-8")
      << QList<int>{1} << QList<int>{1} << QStringList{QString::fromUtf8("Mikrofon \xc3\xa4\xe2\x80\x94 \xe9\x9f\xb3")}
      << QStringList{QString::fromUtf8("Mikrofon \xc3\xa4\xe2\x80\x94 \xe9\x9f\xb3")} << QVariantList{0}
      << QStringList{QString::fromUtf8("Mikrofon \xc3\xa4\xe2\x80\x94 \xe9\x9f\xb3")} << QVariantList{0};
}

void TestAudioFilterGui::device_lists() {
  QFETCH(QList<int>, inputs);
  QFETCH(QList<int>, outputs);
  QFETCH(QStringList, names);
  QFETCH(QStringList, input_texts);
  QFETCH(QVariantList, input_data);
  QFETCH(QStringList, output_texts);
  QFETCH(QVariantList, output_data);

  DeviceQuery query;
  for (int i = 0; i < names.size(); ++i) {
    // toStdString encodes as UTF-8, so the description carries bytes that the window has to decode
    // back.
    query.devices.push_back(DeviceDescription{i, names[i].toStdString(), inputs[i], outputs[i]});
  }
  AudioFilterGUI window;
  ModalBoxWatcher boxes;
  // Construction has already put placeholders in both lists, so the exact comparisons below also
  // show that filling replaces old entries and does not add to them.
  window.fill_device_lists(query);
  QVERIFY(boxes.seen().empty());
  QCOMPARE(combo_texts(window.input_device_combo), input_texts);
  QCOMPARE(combo_data(window.input_device_combo), input_data);
  QCOMPARE(combo_texts(window.output_device_combo), output_texts);
  QCOMPARE(combo_data(window.output_device_combo), output_data);
  QCOMPARE(window.input_device_combo->currentIndex(), 0);
  QCOMPARE(window.output_device_combo->currentIndex(), 0);
}

// A failed query differs from one that found nothing: the lists stay as they were, here empty, and
// get no placeholder, while the error text goes into a message box.
void TestAudioFilterGui::failed_device_query_keeps_lists_and_shows_one_box() {
  AudioFilterGUI window;
  // As at construction: the lists exist and are empty when the query runs.
  window.input_device_combo->clear();
  window.output_device_combo->clear();
  DeviceQuery failed;
  failed.error = "Host error";
  ModalBoxWatcher boxes;
  window.fill_device_lists(failed);
  QCOMPARE(boxes.seen().size(), std::size_t{1});
  // front() is valid only because the size check above returns from the test when no box was seen.
  const ModalBoxWatcher::Seen& box = boxes.seen().front();
  QCOMPARE(box.title, QString("Error"));
  QCOMPARE(box.text, QString("An error occurred while querying devices: Host error"));
  // This box has no icon and no parent, unlike the warnings of design and connect, which belong to
  // the window.
  QCOMPARE(box.icon, QMessageBox::NoIcon);
  QVERIFY(!box.has_parent);
  QCOMPARE(box.button_count, 1);
  QCOMPARE(window.input_device_combo->count(), 0);
  QCOMPARE(window.output_device_combo->count(), 0);
  // An empty combo box gives invalid current data just as a placeholder does, so both cases look
  // the same to a reader of currentData.
  QVERIFY(!window.input_device_combo->currentData().isValid());
}

// The hint depends on inputs alone: two playback devices still give it, and one capture device at
// any tested index, 0 included, suppresses it.
void TestAudioFilterGui::hint_only_without_a_capture_device_data() {
  QTest::addColumn<QList<int>>("inputs");   // max input channels by device index
  QTest::addColumn<QList<int>>("outputs");  // max output channels by device index
  QTest::addColumn<bool>("query_fails");
  QTest::addColumn<bool>("hint");
  QTest::newRow("no device at all") << QList<int>{} << QList<int>{} << false << true;
  QTest::newRow("playback devices only") << QList<int>{0, 0} << QList<int>{2, 2} << false << true;
  QTest::newRow("one capture device") << QList<int>{0, 1} << QList<int>{2, 0} << false << false;
  QTest::newRow("capture device at index 0") << QList<int>{2} << QList<int>{2} << false << false;
  QTest::newRow("failed query") << QList<int>{} << QList<int>{} << true << true;
}

// The hint function is given only the window. It therefore has to see "no capture device" in two
// forms: a list holding the placeholder, and the empty list left by a failed query.
void TestAudioFilterGui::hint_only_without_a_capture_device() {
  QFETCH(QList<int>, inputs);
  QFETCH(QList<int>, outputs);
  QFETCH(bool, query_fails);
  QFETCH(bool, hint);
  DeviceQuery query;
  for (int i = 0; i < inputs.size(); ++i) {
    query.devices.push_back(DeviceDescription{i, "device " + std::to_string(i), inputs[i], outputs[i]});
  }
  AudioFilterGUI window;
  ModalBoxWatcher boxes;
  if (query_fails) {
    // As at construction: the lists exist and are empty when the query runs.
    window.input_device_combo->clear();
    window.output_device_combo->clear();
    query.error = "Host error";
  }
  window.fill_device_lists(query);

  StdoutCapture out;
  hint_if_nothing_to_capture(window);
  // The whole captured output is compared, so in the cases without a hint a single stray character
  // would fail the test.
  const QByteArray expected =
      hint ? QByteArray("No capture device found. To try the filter without a sound card, run "
                        "`make demo` in the source folder: it plays a test signal through a "
                        "private sound server.\n")
           : QByteArray();
  QCOMPARE(out.text(), expected);
}

// setChecked runs the connected handler before it returns, so the flag can be read at once without
// turning the event loop.
void TestAudioFilterGui::filter_active_follows_the_check_box() {
  AudioFilterGUI window;
  window.filter_active_checkbox->setEnabled(true);
  window.filter_active_checkbox->setChecked(true);
  QVERIFY(window.filter_active().load());
  // No stream: the status line stays disconnected whatever the filter says.
  QCOMPARE(window.status_label->text(), QString("Status: Disconnected"));
  window.filter_active_checkbox->setChecked(false);
  QVERIFY(!window.filter_active().load());
}

void TestAudioFilterGui::refused_design_shows_input_error_data() {
  QTest::addColumn<QString>("low");
  QTest::addColumn<QString>("high");
  QTest::addColumn<QString>("taps");
  // The column type and the type in QFETCH must match, so both name qint64.
  QTest::addColumn<qint64>("rate");
  QTest::addColumn<QString>("text");
  const QString value = "Please enter valid numeric values for filter frequencies and taps.";
  const QString order = "Low cutoff frequency must be less than high cutoff frequency.";
  QTest::newRow("empty fields") << "" << "" << "" << qint64{48000} << value;
  QTest::newRow("order") << "2000" << "200" << "101" << qint64{48000} << order;
  // 24000 is exactly half of 48000 and is refused, so the limit itself is not allowed.
  QTest::newRow("half rate 48000")
      << "200" << "24000" << "101" << qint64{48000}
      << "Frequencies must be below the Nyquist rate (24000.0 Hz).";
  // Half of 11025 is 5512.5, which shows that the limit is not rounded to a whole number. The text
  // prints one decimal.
  QTest::newRow("half rate 11025")
      << "200" << "6000" << "101" << qint64{11025}
      << "Frequencies must be below the Nyquist rate (5512.5 Hz).";
  // These cutoffs are also in the wrong order, yet the message is the one for bad values: the taps
  // text is read before the frequencies are compared.
  QTest::newRow("all texts read first") << "2000" << "200" << "abc" << qint64{48000} << value;
}

// Makes a valid design first, so that there are coefficients to lose and states to keep, then
// refuses a second one. With no earlier design, the empty coefficients would prove nothing.
void TestAudioFilterGui::refused_design_shows_input_error() {
  QFETCH(QString, low);
  QFETCH(QString, high);
  QFETCH(QString, taps);
  QFETCH(qint64, rate);
  QFETCH(QString, text);

  AudioFilterGUI window;
  window.low_freq_input->setText("200");
  window.high_freq_input->setText("2000");
  window.taps_input->setText("11");
  window.design_filter();
  QCOMPARE(window.bandpass_coeffs().size(), std::size_t{11});
  // A copy, so the comparison at the end is against the values from before the refusal.
  const std::vector<double> earlier_state = window.bp_state_left();

  // setText does not consult the validator, which is how "abc" and empty texts reach design_filter
  // at all.
  window.low_freq_input->setText(low);
  window.high_freq_input->setText(high);
  window.taps_input->setText(taps);
  window.sample_rate = rate;
  // Created after the valid design, so the count of one box belongs to the refused call.
  ModalBoxWatcher boxes;
  window.design_filter();
  QCOMPARE(boxes.seen().size(), std::size_t{1});
  QCOMPARE(boxes.seen().front().title, QString("Input Error"));
  QCOMPARE(boxes.seen().front().text, text);
  QCOMPARE(boxes.seen().front().icon, QMessageBox::Warning);
  QCOMPARE(boxes.seen().front().parent, &window);
  QVERIFY(window.bandpass_coeffs().empty());
  // A refusal leaves the states of the earlier design.
  QCOMPARE(window.bp_state_left(), earlier_state);
  QCOMPARE(window.bp_state_right(), earlier_state);
}

// Four taps give five coefficients: the even count is raised to the next odd one, and the result
// is symmetric about its middle value.
void TestAudioFilterGui::design_replaces_coefficients_and_states() {
  AudioFilterGUI window;
  window.low_freq_input->setText("6000");
  window.high_freq_input->setText("12000");
  window.taps_input->setText("4");
  ModalBoxWatcher boxes;
  window.design_filter();
  QVERIFY(boxes.seen().empty());
  const std::vector<double> expected{-0.041536, 0.164236, 0.815558, 0.164236, -0.041536};
  QCOMPARE(window.bandpass_coeffs().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The expected values are written to six decimals, so the tolerance is half a unit of the last
    // one.
    QVERIFY2(std::abs(window.bandpass_coeffs()[i] - expected[i]) < 5e-7,
             qPrintable(QString("h[%1] = %2").arg(i).arg(window.bandpass_coeffs()[i], 0, 'g', 9)));
  }
  // Each state value is the sum of the coefficients after its position, one value fewer than there
  // are coefficients. The first is 0.164236 + 0.815558 + 0.164236 - 0.041536 = 1.102494, the last
  // just -0.041536. This is the settled state for a constant input of 1.
  const std::vector<double> expected_state{1.102494, 0.938258, 0.122700, -0.041536};
  QCOMPARE(window.bp_state_left().size(), expected_state.size());
  for (std::size_t i = 0; i < expected_state.size(); ++i) {
    QVERIFY(std::abs(window.bp_state_left()[i] - expected_state[i]) < 5e-7);
  }
  QCOMPARE(window.bp_state_right(), window.bp_state_left());
  // Equal values but separate storage: filtering one channel must not change the state of the
  // other.
  QVERIFY(window.bp_state_right().data() != window.bp_state_left().data());
}

// A refresh needs entries in both rings. With the output ring empty, the three input entries stay
// where they are for a later refresh, and the old trace stays on show.
void TestAudioFilterGui::refresh_with_one_empty_ring_changes_nothing() {
  AudioFilterGUI window;
  window.input_analyser->set_spectrum_data({-1.0, -2.0});
  for (int i = 0; i < 3; ++i) window.spectrum_buffer_input().append(constant_spectrum(-10.0));
  window.update_analysers();
  QCOMPARE(window.spectrum_buffer_input().size(), std::size_t{3});
  QCOMPARE(window.input_analyser->data(), (std::vector<double>{-1.0, -2.0}));
  QVERIFY(window.output_analyser->data().empty());
}

// The rings hold different counts, five and four, so a shared divisor would show: the output sum
// of -200 gives -50 over four entries but -40 over five.
void TestAudioFilterGui::refresh_averages_each_ring_over_its_own_count() {
  AudioFilterGUI window;
  // Five input entries reading -10, -20, -10, -20, -15 at every bin except bin 3,
  // where they read -1 ... -5; four output entries reading -60, -40, -50, -50.
  const double input_values[] = {-10.0, -20.0, -10.0, -20.0, -15.0};
  for (int i = 0; i < 5; ++i) {
    std::vector<double> entry = constant_spectrum(input_values[i]);
    // Gives bin 3 a mean of its own, (-1 - 2 - 3 - 4 - 5) / 5 = -3, while the other bins average
    // -75 / 5 = -15. A mean taken across bins, or a shifted bin, would not give both.
    entry[3] = -(i + 1.0);
    window.spectrum_buffer_input().append(entry);
  }
  for (double v : {-60.0, -40.0, -50.0, -50.0}) {
    window.spectrum_buffer_output().append(constant_spectrum(v));
  }
  window.update_analysers();
  QVERIFY(window.spectrum_buffer_input().empty());
  QVERIFY(window.spectrum_buffer_output().empty());
  const std::vector<double>& input_trace = window.input_analyser->data();
  const std::vector<double>& output_trace = window.output_analyser->data();
  // At the default 48000 Hz, 2048 * 4000 / 48000 is 170.67, cut to 170 points, which makes 169 the
  // last valid index below.
  QCOMPARE(input_trace.size(), std::size_t{170});
  QCOMPARE(output_trace.size(), std::size_t{170});
  QCOMPARE(input_trace[0], -15.0);
  QCOMPARE(input_trace[3], -3.0);
  QCOMPARE(output_trace[169], -50.0);

  // The next refresh finds the rings empty again and keeps the traces.
  window.update_analysers();
  QCOMPARE(window.input_analyser->data().size(), std::size_t{170});
  // The spare rings went back into service: appends still land and refresh.
  window.spectrum_buffer_input().append(constant_spectrum(-7.0));
  window.spectrum_buffer_output().append(constant_spectrum(-8.0));
  window.update_analysers();
  // Exactly -7 means that the earlier entries are gone; any left in the ring would pull the mean
  // away from the one new value.
  QCOMPARE(window.input_analyser->data()[0], -7.0);
  QCOMPARE(window.output_analyser->data()[0], -8.0);
}

// The count is 2048 * 4000 / rate with the fraction dropped: 185.76 gives 185 at 44100 Hz and
// 85.33 gives 85 at 96000 Hz. At 2000 Hz the formula gives 4096, more than there are bins, so the
// trace is held at 2048.
void TestAudioFilterGui::refresh_cuts_to_the_bins_below_4khz_data() {
  QTest::addColumn<qint64>("rate");
  QTest::addColumn<int>("count");
  QTest::newRow("48000") << qint64{48000} << 170;
  QTest::newRow("44100") << qint64{44100} << 185;
  QTest::newRow("32000") << qint64{32000} << 256;
  QTest::newRow("96000") << qint64{96000} << 85;
  QTest::newRow("4000: every bin") << qint64{4000} << 2048;
  QTest::newRow("2000: whole vector") << qint64{2000} << 2048;
}

void TestAudioFilterGui::refresh_cuts_to_the_bins_below_4khz() {
  QFETCH(qint64, rate);
  QFETCH(int, count);
  AudioFilterGUI window;
  // Set after construction, so the refresh has to use the rate in force when it runs. Both rings
  // then get one entry, because a refresh with one empty ring does nothing.
  window.sample_rate = rate;
  window.spectrum_buffer_input().append(constant_spectrum(-3.0));
  window.spectrum_buffer_output().append(constant_spectrum(-4.0));
  window.update_analysers();
  QCOMPARE(window.input_analyser->data().size(), static_cast<std::size_t>(count));
  QCOMPARE(window.output_analyser->data().size(), static_cast<std::size_t>(count));
}

// Leaves the high cutoff empty, so closing has to save and accept without a complete set of filter
// values.
void TestAudioFilterGui::close_writes_settings_and_accepts() {
  AudioFilterGUI window;
  window.low_freq_input->setText("250");
  window.taps_input->setText("33");
  QCloseEvent event;
  // A new close event starts out accepted. Clearing that first makes the later check show that
  // handling the event accepted it.
  event.ignore();
  // sendEvent delivers the event before it returns, so the settings file can be opened straight
  // away.
  QCoreApplication::sendEvent(&window, &event);
  QVERIFY(event.isAccepted());
  QFile file("FIRcfg.ini");
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  QVERIFY2(text.contains("low_cutoff = 250\n"), qPrintable(text));
  QVERIFY2(text.contains("taps = 33\n"), qPrintable(text));
  // The device is saved by the text shown in its combo box, so the placeholder is written like any
  // other name.
  QVERIFY2(text.contains("input_device_name = No Input Devices Found\n"), qPrintable(text));
  QCOMPARE(window.stream(), nullptr);
}

void TestAudioFilterGui::connect_with_placeholder_devices_is_refused() {
  AudioFilterGUI window;
  window.filter_active_checkbox->setEnabled(true);
  window.filter_active_checkbox->setChecked(true);
  // Leaves the box ticked but disabled. The checks at the end expect the refusal to keep both: the
  // user's choice survives and the box stays locked without a stream.
  window.filter_active_checkbox->setEnabled(false);
  ModalBoxWatcher boxes;
  // Ticking the box runs the whole attempt, message box included, before setChecked returns. The
  // refusal then unticks it, and the count of one box shows that this adds no second message.
  window.connect_stream_checkbox->setChecked(true);
  QCOMPARE(boxes.seen().size(), std::size_t{1});
  QCOMPARE(boxes.seen().front().title, QString("Device Error"));
  QCOMPARE(boxes.seen().front().text, QString("Selected input or output device not found."));
  QCOMPARE(boxes.seen().front().icon, QMessageBox::Warning);
  QCOMPARE(boxes.seen().front().parent, &window);
  QVERIFY(!window.connect_stream_checkbox->isChecked());
  // The device and design fields must be usable again after a refusal, or the user could not
  // correct the choice and try once more.
  QVERIFY(window.input_device_combo->isEnabled());
  QVERIFY(window.taps_input->isEnabled());
  QVERIFY(!window.filter_active_checkbox->isEnabled());
  QVERIFY(window.filter_active_checkbox->isChecked());
  QCOMPARE(window.status_label->text(), QString("Status: Disconnected"));
  QVERIFY(!window.update_timer->isActive());
  // The settings were saved before the devices were examined.
  QVERIFY(QFile::exists("FIRcfg.ini"));
}

// Supplies main with the application object that widgets need. The moc include that follows is
// required because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TestAudioFilterGui)
#include "test_audio_filter_gui.moc"
