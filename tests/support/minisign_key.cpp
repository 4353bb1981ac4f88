/*
 * Makes minisign key pairs and signatures by running the minisign command through the shell, then
 * reads the files it writes and returns them as Base64 in libsodium's original variant. Each
 * command runs with its output dropped and its input from /dev/null, and a nonzero status throws.
 */
#include "minisign_key.hpp"

#include <sodium.h>

#include <cstdlib>
#include <stdexcept>

#include "temp_dir.hpp"

namespace testing_support {
namespace {

void run(const std::string& command) {
  // With /dev/null as input, a prompt from minisign gets end of input and cannot wait on the test.
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::string base64(std::string_view bytes) {
  // The encoded length counts a final NUL: 3 bytes give 4 characters plus 1.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

MinisignKey::MinisignKey(const std::filesystem::path& dir, const std::string& name)
    : public_key_(dir / (name + ".pub")), secret_key_(dir / (name + ".key")) {
  run("minisign -G -W -f -p " + quoted(public_key_) + " -s " + quoted(secret_key_));
}

std::string MinisignKey::public_key_text() const { return base64(read_file(public_key_)); }

std::string MinisignKey::sign(const std::filesystem::path& file, bool legacy,
                              const std::string& trusted_comment) const {
  // "a.bin" is signed into "a.bin.minisig"; legacy adds -l.
  std::filesystem::path signature = file.string() + ".minisig";
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(secret_key_) + " -m " +
      quoted(file) + " -x " + quoted(signature) + " -t '" + trusted_comment + "'");
  return base64(read_file(signature));
}

}  // namespace testing_support
