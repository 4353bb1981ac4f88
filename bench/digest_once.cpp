// The digest alone, for the benchmark harness: reads FILE into memory, then
// times the program's BLAKE2b-512 of those bytes (the prehashed signature's
// message) and OpenSSL's EVP BLAKE2b-512 of them, called directly, and prints
// both in seconds. Usage: digest_once FILE
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/setup_digest.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double program_digest(const std::string& bytes, setup::SetupDigest& digest) {
  auto start = Clock::now();
  setup::SetupHasher hasher;
  hasher.add(bytes);
  digest = hasher.digest();
  return seconds_since(start);
}

double openssl_digest(const std::string& bytes, setup::SetupDigest& digest) {
  auto start = Clock::now();
  EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned int size = 0;
  bool done = md && context && EVP_DigestInit_ex2(context, md, nullptr) == 1 &&
              EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1 &&
              EVP_DigestFinal_ex(context, digest.data(), &size) == 1;
  double elapsed = seconds_since(start);
  EVP_MD_CTX_free(context);
  EVP_MD_free(md);
  return done ? elapsed : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: digest_once FILE\n");
    return 2;
  }
  std::error_code failure;
  auto size = std::filesystem::file_size(argv[1], failure);
  std::string bytes(failure ? 0 : size, '\0');
  std::ifstream file(argv[1], std::ios::binary);
  if (failure || !file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    std::fprintf(stderr, "digest_once: cannot read %s\n", argv[1]);
    return 1;
  }
  setup::SetupDigest ours{}, theirs{};
  double program = program_digest(bytes, ours);
  double fastest = openssl_digest(bytes, theirs);
  if (fastest < 0 || ours != theirs) {
    std::fprintf(stderr, "digest_once: the two digests differ\n");
    return 1;
  }
  std::printf("%.6f %.6f\n", program, fastest);
  return 0;
}
