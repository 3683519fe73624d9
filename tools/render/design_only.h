// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ostream>

// --plot or --coeffs without INPUT and OUTPUT: the filter designed at --rate,
// its response drawn and its taps written, each file replaced whole or not at
// all, as beside a render. One thread.
namespace ostrel::render {

struct RenderOptions;

// Returns the exit status; throws RenderFailure with the one line to print.
int render_design_only(const RenderOptions& options, std::ostream& err);

}  // namespace ostrel::render
