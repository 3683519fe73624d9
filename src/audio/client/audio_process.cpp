// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/client/audio_process.h"

#include "os/file_descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

// Runs one child process at a time and reaches it over three channels: a socket for messages, a
// shared memory region, and a pipe that carries its standard output and error. start() builds the
// channels and spawns the child, wait_message() then serves the socket and drains the pipe in one
// loop, and kill_and_reap() or let_go() ends the child and closes the channels. A pid_ above 0
// stands for a child neither reaped nor set aside. A killed child that outlasts its limit moves to
// stragglers_, which start() and the destructor go through without waiting.
extern char** environ;

namespace ostrel {
namespace {

using audio_protocol::AudioMessage;

// The longest first line kept of the audio process's output.
constexpr std::size_t first_line_limit = 300;
// What one read_output() takes at the most, so that a flood cannot hold the
// driving thread: a full pipe only stalls the process's writer.
constexpr std::size_t output_read_limit = 1 << 20;

// A pidfd turns readable when its process ends, so reap() can sleep in poll() on it. On failure
// this is -1, and reap() naps instead.
int pidfd_of(pid_t pid) noexcept {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// A descriptor at 10 or above, so that the child's dup2 onto 1 to 4 never
// lands on another source descriptor.
int high_copy(int fd) noexcept { return ::fcntl(fd, F_DUPFD_CLOEXEC, 10); }

// Rounds up, because callers take 0 as expired: 0.3 ms left gives 1. A passed deadline gives 0.
// The cap keeps the cast in range, and callers loop, so 5 s left is waited in turns of at most 1
// s.
int milliseconds_until(AudioProcess::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - AudioProcess::Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1000));
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

}  // namespace

std::string default_audio_program() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder = executable.parent_path();
  const std::filesystem::path beside = folder / "ostrel-audio";
  if (std::filesystem::exists(beside, error)) return beside.string();
  // Normalised as text alone, so the path need not exist; a missing program shows up as a failed
  // spawn in start().
  return (folder / OSTREL_AUDIO_FROM_PROGRAM).lexically_normal().string();
}

AudioProcess::~AudioProcess() {
  if (running()) kill_and_reap(std::chrono::milliseconds(200));
  reap_stragglers();
}

bool AudioProcess::start(const AudioProcessLaunch& launch) {
  if (running()) kill_and_reap(std::chrono::milliseconds(200));
  reap_stragglers();
  error_.clear();
  how_it_ended_.clear();
  foreign_ = false;
  forget_output();

  const std::string program = launch.program.empty() ? default_audio_program() : launch.program;
  int pair[2] = {-1, -1};
  int pipe_ends[2] = {-1, -1};
  int memfd = -1;
  int child_socket = -1;
  int child_share = -1;
  int child_output = -1;
  // Usable from every step below. errno is read first, since closing descriptors may change it.
  // The parent's ends go into socket_ and output_ only after the last failure, so close_channels()
  // does not close them a second time.
  auto fail = [&](const std::string& what) {
    error_ = what + ": " + std::strerror(errno);
    for (int* fd : {&pair[0], &pair[1], &pipe_ends[0], &pipe_ends[1], &memfd, &child_socket,
                    &child_share, &child_output}) {
      close_fd(*fd);
    }
    close_channels();
    return false;
  };
  // SOCK_SEQPACKET keeps message boundaries, so one receive never yields half a message or two
  // joined, and it still reports a closed peer.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return fail("socketpair");
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return fail("pipe");
  memfd = ::memfd_create("ostrel-stream", MFD_CLOEXEC);
  if (memfd < 0) return fail("memfd_create");
  // A new memfd has length 0, and touching a mapping past the end of its file raises SIGBUS.
  if (::ftruncate(memfd, sizeof(StreamShare)) != 0) return fail("ftruncate");
  void* mapped =
      ::mmap(nullptr, sizeof(StreamShare), PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  if (mapped == MAP_FAILED) return fail("mmap");
  // Constructed before the spawn, so the child finds a live object in the region. Placement new
  // owns no memory: close_channels() pairs it with a destructor call and munmap().
  share_ = new (mapped) StreamShare();
  child_socket = high_copy(pair[1]);
  child_share = high_copy(memfd);
  child_output = high_copy(pipe_ends[1]);
  if (child_socket < 0 || child_share < 0 || child_output < 0) return fail("fcntl");

  // The source descriptors are close-on-exec, while the duplicates that dup2 makes in the child
  // are not, so just the numbered targets pass through exec.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, child_output, 1);
  ::posix_spawn_file_actions_adddup2(&actions, child_output, 2);
  ::posix_spawn_file_actions_adddup2(&actions, child_socket, audio_protocol::socket_fd);
  ::posix_spawn_file_actions_adddup2(&actions, child_share, audio_protocol::share_fd);
  // Whatever else the front end holds without close-on-exec stays behind.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, audio_protocol::share_fd + 1);
  // The front end blocks or catches signals for its own loop; the audio process
  // starts with none blocked and every action at its default. A process group
  // of its own keeps a terminal's Ctrl+C for the front end, which ends it.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF |
                                                            POSIX_SPAWN_SETPGROUP));

  std::vector<std::string> words{program, std::to_string(::getpid())};
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  // words must be complete before argv points into its strings; growing it afterwards could move
  // them and leave the pointers dangling.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    // posix_spawn() returns its error instead of setting errno, where fail() looks for it.
    errno = spawned;
    return fail(program);
  }
  pid_ = pid;
  pidfd_ = pidfd_of(pid);
  socket_ = pair[0];
  // The parent's end of the pipe becomes non-blocking, so that read_output() stops at an empty
  // pipe instead of waiting for the child.
  output_ = pipe_ends[0];
  ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
  // The child's ends must not stay open here: a write end or peer socket held by this process
  // would keep the child's death from showing as a hang-up.
  for (int* fd : {&pair[1], &pipe_ends[1], &memfd, &child_socket, &child_share, &child_output}) {
    close_fd(*fd);
  }
  return true;
}

bool AudioProcess::send(const AudioMessage& message, int passed_fd) {
  return socket_ >= 0 && audio_protocol::send_message(socket_, message, passed_fd);
}

AudioProcess::Wait AudioProcess::next_message(AudioMessage& message) {
  if (socket_ < 0) return Wait::closed;
  switch (audio_protocol::receive_message(socket_, message)) {
    case audio_protocol::Received::message:
      return Wait::message;
    case audio_protocol::Received::nothing:
      // Here timeout just means an empty socket; wait_message() takes it as the sign to go on
      // waiting.
      return Wait::timeout;
    case audio_protocol::Received::foreign:
      // A process that breaks the protocol is not ours to talk to any more.
      foreign_ = true;
      break;
    case audio_protocol::Received::closed:
      break;
  }
  return Wait::closed;
}

AudioProcess::Wait AudioProcess::wait_message(AudioMessage& message, Clock::time_point deadline) {
  for (;;) {
    // The socket is tried before the clock, so a message already there is returned even when the
    // deadline has passed.
    if (const Wait now = next_message(message); now != Wait::timeout) return now;
    const int left = milliseconds_until(deadline);
    if (left <= 0) return Wait::timeout;
    // poll() skips negative descriptors and reports no events for them.
    std::array<pollfd, 2> waits{pollfd{socket_, POLLIN, 0}, pollfd{output_, POLLIN, 0}};
    const int ready = ::poll(waits.data(), waits.size(), left);
    // A signal merely starts another turn with less time left; other failures end the wait, which
    // would otherwise spin.
    if (ready < 0 && errno != EINTR) return Wait::closed;
    if ((waits[1].revents & POLLIN) != 0) read_output();
    // The output's writer gone alone (POLLHUP) says nothing of the socket; it
    // is no longer waited on.
    if ((waits[1].revents & (POLLHUP | POLLERR)) != 0 && (waits[1].revents & POLLIN) == 0) {
      // A hang-up together with POLLIN means unread output, so the pipe is closed only once
      // drained. Kept in the set, it would make each poll() return at once.
      close_fd(output_);
    }
  }
}

void AudioProcess::read_output() {
  if (output_ < 0) return;
  std::array<char, 16384> buffer{};
  std::size_t taken = 0;
  // Checked before each read: 64 full buffers of 16384 reach the limit, and short reads can pass
  // it by less than one buffer.
  while (taken < output_read_limit) {
    const ssize_t got = ::read(output_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    taken += static_cast<std::size_t>(got);
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[static_cast<std::size_t>(i)];
      // Lines count at their newline, so "ab\ncd" gives a count of 1 and "ab" as the first line. A
      // first line split over several reads is joined, as the count stays 0 until its newline.
      if (c == '\n') {
        ++output_lines_;
        continue;
      }
      if (output_lines_ == 0 && first_line_.size() < first_line_limit) first_line_ += c;
    }
  }
}

void AudioProcess::forget_output() noexcept {
  output_lines_ = 0;
  first_line_.clear();
}

// Ends this process's view of the region, so a reference taken from share() must not be used
// afterwards.
void AudioProcess::close_channels() noexcept {
  close_fd(socket_);
  close_fd(output_);
  if (share_ != nullptr) {
    share_->~StreamShare();
    ::munmap(share_, sizeof(StreamShare));
    share_ = nullptr;
  }
}

bool AudioProcess::reap(std::chrono::milliseconds limit, bool killed) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for. It counts as gone, but its status is
    // unknown and how_it_ended_ stays as it was.
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
      // A process that ended by itself before the kill reached it says how.
      const bool our_kill = killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      if (done == pid_ && !our_kill) how_it_ended_ = describe(status);
      close_fd(pidfd_);
      pid_ = -1;
      return true;
    }
    const int left = milliseconds_until(deadline);
    if (left <= 0) return false;
    if (pidfd_ >= 0) {
      pollfd wait{pidfd_, POLLIN, 0};
      ::poll(&wait, 1, left);
    } else {
      // With no valid descriptor poll() is a plain sleep, here at most 10 ms before waitpid() is
      // asked again.
      pollfd nothing{-1, 0, 0};
      ::poll(&nothing, 1, std::min(left, 10));
    }
  }
}

void AudioProcess::kill_and_reap(std::chrono::milliseconds limit) {
  read_output();
  if (pid_ > 0) {
    // A process that already ended by itself says how; one killed here does not.
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      how_it_ended_ = describe(status);
      close_fd(pidfd_);
      pid_ = -1;
    } else {
      ::kill(pid_, SIGKILL);
      if (!reap(limit, true)) {
        // Until it is waited for, its pid cannot pass to another process, so a later waitpid()
        // still means this child. Clearing pid_ lets start() go ahead meanwhile.
        stragglers_.push_back(pid_);
        close_fd(pidfd_);
        pid_ = -1;
      }
    }
  }
  // Read again, because the child could write until the kill took effect and closing the pipe
  // drops what is left.
  read_output();
  close_channels();
}

void AudioProcess::let_go(std::chrono::milliseconds limit) {
  close_fd(socket_);
  // No kill was sent yet, so reap() records whatever ended the child, even a SIGKILL from
  // elsewhere, as "signal 9".
  if (pid_ > 0 && !reap(limit, false)) {
    kill_and_reap(std::chrono::milliseconds(200));
    return;
  }
  read_output();
  close_channels();
}

void AudioProcess::reap_stragglers() noexcept {
  std::erase_if(stragglers_, [](pid_t pid) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // A result of 0 means still not ended; that pid stays listed for the next call.
    return done == pid || (done < 0 && errno == ECHILD);
  });
}

}  // namespace ostrel
