// The asset store: exact-match lookups by key.
#include <algorithm>

#include "shell/shell.hpp"

namespace shell {

// Linear scan that returns the first asset whose key equals `key` exactly, or null when none
// matches.
const Asset* AssetStore::find(std::string_view key) const {
  auto found = std::find_if(assets.begin(), assets.end(),
                            [&](const Asset& asset) { return asset.key == key; });
  return found == assets.end() ? nullptr : &*found;
}

// The hashes of the first page entry named `key`; an empty span when no entry matches.
std::span<const std::string_view> AssetStore::script_hashes_of(std::string_view key) const {
  for (const PageHashes& page : page_script_hashes) {
    if (page.page == key) return page.hashes;
  }
  return {};
}

}  // namespace shell
