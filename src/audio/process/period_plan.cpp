// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/process/period_plan.h"

#include <numeric>

#include "dsp/live_convolver.h"

namespace ostrel {

PeriodPlan plan_period(bool on_jack, unsigned long server, unsigned long asked) {
  if (!on_jack) {
    const unsigned long period = asked != 0 ? asked : alsa_period_frames;
    return {period, period, 0};
  }
  // The pieces of a period: all of it up to 1024 frames; beyond, 1024 at a time
  // and what is left, which the greatest common divisor divides.
  const unsigned long known = server != 0 ? server : jack_piece_frames;
  const unsigned long piece =
      known <= jack_piece_frames ? known : std::gcd(known, jack_piece_frames);
  if (asked != 0) {
    if (piece % asked == 0) return {asked, 0, 0};
    return {asked, asked, asked};
  }
  if (LiveConvolver::accepts_period(piece)) return {piece, 0, 0};
  // Pieces that no period of 16 frames or more divides (3000 comes as 1024,
  // 1024 and 952): the library gathers blocks of one piece's length.
  return {jack_piece_frames, jack_piece_frames, jack_piece_frames};
}

unsigned long period_after(unsigned long misfit, unsigned long earlier) {
  const unsigned long period = earlier != 0 ? std::gcd(misfit, earlier) : misfit;
  return LiveConvolver::accepts_period(period) ? period : 0;
}

}  // namespace ostrel
