// Shared set-up for the host tests: a host with the test filter bundle loaded
// and described, scratch folders, and access to the plug-in's counters.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tools/ofxhost/host.h"

namespace sorvane::ofxhost::testing {

inline std::filesystem::path test_bundle() { return SORVANE_TEST_BUNDLE; }

// A fresh folder per test, removed afterwards.
class scratch_dir {
 public:
  scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() / ("sorvane-ofxhost-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class host_test : public ::testing::Test {
 protected:
  host h;
  std::shared_ptr<bundle> b = h.load_bundle(test_bundle());
  std::shared_ptr<plugin> p = [this] {
    auto plug = b->get_plugin(0);
    plug->load_and_describe();
    return plug;
  }();

  // An exported counter of the test plug-in.
  int counter(const char* symbol) {
    auto fn = reinterpret_cast<int (*)()>(b->symbol(symbol));
    return fn ? fn() : -1;
  }
};

}  // namespace sorvane::ofxhost::testing
