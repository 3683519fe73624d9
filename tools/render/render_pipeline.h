// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "render/render_job.h"

#include <ostream>

// One render of INPUT to OUTPUT, from the files' opening to their replacement:
// INPUT read in chunks on the calling thread, filtered by InterleavedFilter
// (each channel on a thread of its own), written in order by a writer thread
// (a file that one chunk holds: all on the calling thread), and OUTPUT, the
// --coeffs file and the --plot picture put in place together at the end
// (ReplacedFiles). A failure, or a signal, before that leaves every old file
// as it was; a failure that comes while a signal is pending is the
// interruption (the signal closed the pipes that it saw fail).
namespace ostrel::render {

struct RenderOptions;

// Returns the exit status; throws RenderFailure with the one line to print.
int render_pipeline(const RenderOptions& options, std::ostream& err, const RenderEnvironment& environment);

}  // namespace ostrel::render
