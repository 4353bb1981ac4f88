/*
 * Builds policy texts from the shell's served policy and expected policies, as maps of directive
 * name to sources, so tests can compare them whole.
 */
#include "policy_text.hpp"

#include <cstdio>
#include <sstream>

namespace testing_support {

std::map<std::string, std::string> policy_directives(const std::string& policy) {
  std::map<std::string, std::string> map;
  std::istringstream in(policy);
  std::string item;
  // A later directive with the same name replaces an earlier one, and an empty item such as
  // between ";;" becomes key "" with value "".
  while (std::getline(in, item, ';')) {
    item.erase(0, item.find_first_not_of(' '));
    // With no space, "b" gives key "b" and value "".
    auto space = item.find(' ');
    map[item.substr(0, space)] = space == std::string::npos ? "" : item.substr(space + 1);
  }
  return map;
}

std::map<std::string, std::string> program_policy(const std::string& script_src) {
  return {{"frame-ancestors", "'none'"}, {"connect-src", "ipc: ipc://localhost"},
          {"base-uri", "'self'"},        {"default-src", "'self'"},
          {"form-action", "'none'"},     {"img-src", "'self' data:"},
          {"object-src", "'none'"},      {"style-src", "'self'"},
          {"script-src", script_src},    {"font-src", "'self'"}};
}

// sed drops a CR at each line end before hashing.
std::string openssl_script_hash(const std::string& path) {
  std::string command =
      "sed 's/\\r$//' '" + path + "' | openssl dgst -sha256 -binary | openssl base64 -A";
  std::string digest;
  // When the pipe cannot be opened, digest stays empty and the result is "'sha256-'".
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) digest += buffer;
    ::pclose(pipe);
  }
  return "'sha256-" + digest + "'";
}

}  // namespace testing_support
