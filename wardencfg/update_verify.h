#pragma once
// Checks that downloaded stub files are what the publisher offered: an Ed25519 signature over the
// update information's exact bytes, a SHA-256 digest per file, plain file names, and libraries that
// this machine can load. The stub is code that games load and it comes over plain HTTP, so nothing
// is used before these checks pass.
#include <string>
#include <string_view>
#include <vector>

namespace rp::wardencfg {

// A name without a folder part, "..", "." or control characters (also no '/', '\\' or ':').
bool IsPlainFileName(const std::string& name);

// Base64 of standard alphabet, blanks ignored; false when not valid.
bool DecodeBase64(std::string_view text, std::string& out);
std::string EncodeBase64(std::string_view data);

// Public keys (32 raw bytes each) from key files: one Base64 key a line, blank lines and lines
// starting with '#' skipped. Missing files are skipped; a line that is no key is skipped too.
std::vector<std::string> ReadPublicKeys(const std::vector<std::string>& files);

// True when signatureBase64 is a valid Ed25519 signature of data by one of the keys.
bool VerifySignature(const std::string& data, const std::string& signatureBase64, const std::vector<std::string>& keys);

// Lower-case hexadecimal SHA-256.
std::string Sha256Hex(std::string_view data);

// An ELF shared object for the machine this program runs on (class, byte order, machine, ET_DYN).
bool IsLoadableLibrary(std::string_view bytes);

// --- The publisher's side (the testbed's world and tests sign with it) ---------------------------
// Makes an Ed25519 key pair: the private key as PEM (0600) and the public key as one Base64 line,
// the format of wardencfg.keys. Throws std::runtime_error.
void MakeSigningKey(const std::string& privatePemPath, const std::string& publicKeyPath);
// The Base64 signature of data with a PEM private key file. Throws std::runtime_error.
std::string SignData(const std::string& data, const std::string& privatePemPath);

}  // namespace rp::wardencfg
