// The saved setup, written while the body arrives: the block's bytes go into
// an unnamed file as they land, and the file is given its name only after the
// checks have passed, so nothing that carries the name was ever unchecked.
#pragma once

#include <cstddef>
#include <string>

#include "app/block_follower.hpp"
#include "platform/os.hpp"

namespace setup {

class SetupWriter {
 public:
  // Writes data[0 .. n) into `file` as advance(n) announces it; `data` must
  // stay put.
  SetupWriter(const char* data, os::UnnamedFile file);

  // Bytes up to `available` are in place and will not change.
  void advance(std::size_t available) { follower_.advance(available); }
  // Waits until everything announced is written; the first write failure.
  Status finish();
  // Names the written file and hands it over to be started; fails when
  // something has that name already.
  Result<os::ProgramFile> link(const std::string& path) { return file_.link(path); }

 private:
  std::size_t write(std::string_view stretch, bool last);

  os::UnnamedFile file_;
  Status written_;
  BlockFollower follower_;  // last: it stops before the file goes
};

}  // namespace setup
