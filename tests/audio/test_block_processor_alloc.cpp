// The block processor runs on the audio thread: it must not allocate. This binary
// replaces the global operator new and delete, counts the allocations made while
// process() runs, and requires none.
#include "dsp/bandpass_design.h"
#include "audio/block_processor.h"
#include "reference_filter.h"
#include "audio/spectrum_ring.h"

#include <QTest>

#include <portaudio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Replaced operators new funnel into two helpers that add to a shared counter only while a flag is
// up, so set-up and the test framework's own allocations go uncounted. The helper allocations_in
// raises the flag around a callable and returns the tally. One test shows that the counter really
// moves when a vector is built; the other runs process() with filters from none to 10001 taps and
// requires a total of zero. Both atomics are global, so a request from another thread during the
// counted stretch counts as well.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

// Reports failure as null instead of throwing: the throwing operators turn that null into
// std::bad_alloc, the nothrow ones hand it on.
void* allocate(std::size_t size) noexcept {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
  // malloc(0) may return null, which the operators would take for exhausted memory, so an empty
  // request asks for one byte.
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
  const auto align = static_cast<std::size_t>(alignment);
  // Rounds up to a multiple of the alignment, as aligned_alloc expects. With alignment 64, 100
  // bytes give (100 + 63) / 64 * 64 = 128, and 0 bytes count as 1 and give 64.
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
  return std::aligned_alloc(align, rounded);
}

// Counts the allocations of the calls made inside it.
template <class Work>
long allocations_in(Work&& work) {
  // The tally is cleared before the flag goes up, so each use starts from zero. Uses must not
  // nest: an inner one would wipe the outer tally and lower the flag early.
  allocations.store(0);
  counting.store(true);
  work();
  counting.store(false);
  return allocations.load();
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = allocate(size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = allocate_aligned(size, alignment)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (void* p = allocate_aligned(size, alignment)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
// std::free takes blocks from malloc and from aligned_alloc alike, so the delete forms can share
// it and ignore the size and alignment they are given.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}

class TestBlockProcessorAlloc : public QObject {
  Q_OBJECT

 private slots:
  void the_counter_counts();
  void process_allocates_nothing_data();
  void process_allocates_nothing();
};

void TestBlockProcessorAlloc::the_counter_counts() {
  // A volatile static pointer makes the store visible behaviour. Without it the compiler could
  // drop the new and delete pair, and the count would be 0.
  static std::vector<double>* volatile escaped = nullptr;
  const long counted = allocations_in([] { escaped = new std::vector<double>(100); });
  delete escaped;
  // The vector object and its 100 doubles are separate requests; the check asks only that the
  // counter moved, not for an exact number.
  QVERIFY2(counted >= 1, qPrintable(QStringLiteral("%1 allocations counted").arg(counted)));
}

void TestBlockProcessorAlloc::process_allocates_nothing_data() {
  QTest::addColumn<int>("taps");
  QTest::newRow("no coefficients") << 0;
  QTest::newRow("1 tap") << 1;
  QTest::newRow("3 taps, direct form") << 3;
  QTest::newRow("9 taps") << 9;
  QTest::newRow("101 taps") << 101;
  QTest::newRow("10001 taps") << 10001;
}

// Many blocks with the filter switched on and off, status flags set on some of
// them (written to /dev/null and to a pipe), a shorter block and a missing input.
void TestBlockProcessorAlloc::process_allocates_nothing() {
  QFETCH(int, taps);
  constexpr std::size_t frames = ostrel::BlockProcessor::block_frames;
  const std::vector<double> coeffs =
      taps == 0 ? std::vector<double>{}
                : ostrel::design_bandpass(200.0, 2000.0, taps, 48000).coeffs;
  // The processor, states, rings and buffers are all built before counting starts, so their own
  // allocations are allowed.
  ostrel::BlockProcessor processor;
  processor.prepare(coeffs, frames);
  std::vector<double> state_left = ostrel::steady_state(coeffs);
  std::vector<double> state_right = state_left;
  ostrel::SpectrumRing spectrum_input(frames);
  ostrel::SpectrumRing spectrum_output(frames);
  std::mutex spectrum_lock;
  // Two samples per frame, for the left and right channels.
  const std::vector<float> indata = reference::noise(2 * frames, 3);
  std::vector<float> outdata(2 * frames);

  const int null_fd = ::open("/dev/null", O_WRONLY);
  QVERIFY(null_fd >= 0);
  // Both ends are made non-blocking: a full pipe then cannot hold up process(), and the drain
  // below can end.
  std::array<int, 2> pipe_fds{-1, -1};
  QVERIFY(::pipe(pipe_fds.data()) == 0);
  ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);

  long counted = 0;
  // The second round goes on with the same processor and filter states; only the status descriptor
  // changes.
  for (int round = 0; round < 2; ++round) {
    processor.set_status_fd(round == 0 ? null_fd : pipe_fds[1]);
    counted += allocations_in([&] {
      for (int k = 0; k < 40; ++k) {
        // Flags are set at k = 0, 3, ..., 39, which is 14 of the 40 blocks.
        const unsigned long flags = k % 3 == 0 ? paInputOverflow | paOutputUnderflow : 0;
        // On for five blocks, off for three: k = 0 to 4 on, 5 to 7 off, on again at 8. Both
        // directions of the switch are therefore crossed several times.
        const bool filter_active = k % 8 < 5;
        const std::size_t count = k == 17 ? 1000 : frames;
        const float* in = k == 23 ? nullptr : indata.data();
        processor.process(in, outdata.data(), count, flags, filter_active, state_left,
                          state_right, spectrum_input, spectrum_output, spectrum_lock);
      }
    });
    // Drained outside the counted stretch. The write end is still open, so the loop ends when a
    // read finds the pipe empty and returns -1, not at end of file.
    std::array<char, 4096> sink{};
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    while (::read(pipe_fds[0], sink.data(), sink.size()) > 0) {
    }
  }
  ::close(null_fd);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  // Requires spectra in the input ring, so a run that skipped that work could not pass merely by
  // doing less.
  QCOMPARE(spectrum_input.size(), std::size_t{5});
  QVERIFY2(counted == 0, qPrintable(QStringLiteral("%1 allocations in process()").arg(counted)));
}

QTEST_GUILESS_MAIN(TestBlockProcessorAlloc)
#include "test_block_processor_alloc.moc"
