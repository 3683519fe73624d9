# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the render benchmarks.

# The median and the range of the numbers on standard input, one per line.
summary() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f (%.3f to %.3f)", m, v[1], v[NR] }'
}
