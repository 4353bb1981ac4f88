// Other users for the tests that need one: "nobody", and a user id that the
// password database does not know (a user without a home folder).
#pragma once

#include <pwd.h>
#include <sys/types.h>

namespace testing_support {

inline constexpr uid_t NOBODY = 65534;

// The first id from 54321 on that has no entry in the password database.
inline uid_t unlisted_user() {
  uid_t id = 54321;
  while (::getpwuid(id) != nullptr) ++id;
  return id;
}

}  // namespace testing_support
