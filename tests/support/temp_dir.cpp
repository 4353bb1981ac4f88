/*
 * Reads a whole file in binary mode, so its bytes come back with no line ending altered.
 */
#include "temp_dir.hpp"

#include <fstream>
#include <sstream>

namespace testing_support {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace testing_support
