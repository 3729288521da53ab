// sorvane-ofxhost: command-line OpenFX host.
#include <iostream>

#include "tools/ofxhost/cli.h"

int main(int argc, char** argv) { return sorvane::ofxhost::run_cli(argc, argv, std::cout, std::cerr); }
