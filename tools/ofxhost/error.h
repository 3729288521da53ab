// Error type of the command-line OpenFX host: a message plus the OpenFX
// status that best describes the failure.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/ofx/ofx_core.h"

namespace sorvane::ofxhost {

class error : public std::runtime_error {
 public:
  explicit error(const std::string& what, OfxStatus status = kOfxStatFailed)
      : std::runtime_error(what), status_(status) {}
  OfxStatus status() const noexcept { return status_; }

 private:
  OfxStatus status_;
};

// "kOfxStatErrValue (11)" style text for messages and test output.
std::string status_text(OfxStatus status);

}  // namespace sorvane::ofxhost
