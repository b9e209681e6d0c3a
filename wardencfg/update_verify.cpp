/*
 * Implements the update checks with OpenSSL and the ELF headers: Base64 in both directions,
 * Ed25519 verification against a list of raw public keys, SHA-256 as hex, a file-name filter, and
 * a header walk that accepts only shared objects for the build's machine. The publisher side makes
 * a key pair and signs with the same key and signature sizes, so what it writes is what
 * ReadPublicKeys and VerifySignature accept.
 */
#include "wardencfg/update_verify.h"

#include <elf.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp::wardencfg {

namespace {

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// These are the raw Ed25519 public key and signature lengths in bytes; input of any other length
// is rejected before OpenSSL sees it.
constexpr size_t kKeySize = 32;
constexpr size_t kSignatureSize = 64;

#if defined(__x86_64__)
// The machine and word size come from the compiler's target, so a 64-bit x86 build accepts only
// 64-bit x86 libraries.
constexpr unsigned kMachine = EM_X86_64;
constexpr unsigned char kClass = ELFCLASS64;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
constexpr unsigned char kClass = ELFCLASS64;
#elif defined(__i386__)
constexpr unsigned kMachine = EM_386;
constexpr unsigned char kClass = ELFCLASS32;
#else
#error "add this machine's ELF numbers"
#endif

}  // namespace

bool IsPlainFileName(const std::string& name) {
  // Any ".." substring is refused, not only the whole name, so "a..b" fails too.
  if (name.empty() || name == "." || name == ".." || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

bool DecodeBase64(std::string_view text, std::string& out) {
  std::string clean;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') clean += c;
  out.clear();
  if (clean.empty()) return true;
  // After blanks are stripped, the length must be a multiple of four with at most two trailing
  // '='. Every character before the padding must be in the standard alphabet, so '-', '_' or an
  // inner '=' fail.
  if (clean.size() % 4 != 0) return false;
  size_t pad = 0;
  while (pad < clean.size() && clean[clean.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) return false;
  for (size_t i = 0; i + pad < clean.size(); ++i) {
    char c = clean[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
      return false;
  }
  out.resize(clean.size() / 4 * 3);
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as zero output bytes, so the pad count is subtracted: one
  // four-character group ending in a single '=' yields 3 bytes, trimmed to 2.
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

std::string EncodeBase64(std::string_view data) {
  // The buffer holds four characters per started group of three bytes plus the terminating zero
  // EVP_EncodeBlock writes, then is cut to the returned length; 32 bytes give 44 characters.
  std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<std::string> ReadPublicKeys(const std::vector<std::string>& files) {
  std::vector<std::string> keys;
  for (const auto& file : files) {
    // Missing or unreadable files are skipped silently; with no keys at all, VerifySignature fails
    // every signature.
    if (file.empty() || !platform::FileExists(file)) continue;
    std::string text;
    try {
      text = platform::ReadFileBytes(file);
    } catch (const std::exception&) {
      continue;
    }
    for (const auto& raw : platform::SplitLines(text)) {
      std::string line = platform::Trim(raw);
      std::string key;
      // Only lines that decode to exactly 32 bytes count; comments and malformed lines are dropped
      // without error.
      if (line.empty() || line[0] == '#' || !DecodeBase64(line, key) || key.size() != kKeySize) continue;
      keys.push_back(key);
    }
  }
  return keys;
}

bool VerifySignature(const std::string& data, const std::string& signatureBase64, const std::vector<std::string>& keys) {
  std::string signature;
  // The signature text is trimmed and must decode to exactly 64 bytes. The first key that verifies
  // wins, and a key OpenSSL refuses to load is skipped.
  if (!DecodeBase64(platform::Trim(signatureBase64), signature) || signature.size() != kSignatureSize) return false;
  for (const auto& key : keys) {
    PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(key.data()), key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest argument is null and EVP_DigestVerify checks
    // the whole message in one call.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) continue;
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1)
      return true;
  }
  return false;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  std::string hex;
  char two[3];
  // Each digest byte becomes two lower-case hex digits, so SHA-256 gives 64 characters.
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

namespace {

// A shared object: ET_DYN without a program interpreter (a position-independent executable has one).
template <typename Ehdr, typename Phdr>
bool IsSharedObject(std::string_view bytes) {
  // The header is copied out with memcpy rather than read in place from the string's bytes.
  Ehdr header;
  if (bytes.size() < sizeof header) return false;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.e_type != ET_DYN || header.e_machine != kMachine) return false;
  // The program header table must use this class's entry size and start inside the buffer, and
  // each entry is bounds-checked before it is copied; a file with no program headers passes.
  if (header.e_phentsize != sizeof(Phdr) || header.e_phoff > bytes.size()) return false;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    const size_t at = header.e_phoff + i * sizeof(Phdr);
    if (at + sizeof(Phdr) > bytes.size()) return false;
    Phdr program;
    std::memcpy(&program, bytes.data() + at, sizeof program);
    if (program.p_type == PT_INTERP) return false;
  }
  return true;
}

}  // namespace

bool IsLoadableLibrary(std::string_view bytes) {
  // The identification bytes are checked first, so the typed header is read only once magic, class
  // and byte order match this build; only little-endian files pass.
  if (bytes.size() < EI_NIDENT) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (b[EI_MAG0] != ELFMAG0 || b[EI_MAG1] != ELFMAG1 || b[EI_MAG2] != ELFMAG2 || b[EI_MAG3] != ELFMAG3) return false;
  if (b[EI_CLASS] != kClass || b[EI_DATA] != ELFDATA2LSB) return false;
  // kClass is a compile-time constant, so only the branch for this build's word size ever runs.
  return kClass == ELFCLASS64 ? IsSharedObject<Elf64_Ehdr, Elf64_Phdr>(bytes) : IsSharedObject<Elf32_Ehdr, Elf32_Phdr>(bytes);
}

void MakeSigningKey(const std::string& privatePemPath, const std::string& publicKeyPath) {
  EVP_PKEY* raw = nullptr;
  // Keygen fills raw, which is wrapped in PKey right after, so it is freed on any later throw.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    throw std::runtime_error("Unable to make a signing key.");
  PKey key(raw);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("Unable to write the signing key.");
  // pem points into the memory BIO, so the key text is copied out before bio is freed.
  char* pem = nullptr;
  long pemLength = BIO_get_mem_data(bio.get(), &pem);
  std::string publicKey(kKeySize, '\0');
  size_t publicLength = publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()), &publicLength) != 1)
    throw std::runtime_error("Unable to read the public key.");
  // The private key is written with mode 0600; the public key goes out as one Base64 line with a
  // newline, the line format ReadPublicKeys reads.
  platform::WriteFileAtomic(privatePemPath, std::string(pem, static_cast<size_t>(pemLength)), 0600);
  platform::WriteFileAtomic(publicKeyPath, EncodeBase64(publicKey) + "\n");
}

std::string SignData(const std::string& data, const std::string& privatePemPath) {
  std::string pem = platform::ReadFileBytes(privatePemPath);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  // A failed BIO or PEM parse leaves key null and leads to the same error as a failed sign-init.
  PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    throw std::runtime_error("Unable to read the signing key " + privatePemPath + ".");
  // The buffer is sized for an Ed25519 signature and cut to the length OpenSSL reports before
  // encoding.
  std::string signature(kSignatureSize, '\0');
  size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("Unable to sign.");
  signature.resize(length);
  return EncodeBase64(signature);
}

}  // namespace rp::wardencfg
