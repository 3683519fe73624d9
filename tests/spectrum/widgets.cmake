# tests of the analyser widgets
ostrel_add_qtest(test_spectrum_analyser_widget
  SOURCES test_spectrum_analyser_widget.cpp
  LIBS ostrel_widgets
  LABELS spectrum widgets
  WIDGETS)

ostrel_add_qtest(test_spectrum_analyser_paint
  SOURCES test_spectrum_analyser_paint.cpp
  LIBS ostrel_widgets
  LABELS spectrum widgets
  WIDGETS)
