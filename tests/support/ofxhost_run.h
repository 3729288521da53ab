// The sorvane-ofxhost command line run in-process, as a shell would run it:
// the program name first, then the arguments; what it printed comes back.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/ofxhost/cli.h"

namespace sorvane::ofxhost::testing {

struct cli_result {
  int status;
  std::string out, err;
};

inline cli_result run(std::vector<std::string> args) {
  args.insert(args.begin(), "sorvane-ofxhost");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = run_cli(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

}  // namespace sorvane::ofxhost::testing
