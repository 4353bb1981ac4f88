// Settings compiled into one configuration of the program (release, test,
// demo). The values come from the build; nothing is read at run time.
#pragma once

#include <string_view>

namespace setup::build {

std::string_view download_base();   // "https://..." ending in "/"
std::string_view updater_key();     // Base64 of a minisign public-key file
std::string_view web_domain();      // the maker's web domain
std::string_view app_identifier();  // reverse-domain application identifier

}  // namespace setup::build
