// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "os/signal_receiver.h"

#include <ostream>
#include <string>
#include <vector>

// One run of ostrel-render, from the command line to the exit status, with the
// process's streams passed in so that tests can run it in process: the command
// line (render_options.h), then a batch (render_batch.h), the design alone
// (design_only.h) or one file's render (render_pipeline.h). Called on one
// thread; the filter runs each channel on a thread of its own (InterleavedFilter).
namespace ostrel::render {

struct RenderOptions;

struct RenderEnvironment {
  // Whether the error stream is a terminal: the progress bar is drawn only there.
  bool error_stream_is_terminal = false;
  // The signals that stop the render (the output is then not written), or
  // nullptr. Its descriptor wakes every wait on another program's pipe.
  const SignalReceiver* stop_signals = nullptr;
  // Where a render that succeeds puts the seconds of sound it rendered, or nullptr.
  double* seconds_rendered = nullptr;
};

// One render of options.input_path to options.output_path (or the design
// alone, for --plot or --coeffs without them), with messages to err; returns
// the exit status. Several may run at once on threads of their own, each with its own
// err: a batch does so.
int render_file(const RenderOptions& options, std::ostream& err, const RenderEnvironment& environment);

// args: the command line without the program name. Help and version go to out;
// messages and the progress bar go to err. Returns the exit status.
int run_render(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const RenderEnvironment& environment);

// The text of --version.
std::string version_text();

}  // namespace ostrel::render
