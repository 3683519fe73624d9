// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <span>

// Where a captured stretch sits in a longer known sequence: the lag l (from 0 to
// sequence.size() - window.size()) at which window[j] is closest to
// sequence[l + j], by the sum of squared differences.
//
// The candidates come from an FFT cross-correlation, so that a stretch of a few
// thousand samples is placed in a signal of a million at once. The highest
// correlation alone is not enough: a signal dominated by a periodic tone
// correlates almost as well one period away, and a louder stretch nearby can
// beat the true place. So every lag whose correlation comes within half of the
// highest (the 256 best of them) is measured by its squared error, and the
// closest fit wins.
// window must not be longer than sequence.
std::size_t best_fitting_lag(std::span<const double> sequence, std::span<const double> window);
