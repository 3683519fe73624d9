// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "render/render_job.h"

#include <ostream>

// ostrel-render --output-dir DIR INPUT...: every INPUT rendered to DIR under
// its own name, on options.jobs worker threads (default: the cores this process
// may use), each file through the one-file render (render_file), so whole or
// not at all and byte for byte what a one-file render gives. A file that fails
// is named with its reason while the others go on; a signal stops the batch
// (the files under way are left as they were, the rest not begun).
//
// Messages: each file's lines go to err once that file is done, lines that
// every file would repeat (a warning about the design) only once; a failure
// that names neither the file's INPUT nor its OUTPUT gets INPUT's name; on a
// terminal, one progress line for the whole batch (files done, seconds of
// sound, time left). Called on one thread; it starts and joins the workers.
namespace ostrel::render {

// Returns 0 when every file was rendered; otherwise the exit status of the
// failures (2 when the design was refused, 1 for any other failure), or
// exit_interrupted.
int run_batch(const RenderOptions& options, std::ostream& err, const RenderEnvironment& environment);

// The cores that this process may run on (its affinity), at least 1.
int available_cores();

}  // namespace ostrel::render
