// One run of the program's download path, for the benchmark harness: fetches
// the manifest at BASE, downloads, checks and saves the setup exactly as the
// program does, and prints the elapsed time and the process's peak resident
// memory. Usage: download_once BASE KEY_TEXT
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/download.hpp"

namespace {

long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_once BASE KEY_TEXT\n");
    return 2;
  }
  setup::Settings settings = setup::Settings::compiled();
  settings.download_base = argv[1];
  settings.updater_key = argv[2];
  auto start = std::chrono::steady_clock::now();
  setup::WorkFolder work;
  auto downloaded = setup::download_setup(nullptr, settings, work);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!downloaded) {
    std::fprintf(stderr, "download_once: %s\n", downloaded.error().c_str());
    return 1;
  }
  std::printf("%.6f %ld %llu\n", seconds, peak_resident_kib(),
              static_cast<unsigned long long>(downloaded->pointer.setupSize));
  return 0;
}
