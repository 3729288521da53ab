// Outputs written under a temporary name beside their target and put in
// place by rename only when the caller says so, so that a run writing
// several files replaces them only once all of them were written.
#pragma once

#include <filesystem>
#include <vector>

namespace sorvane::ofxhost {

// One output. Writers fill temporary() and name target() in their messages;
// the temporary is removed when the object goes without being put in place.
class pending_file {
 public:
  explicit pending_file(std::filesystem::path target);
  pending_file(pending_file&& other) noexcept;
  pending_file& operator=(pending_file&&) = delete;
  ~pending_file();

  const std::filesystem::path& target() const noexcept { return target_; }
  const std::filesystem::path& temporary() const noexcept { return temporary_; }
  // Renames the temporary over the target; throws error naming the target
  // and the reason, with the target left as it was.
  void put_in_place();

 private:
  std::filesystem::path target_, temporary_;
  bool pending_ = true;  // the temporary is ours to remove
};

// Puts each file in place in order. A rename that fails ends it with an
// error that names that file and the reason and, when there are several,
// which targets were already replaced and which were left as they were.
void put_in_place(std::vector<pending_file>& files);

}  // namespace sorvane::ofxhost
