// The digest alone, for the benchmark harness: reads FILE into memory, then
// times libsodium's BLAKE2b-512 of those bytes (the prehashed signature's
// message) and prints the seconds. Usage: digest_once FILE
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/verify.hpp"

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
  auto start = std::chrono::steady_clock::now();
  setup::SetupHasher hasher;
  hasher.add(bytes);
  auto digest = hasher.digest();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %02x\n", seconds, digest[0]);
  return 0;
}
