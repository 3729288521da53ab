// Where the plug-in lives and where the user's files go: the bundle of the
// loaded binary, its resources folder, and the home folder.
#pragma once

#include <string>

namespace ov1::platform {

// Absolute path of the binary (shared object or executable) that holds the
// given code address, found with dladdr; empty when it cannot be found.
std::string binary_path_of(void const* address);

// The bundle a binary sits in: a plug-in binary lies in
// "<bundle>/Contents/<platform folder>/" (OpenFX on Linux uses
// "Contents/Linux-x86-64"). Empty when the path has no such shape.
std::string bundle_of_binary(std::string const& binary_path);

// "<bundle>/Contents/Resources", or empty for an empty bundle.
std::string resources_of_bundle(std::string const& bundle);

// $HOME when set and not empty, else the home folder of the process's user
// in the password database; trailing slashes removed. Empty when neither
// gives one.
std::string home_directory();

}  // namespace ov1::platform
