// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/render_job.h"

#include "render/design_only.h"
#include "render/exit_status.h"
#include "render/render_batch.h"
#include "render/render_failure.h"
#include "render/render_options.h"
#include "render/render_pipeline.h"

#include <exception>

namespace ostrel::render {

// Turns a command line into an exit status. Help, version and usage errors are answered on the
// spot; a render goes to the batch when a folder was given, otherwise to render_file. There an
// empty input path selects the design alone, and an exception becomes one message on err and a
// status. Parsing and the batch call stand outside those handlers.
int run_render(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const RenderEnvironment& environment) {
  const ParsedCommandLine command = parse_command_line(args);
  switch (command.kind) {
    case CommandKind::help:
      out << usage_text() << std::flush;
      return exit_done;
    case CommandKind::version:
      out << version_text() << std::flush;
      return exit_done;
    case CommandKind::usage_error:
      err << "ostrel-render: " << command.error << " (see ostrel-render --help)\n" << std::flush;
      return exit_failed;
    case CommandKind::render:
      break;
  }
  if (command.options.output_dir) {
    return run_batch(command.options, err, environment);
  }
  return render_file(command.options, err, environment);
}

int render_file(const RenderOptions& options, std::ostream& err, const RenderEnvironment& environment) {
  try {
    if (options.input_path.empty()) {
      return render_design_only(options, err);
    }
    return render_pipeline(options, err, environment);
  } catch (const RenderFailure& failure) {
    // This handler has to come before the std::exception one, which would match a RenderFailure
    // too and replace its own status, such as 2 for refused filter values, with exit_failed.
    err << failure.what() << '\n' << std::flush;
    return failure.exit_status;
  } catch (const std::exception& error) {
    // Memory running out for an enormous tap count, for one.
    err << "ostrel-render: " << one_line(error.what()) << '\n' << std::flush;
    return exit_failed;
  }
}

std::string version_text() { return "ostrel-render " OSTREL_VERSION_TEXT "\n"; }

}  // namespace ostrel::render
