// sorvane-ofxhost: command-line OpenFX host.
#include <iostream>

#include "engine/file_replace.h"
#include "tools/ofxhost/cli.h"

int main(int argc, char** argv) {
  // Outputs being written when the run is interrupted leave no temporary.
  ov1::remove_temporaries_on_termination();
  return sorvane::ofxhost::run_cli(argc, argv, std::cout, std::cerr);
}
