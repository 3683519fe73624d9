// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One render's files, each named at most once. One thread.
namespace ostrel::render {

struct RenderOptions;

// Refuses (RenderFailure, exit 1) a render that would both read and write a
// file, or write one twice: any two of INPUT, OUTPUT, --coeffs, --plot and
// --settings that are the same file, before anything is read or written. A
// written file is the one that its replacement will replace, its symbolic
// links followed as the replacement follows them (FileIdentity), also when it
// does not exist yet: a link to a file still to be made is that file. OUTPUT
// '-' is standard output, no file of ours; INPUT '-' is whatever standard
// input is.
void refuse_same_files(const RenderOptions& options);

}  // namespace ostrel::render
