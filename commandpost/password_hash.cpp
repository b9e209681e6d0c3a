/*
 * Produces and checks the salted PBKDF2-HMAC-SHA256 strings described in the header. HashPassword
 * draws a 16-byte random salt, derives a 32-byte key and joins the prefix, the iteration count and
 * the two base64 parts with '$'. VerifyPassword splits a stored hash at the first two '$' after
 * the prefix. It rejects an unparsable or out-of-range count and undecodable parts, then
 * recomputes with the stored salt and count and compares the results. A secret without the prefix
 * is compared as plain text.
 */
#include "commandpost/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include "platform/text.h"

namespace rp {
namespace {

constexpr std::string_view kPrefix = "$pbkdf2-sha256$";
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// Upper bound on a stored iteration count, so a hand-edited hash cannot make one check derive for
// an unbounded time.
constexpr int kMaxIterations = 10000000;

std::string Base64(const unsigned char* data, size_t n) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes: 16 salt bytes give 24 characters and 32 hash bytes give 44. The resize drops the NUL.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

bool Unbase64(std::string_view text, std::vector<unsigned char>& out) {
  // Base64 without line breaks always comes in groups of four; an empty part is refused too.
  if (text.empty() || text.size() % 4 != 0) return false;
  out.assign(text.size() / 4 * 3 + 1, 0);
  int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
  if (len < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes and returns whole groups of three, so 44
  // characters give 33. Subtracting the one '=' leaves the 32 real bytes.
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(len) - pad);
  return true;
}

void Derive(std::string_view password, const unsigned char* salt, size_t saltLen, int iterations,
            unsigned char* out, size_t outLen) {
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(saltLen),
                        iterations, EVP_sha256(), static_cast<int>(outLen), out) != 1)
    throw std::runtime_error("Unable to hash the password.");
}

}  // namespace

bool IsPasswordHash(std::string_view secret) { return secret.substr(0, kPrefix.size()) == kPrefix; }

std::string HashPassword(std::string_view password, int iterations) {
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("Unable to create a password salt.");
  unsigned char hash[kHashBytes];
  Derive(password, salt, sizeof salt, iterations, hash, sizeof hash);
  return std::string(kPrefix) + std::to_string(iterations) + "$" + Base64(salt, sizeof salt) + "$" +
         Base64(hash, sizeof hash);
}

bool VerifyPassword(std::string_view secret, std::string_view password) {
  if (!IsPasswordHash(secret)) {
    // The length check comes first, since CRYPTO_memcmp only compares buffers of one length; its
    // run time then does not depend on where the bytes differ.
    return secret.size() == password.size() && CRYPTO_memcmp(secret.data(), password.data(), secret.size()) == 0;
  }
  std::string_view rest = secret.substr(kPrefix.size());
  size_t d1 = rest.find('$');
  if (d1 == std::string_view::npos) return false;
  size_t d2 = rest.find('$', d1 + 1);
  if (d2 == std::string_view::npos) return false;
  int32_t iterations = 0;
  // A count that is not a number, is below 1 or is above kMaxIterations marks the hash as damaged
  // before PBKDF2 runs.
  if (!platform::TryStrToInt(rest.substr(0, d1), iterations) || iterations < 1 || iterations > kMaxIterations)
    return false;
  std::vector<unsigned char> salt, expected;
  if (!Unbase64(rest.substr(d1 + 1, d2 - d1 - 1), salt) || !Unbase64(rest.substr(d2 + 1), expected)) return false;
  if (expected.empty()) return false;
  // The derived length follows the stored hash, so a hash of any length is checked over its whole
  // length.
  std::vector<unsigned char> actual(expected.size());
  Derive(password, salt.data(), salt.size(), iterations, actual.data(), actual.size());
  return CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) == 0;
}

}  // namespace rp
