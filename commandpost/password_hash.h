#pragma once
// Salted password hashes for the [Users] section of commandpost.ini. A stored secret is either a
// hash "$pbkdf2-sha256$<iterations>$<salt>$<hash>" (base64 parts, never a comma, so the
// "secret,level" value stays readable) or a plain password typed in by hand.
#include <string>
#include <string_view>

namespace rp {

inline constexpr int DefaultPasswordIterations = 100000;

bool IsPasswordHash(std::string_view secret);
// A fresh random salt each call.
std::string HashPassword(std::string_view password, int iterations = DefaultPasswordIterations);
// A hash is checked by recomputing it; a plain secret must equal the password exactly.
bool VerifyPassword(std::string_view secret, std::string_view password);

}  // namespace rp
