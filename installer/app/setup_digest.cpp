#include "app/setup_digest.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>
#include <new>

namespace setup {
namespace {

struct MdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

crypto_generichash_state* sodium_state(unsigned char* storage) {
  return std::launder(reinterpret_cast<crypto_generichash_state*>(storage));
}

}  // namespace

struct SetupHasher::OpenSsl {
  MdContext context{EVP_MD_CTX_new()};
};

SetupHasher::SetupHasher() {
  static_assert(sizeof sodium_state_ == sizeof(crypto_generichash_state));
  static_assert(alignof(SetupHasher) >= alignof(crypto_generichash_state));
  std::unique_ptr<EVP_MD, MdDeleter> blake2b(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr));
  auto openssl = std::make_unique<OpenSsl>();
  if (blake2b && openssl->context &&
      EVP_DigestInit_ex2(openssl->context.get(), blake2b.get(), nullptr) == 1) {
    openssl_ = std::move(openssl);
    return;
  }
  // libsodium picks the fastest code for this CPU here; its portable code
  // gives the same digest, so a failure changes nothing.
  [[maybe_unused]] int ignored = sodium_init();
  crypto_generichash_init(new (sodium_state_) crypto_generichash_state, nullptr, 0,
                          SetupDigest{}.size());
}

SetupHasher::~SetupHasher() = default;

void SetupHasher::add(std::string_view chunk) {
  if (openssl_) {
    (void)EVP_DigestUpdate(openssl_->context.get(), chunk.data(), chunk.size());
    return;
  }
  crypto_generichash_update(sodium_state(sodium_state_),
                            reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
}

// A digest that cannot be finished stays all zero: no data has that digest
// that anybody can find, so its check fails.
SetupDigest SetupHasher::digest() const {
  SetupDigest digest{};
  if (openssl_) {
    MdContext finishing(EVP_MD_CTX_new());
    unsigned int size = 0;
    if (finishing && EVP_MD_CTX_copy_ex(finishing.get(), openssl_->context.get()) == 1) {
      (void)EVP_DigestFinal_ex(finishing.get(), digest.data(), &size);
    }
    return digest;
  }
  crypto_generichash_state finishing;
  std::memcpy(&finishing, sodium_state_, sizeof finishing);
  crypto_generichash_final(&finishing, digest.data(), digest.size());
  return digest;
}

}  // namespace setup
