# tests of the spectrum core
ostrel_add_qtest(test_db_spectrum
  SOURCES test_db_spectrum.cpp
  LIBS ostrel_core
  LABELS spectrum)

ostrel_add_qtest(test_spectrum_ring
  SOURCES test_spectrum_ring.cpp
  LIBS ostrel_core
  LABELS spectrum)

# The audio thread's appends against the GUI thread's refreshes; CI runs it
# under ThreadSanitizer by its "tsan" label.
ostrel_add_qtest(test_spectrum_ring_threads
  SOURCES test_spectrum_ring_threads.cpp
  LIBS ostrel_core
  LABELS spectrum tsan)

ostrel_add_qtest(test_spectrum_average
  SOURCES test_spectrum_average.cpp
  LIBS ostrel_core
  LABELS spectrum)
