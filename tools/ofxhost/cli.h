// The sorvane-ofxhost command line: loads a bundle, lists a plug-in's
// parameters and clips, or renders a PNG through it with parameter values and
// string parameters read from and saved to files, as a project would.
#pragma once

#include <ostream>

namespace sorvane::ofxhost {

// Returns the process exit status: 0 done, 1 failed, 2 bad usage.
int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace sorvane::ofxhost
