// koru design: the batch front end.  Reads the requirements from the
// command line and writes the design, the analysis of the stage as built,
// its warnings and suggestions as text or JSON.  No terminal, no keyboard.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace koru {

struct DesignHooks;

// `arguments` are those after "design"; returns the exit status.  The hooks
// draw the pictures (--bode, --show) where the executable provides them.
int run_design_command(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
int run_design_command(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                       const DesignHooks& hooks);

}  // namespace koru
