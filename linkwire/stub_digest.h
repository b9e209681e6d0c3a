#pragma once
// The stub's digest of itself: the MD5 of the executable segments of linkwire.so, written into the
// file at build time (rp_stampdigest) and compared at run time. Only the code counts, so what an
// installer may change (symbols stripped, run paths rewritten) does not make the stub "modified".
#include <array>
#include <cstdint>
#include <string>

namespace rp::linkwire {

using TStubDigest = std::array<uint8_t, 16>;

// The marker before the 16 digest bytes in the file.
inline constexpr char kStubDigestMarker[] = "RPSTUBDIGEST-v1:";  // 16 characters

// MD5 of the file bytes of every executable PT_LOAD segment of a 64-bit ELF file, in order.
// Raises std::runtime_error for a file that is not one.
TStubDigest CodeSegmentsDigest(const std::string& fileBytes);

// The digest recorded in this stub at build time (all zero when it was not stamped).
const TStubDigest& RecordedStubDigest();

// "tn=" number of a digest: its first four bytes as an unsigned little-endian number.
uint32_t DigestNumber(const TStubDigest& digest);

}  // namespace rp::linkwire
