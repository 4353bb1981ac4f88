// A minisign key made for the test with the real minisign command, and the
// Base64 texts that the program takes: the public-key file and signatures.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

std::string base64(std::string_view bytes);

class MinisignKey {
 public:
  // Makes a passwordless key pair inside `dir`.
  MinisignKey(const std::filesystem::path& dir, const std::string& name = "key");
  // A key pair that exists already.
  MinisignKey(std::filesystem::path public_key, std::filesystem::path secret_key)
      : public_key_(std::move(public_key)), secret_key_(std::move(secret_key)) {}
  // Base64 of the public-key file, as compiled into the program.
  std::string public_key_text() const;
  // Base64 of the signature file of `file` (prehashed unless legacy).
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "signed for a test") const;

 private:
  std::filesystem::path public_key_, secret_key_;
};

}  // namespace testing_support
