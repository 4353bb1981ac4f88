#include "app/setup_writer.hpp"

namespace setup {

// Whole mebibytes until the last piece: every piece but the last then starts
// and ends on a page boundary of the block and of the file, and can go
// straight to the disk.
constexpr std::size_t kWritePiece = std::size_t{1} << 20;

SetupWriter::SetupWriter(const char* data, os::UnnamedFile file)
    : file_(std::move(file)),
      follower_(data, kWritePiece,
                [this](std::string_view stretch, bool last) { return write(stretch, last); }) {}

Status SetupWriter::finish() {
  follower_.finish();
  return written_;
}

// After a failure the rest is passed over: the first failure is the one told.
std::size_t SetupWriter::write(std::string_view stretch, bool last) {
  std::size_t size = last ? stretch.size() : stretch.size() / kWritePiece * kWritePiece;
  if (written_) written_ = file_.write(stretch.substr(0, size));
  return size;
}

}  // namespace setup
