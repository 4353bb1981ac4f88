// The content security policy as a header, and the additions for one page:
// a fresh nonce for each placeholder, then the configured hashes.
#include <random>

#include "shell/internal.hpp"

namespace shell::detail {
namespace {

// Page text that replace_nonces swaps, occurrence by occurrence, for a fresh nonce, with the
// matching source added to script-src or style-src.
constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__SHELL_SCRIPT_NONCE__";
constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__SHELL_STYLE_NONCE__";

void add_source(ContentSecurityPolicy& policy, const std::string& directive,
                std::string_view source) {
  // operator[] creates a missing directive with no sources, so the first source gets no leading
  // space.
  std::string& sources = policy[directive];
  if (!sources.empty()) sources += ' ';
  sources += source;
}

// Every placeholder in the page becomes a number of its own.
void replace_nonces(std::string& page, std::string_view placeholder, ContentSecurityPolicy& policy,
                    const std::string& directive) {
  std::random_device random;
  for (std::size_t at = page.find(placeholder); at != std::string::npos;
       at = page.find(placeholder, at)) {
    // Two draws are joined into one 64-bit number, with the first in the high half, and written in
    // decimal.
    std::string nonce = std::to_string((std::uint64_t{random()} << 32) | random());
    page.replace(at, placeholder.size(), nonce);
    // The search resumes after the inserted nonce, so the nonce's own text is never scanned again.
    at += nonce.size();
    add_source(policy, directive, "'nonce-" + nonce + "'");
  }
}

}  // namespace

// For example, {"script-src": "'self'"} gives "script-src 'self'"; an empty policy gives empty
// text. The directive order follows the unordered map.
std::string policy_text(const ContentSecurityPolicy& policy) {
  std::string text;
  for (const auto& [directive, sources] : policy) {
    if (!text.empty()) text += "; ";
    text += directive + " " + sources;
  }
  return text;
}

ContentSecurityPolicy policy_for_page(const ShellConfig& config, std::string_view key,
                                      std::string& page) {
  ContentSecurityPolicy policy = config.csp;
  // With modification off or no asset store, the page keeps its placeholders and the policy is the
  // configured one.
  if (!config.csp_modification || config.assets == nullptr) return policy;
  replace_nonces(page, SCRIPT_NONCE_PLACEHOLDER, policy, "script-src");
  for (std::string_view hash : config.assets->script_hashes) add_source(policy, "script-src", hash);
  for (std::string_view hash : config.assets->script_hashes_of(key)) {
    add_source(policy, "script-src", hash);
  }
  replace_nonces(page, STYLE_NONCE_PLACEHOLDER, policy, "style-src");
  for (std::string_view hash : config.assets->style_hashes) add_source(policy, "style-src", hash);
  return policy;
}

}  // namespace shell::detail
