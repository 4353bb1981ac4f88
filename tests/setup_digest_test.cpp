// The setup's BLAKE2b-512: OpenSSL's digest is the one that minisign's own
// prehashed signatures sign (libsodium's), for every length and however the
// data arrives; where OpenSSL's configuration leaves BLAKE2b out, libsodium's
// takes over with the same digest.
#include "app/setup_digest.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "app/verify.hpp"
#include "minisign_key.hpp"
#include "temp_dir.hpp"

namespace {

// Bytes that differ along the data, so that a block hashed twice or left out shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 167) ^ (i >> 9));
  return bytes;
}

setup::SetupDigest libsodium_digest(std::string_view data) {
  setup::SetupDigest digest;
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return digest;
}

setup::SetupDigest digest_in_pieces(std::string_view data, std::size_t piece) {
  setup::SetupHasher hasher;
  for (std::size_t at = 0; at < data.size(); at += piece) hasher.add(data.substr(at, piece));
  return hasher.digest();
}

}  // namespace

TEST(SetupDigest, EqualsLibsodiumsForEveryLengthAndSplit) {
  setup::SetupHasher probe;
  EXPECT_TRUE(probe.uses_openssl());  // the fast one is the one tested here
  // Around BLAKE2b's 128-byte block, where the last block is treated apart.
  const std::size_t sizes[] = {0, 1, 127, 128, 129, 255, 256, 257, (1 << 20) + 3};
  const std::size_t pieces[] = {1, 127, 128, 16 << 10, std::size_t{1} << 30};
  for (std::size_t size : sizes) {
    std::string data = pattern(size);
    for (std::size_t piece : pieces) {
      if (size > 4096 && piece == 1) continue;
      SCOPED_TRACE(testing::Message() << size << " bytes in pieces of " << piece);
      EXPECT_EQ(digest_in_pieces(data, piece), libsodium_digest(data));
    }
  }
  // Taking the digest in between changes nothing of what follows.
  setup::SetupHasher hasher;
  hasher.add("first part ");
  EXPECT_EQ(hasher.digest(), libsodium_digest("first part "));
  hasher.add("and the rest");
  EXPECT_EQ(hasher.digest(), libsodium_digest("first part and the rest"));
}

TEST(SetupDigest, MinisignsPrehashedSignaturesHoldOnIt) {
  testing_support::TempDir dir{"digest"};
  testing_support::MinisignKey key{dir.path()};
  for (std::size_t size : {std::size_t{0}, std::size_t{129}, (std::size_t{3} << 20) + 5}) {
    SCOPED_TRACE(size);
    std::string data = pattern(size);
    auto file = dir.path() / "setup.bin";
    std::ofstream(file, std::ios::binary) << data;
    std::string signature = key.sign(file);
    ASSERT_TRUE(setup::is_prehashed_signature(signature));
    auto digest = digest_in_pieces(data, 16 << 10);
    EXPECT_TRUE(setup::verify_setup_digest(data, digest, signature, key.public_key_text()));
    EXPECT_TRUE(setup::verify_setup(data, signature, key.public_key_text()));
    if (size == 0) continue;
    std::string changed = data;
    changed[size / 2] ^= 1;
    auto checked = setup::verify_setup_digest(changed, digest_in_pieces(changed, 16 << 10),
                                              signature, key.public_key_text());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "verify: The signature verification failed");
  }
}

// OpenSSL reads its configuration once, when first used: the check runs in a
// process of its own, started with a configuration that loads only the base
// provider, which has no digests.
TEST(SetupDigest, WithoutOpenSslsBlake2bLibsodiumsTakesOver) {
  testing_support::TempDir dir{"openssl-conf"};
  auto config = dir.path() / "openssl.cnf";
  std::ofstream(config) << "openssl_conf = init\n[init]\nproviders = providers\n"
                           "[providers]\nbase = base\n[base]\nactivate = 1\n";
  testing_support::ScopedEnv conf("OPENSSL_CONF", config.string());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string data = pattern((1 << 20) + 3);
        setup::SetupHasher hasher;
        hasher.add(data);
        std::exit(hasher.uses_openssl() ? 2 : hasher.digest() == libsodium_digest(data) ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}
