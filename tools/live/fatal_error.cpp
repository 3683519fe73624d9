// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/fatal_error.h"

#include "live/live_failure.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <system_error>

namespace ostrel::live {
namespace {

void put(int fd, const char* text) noexcept {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = ::write(fd, text, left);
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

// The what() of an exception, on one line: a newline inside ends the text.
void put_one_line(int fd, const char* text) noexcept {
  const std::size_t length = std::strcspn(text, "\r\n");
  std::size_t done = 0;
  while (done < length) {
    const ssize_t written = ::write(fd, text + done, length - done);
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

[[noreturn]] void on_terminate() noexcept {
  write_fatal_error_line(STDERR_FILENO, std::current_exception());
  // No clean-up: another thread may hold whatever it would take.
  ::_exit(exit_failed);
}

}  // namespace

void write_fatal_error_line(int fd, std::exception_ptr error) noexcept {
  put(fd, "ostrel-live: ");
  if (!error) {
    put(fd, "internal error: the program ended without an exception to report\n");
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    put(fd, "out of memory\n");
    return;
  } catch (const std::system_error& e) {
    // What std::thread throws when pthread_create fails (EAGAIN: no memory
    // for its stack, or too many threads).
    if (e.code() == std::errc::resource_unavailable_try_again) {
      put(fd, "a thread could not be started: ");
    } else {
      put(fd, "unexpected error: ");
    }
    put_one_line(fd, e.what());
  } catch (const std::exception& e) {
    put(fd, "unexpected error: ");
    put_one_line(fd, e.what());
  } catch (...) {
    put(fd, "unexpected error of an unknown kind");
  }
  put(fd, "\n");
}

void end_with_one_line_on_terminate() { std::set_terminate(on_terminate); }

}  // namespace ostrel::live
