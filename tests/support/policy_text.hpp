// Reading what the shell serves: a policy text split into its directives,
// and the hash that a policy names for a script file.
#pragma once

#include <map>
#include <string>

namespace testing_support {

// "a x y; b z" -> {a: "x y", b: "z"}
std::map<std::string, std::string> policy_directives(const std::string& policy);

// The program's ten directives, with `script_src` as the sources of
// "script-src".
std::map<std::string, std::string> program_policy(const std::string& script_src);

// "'sha256-<Base64>'" of the file's text with CR LF made LF, made with the
// openssl command so that it shares no code with the packer.
std::string openssl_script_hash(const std::string& path);

}  // namespace testing_support
