// Process entry: hands the arguments, without the program's path, to app_main.
#include <cstdio>
#include <string>
#include <vector>

#include "app/start.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code = setup::app_main(arguments);
  std::fflush(nullptr);
  return code;
}
