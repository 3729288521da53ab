// Outputs kept under temporary names until a run puts them all in place.
#include "tools/ofxhost/pending_file.h"

#include <unistd.h>

#include <atomic>
#include <string>
#include <utility>

#include "tools/ofxhost/error.h"

namespace sorvane::ofxhost {

namespace {

// One run may name the same target twice (the later output wins, as it is
// put in place later), so each temporary gets a number of its own.
std::filesystem::path temporary_for(const std::filesystem::path& target) {
  static std::atomic<unsigned> count{0};
  std::filesystem::path temporary = target;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
  return temporary;
}

std::string quoted_list(const std::vector<pending_file>& files, std::size_t from, std::size_t to) {
  std::string list;
  for (std::size_t i = from; i < to; ++i) list += (i > from ? ", '" : "'") + files[i].target().string() + "'";
  return list;
}

}  // namespace

pending_file::pending_file(std::filesystem::path target)
    : target_(std::move(target)), temporary_(temporary_for(target_)) {}

pending_file::pending_file(pending_file&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), pending_(other.pending_) {
  other.pending_ = false;
}

pending_file::~pending_file() {
  if (!pending_) return;
  std::error_code ignored;
  std::filesystem::remove(temporary_, ignored);
}

void pending_file::put_in_place() {
  std::error_code ec;
  std::filesystem::rename(temporary_, target_, ec);
  if (ec) throw error("cannot write '" + target_.string() + "': " + ec.message(), kOfxStatFailed);
  pending_ = false;
}

void put_in_place(std::vector<pending_file>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      files[i].put_in_place();
    } catch (const error& e) {
      if (files.size() == 1) throw;
      std::string what = e.what();
      what += " (";
      if (i > 0) what += "already replaced: " + quoted_list(files, 0, i) + "; ";
      what += "left as they were: " + quoted_list(files, i, files.size()) + ")";
      throw error(what, e.status());
    }
  }
}

}  // namespace sorvane::ofxhost
