// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/render_batch.h"

#include "render/exit_status.h"
#include "render/number_text.h"
#include "render/render_options.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace ostrel::render {
namespace {

// A failed file's last line, which says why, naming the file it failed on
// ("cannot read input 'a.wav': ...", "cannot write output 'out/a.wav': ...").
// One that names neither INPUT nor OUTPUT (a design refused at this file's
// rate, a --bits its format does not take, memory running out) gets INPUT's
// name in front, after the program's.
std::string naming_the_file(const std::string& line, const std::string& input, const std::string& output) {
  const std::string prefix = "ostrel-render: ";
  if (line.find("'" + input + "'") != std::string::npos || line.find("'" + output + "'") != std::string::npos ||
      !line.starts_with(prefix)) {
    return line;
  }
  return prefix + "input '" + input + "': " + line.substr(prefix.size());
}

// What the workers share: the next file to take, and the messages and the
// progress line, written under mutex_.
class Batch {
 public:
  Batch(const RenderOptions& options, std::vector<std::string> outputs, std::ostream& err,
        const RenderEnvironment& environment)
      : options_(options),
        outputs_(std::move(outputs)),
        err_(err),
        environment_(environment),
        statuses_(outputs_.size(), exit_done),
        started_(std::chrono::steady_clock::now()) {}

  // Runs on each worker thread: takes files until none is left or a signal came.
  void work() {
    for (;;) {
      const std::size_t index = next_.fetch_add(1);
      if (index >= outputs_.size()) {
        return;
      }
      if (interrupted()) {
        statuses_[index] = exit_interrupted;
        continue;
      }
      RenderOptions one = options_;
      one.output_dir.reset();
      one.batch_inputs.clear();
      one.input_path = options_.batch_inputs[index];
      one.output_path = outputs_[index];
      double seconds = 0.0;
      RenderEnvironment environment;
      environment.stop_signals = environment_.stop_signals;
      environment.seconds_rendered = &seconds;
      std::ostringstream messages;
      const int status = render_file(one, messages, environment);
      finished(index, status, seconds, messages.str(), one);
    }
  }

  // After the workers: the summary line and the exit status.
  int end() {
    const std::lock_guard lock(mutex_);
    // The progress line stays, with the last count, as a line of its own.
    if (progress_shown_) {
      err_ << '\n';
      progress_shown_ = false;
    }
    std::size_t failed = 0;
    int status = exit_done;
    bool stopped = false;
    for (const int file_status : statuses_) {
      if (file_status == exit_interrupted) {
        stopped = true;
      } else if (file_status != exit_done) {
        ++failed;
        status = std::max(status, file_status);
      }
    }
    const auto rendered = static_cast<std::size_t>(std::count(statuses_.begin(), statuses_.end(), exit_done));
    if (rendered < statuses_.size()) {
      err_ << "ostrel-render: " << rendered << " of " << statuses_.size() << " files rendered";
      if (failed > 0) {
        err_ << ", " << failed << " failed";
      }
      if (stopped) {
        err_ << ", the rest stopped by a signal";
      }
      err_ << '\n';
    }
    err_ << std::flush;
    return stopped ? exit_interrupted : status;
  }

 private:
  bool interrupted() const {
    return environment_.stop_signals != nullptr && !environment_.stop_signals->pending().empty();
  }

  void finished(std::size_t index, int status, double seconds, const std::string& messages,
                const RenderOptions& one) {
    std::vector<std::string> lines;
    std::istringstream text(messages);
    for (std::string line; std::getline(text, line);) {
      lines.push_back(std::move(line));
    }
    // The failure is the last line.
    if (status != exit_done && !lines.empty()) {
      lines.back() = naming_the_file(lines.back(), one.input_path, one.output_path);
    }
    const std::lock_guard lock(mutex_);
    statuses_[index] = status;
    clear_progress();
    for (const std::string& line : lines) {
      // A warning that names no file, about the design, is the same for every
      // file at that rate: it is said once.
      if (printed_.insert(line).second) {
        err_ << line << '\n';
      }
    }
    ++files_done_;
    seconds_done_ += seconds;
    draw_progress();
    err_ << std::flush;
  }

  // Under mutex_.
  void draw_progress() {
    if (!environment_.error_stream_is_terminal) {
      return;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const std::size_t total = outputs_.size();
    std::string line = "ostrel-render: " + std::to_string(files_done_) + " of " + std::to_string(total) +
                       " files, " + fixed_text(seconds_done_, 1) + " s of sound";
    if (files_done_ < total && files_done_ > 0) {
      const double left = elapsed / static_cast<double>(files_done_) * static_cast<double>(total - files_done_);
      line += ", about " + fixed_text(left, 0) + " s left";
    }
    err_ << '\r' << line << "\033[K";
    progress_shown_ = true;
  }

  // Under mutex_.
  void clear_progress() {
    if (progress_shown_) {
      err_ << "\r\033[K";
      progress_shown_ = false;
    }
  }

  const RenderOptions& options_;
  const std::vector<std::string> outputs_;
  std::ostream& err_;
  const RenderEnvironment& environment_;
  std::atomic<std::size_t> next_{0};

  std::mutex mutex_;
  std::vector<int> statuses_;  // each written by the worker that took its file, read after the join
  std::set<std::string> printed_;
  std::size_t files_done_ = 0;
  double seconds_done_ = 0.0;
  bool progress_shown_ = false;
  const std::chrono::steady_clock::time_point started_;
};

}  // namespace

int available_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) {
    return 1;
  }
  return std::max(1, CPU_COUNT(&cores));
}

int run_batch(const RenderOptions& options, std::ostream& err, const RenderEnvironment& environment) {
  const std::string& folder = *options.output_dir;
  // Two INPUTs of the same name would write one OUTPUT twice: refused before
  // anything is written.
  std::vector<std::string> outputs;
  std::map<std::string, std::string> input_of;
  for (const std::string& input : options.batch_inputs) {
    std::string output = batch_output_path(folder, input, options.type);
    if (const auto [earlier, inserted] = input_of.emplace(output, input); !inserted) {
      err << "ostrel-render: inputs '" << earlier->second << "' and '" << input << "' would both be written to '"
          << output << "'\n"
          << std::flush;
      return exit_failed;
    }
    outputs.push_back(std::move(output));
  }
  // The folder and those above it, where they are missing, as mkdir -p makes them.
  std::error_code create_error;
  std::filesystem::create_directories(folder, create_error);
  struct stat status {};
  if (create_error || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    const std::string reason = create_error ? create_error.message() : std::strerror(ENOTDIR);
    err << "ostrel-render: output folder '" << folder << "': " << reason << '\n' << std::flush;
    return exit_failed;
  }

  const std::size_t workers =
      std::min(static_cast<std::size_t>(options.jobs > 0 ? options.jobs : available_cores()), outputs.size());
  Batch batch(options, std::move(outputs), err, environment);
  {
    std::vector<std::jthread> others;
    for (std::size_t i = 1; i < workers; ++i) {
      others.emplace_back([&batch] { batch.work(); });
    }
    batch.work();
  }
  return batch.end();
}

}  // namespace ostrel::render
