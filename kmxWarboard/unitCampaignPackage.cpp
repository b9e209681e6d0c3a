/*
 * Writes and reads campaign package files. BuildCampaignPackage lays the items back to back in one
 * body, deflates it in a single call and puts it behind a zero-padded header. ParseCampaignPackage
 * checks that header, inflates the rest within a size bound, then walks the items and throws
 * ECampaignPackageError at the first fault. Every integer is four bytes, lowest byte first.
 */
#include "kmxWarboard/unitCampaignPackage.h"

#include <zlib.h>

#include <cstring>

namespace rp {

const char* const kNotAPackageText = "Not a valid Campaign package file.";
const char* const kNewerPackageText = "This package file is for a newer version.";

namespace {

// Lowest byte first: Put32(out, 16) appends the bytes 10 00 00 00.
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The reverse of Put32; the caller makes sure four bytes exist at at.
uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

[[noreturn]] void Damaged(const std::string& why) {
  throw ECampaignPackageError("The campaign package is damaged: " + why + ".");
}

std::string Deflate(const std::string& data) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw ECampaignPackageError("Unable to compress the package.");
  // deflateBound sizes the buffer so that one Z_FINISH call can finish the stream; if it cannot,
  // rc is not Z_STREAM_END and the call throws.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  // total_out is read before deflateEnd releases the stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw ECampaignPackageError("Unable to compress the package.");
  return out;
}

// Inflates the one stream that fills the rest of the file exactly; bounded by maxInflated.
std::string Inflate(const char* data, size_t size, uint64_t maxInflated) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) Damaged("the stream cannot be read");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  // Each pass fills the 64 KiB buffer at most and appends what inflate produced.
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      // Z_BUF_ERROR here means the input ran out before the stream's end.
      Damaged(rc == Z_BUF_ERROR ? "the stream ends early" : "the stream cannot be read");
    }
    out.append(buffer, sizeof buffer - z.avail_out);
    // The bound is checked after each chunk, so at most one chunk beyond maxInflated is ever held.
    if (out.size() > maxInflated) {
      inflateEnd(&z);
      Damaged("it holds more than " + std::to_string(maxInflated) + " bytes");
    }
  }
  size_t rest = z.avail_in;
  inflateEnd(&z);
  // Input left unread after the stream's end means the stream does not fill the rest of the file.
  if (rest != 0) Damaged("bytes follow the stream");
  return out;
}

}  // namespace

std::string BuildCampaignPackage(const std::vector<TCampaignPackageItem>& items) {
  std::string body;
  for (const auto& item : items) {
    body += "FCPI";
    Put32(body, kPackageItemHeaderSize);
    Put32(body, static_cast<uint32_t>(item.Data.size()));
    Put32(body, static_cast<uint32_t>(item.Name.size()));
    body += item.Name;
    body += item.Data;
  }
  // Version, header size and count fill bytes 4 to 15, and the resize pads the header with zeros
  // up to 144 bytes.
  std::string out = "FCPF";
  Put32(out, kPackageVersion);
  Put32(out, kPackageHeaderSize);
  Put32(out, static_cast<uint32_t>(items.size()));
  out.resize(kPackageHeaderSize, '\0');
  return out + Deflate(body);
}

std::vector<TCampaignPackageItem> ParseCampaignPackage(const std::string& bytes, uint64_t maxInflated) {
  if (bytes.size() < 16 || bytes.compare(0, 4, "FCPF") != 0) throw ECampaignPackageError(kNotAPackageText);
  // The version is compared as signed, so only versions above kPackageVersion are refused here.
  if (static_cast<int32_t>(Get32(bytes, 4)) > kPackageVersion) throw ECampaignPackageError(kNewerPackageText);
  uint32_t headerSize = Get32(bytes, 8);
  uint32_t count = Get32(bytes, 12);
  if (headerSize < 16 || headerSize > bytes.size()) Damaged("the header size is out of range");
  if (count < 1 || count > kPackageMaxItems) Damaged("the item count is out of range");
  std::string body = Inflate(bytes.data() + headerSize, bytes.size() - headerSize, maxInflated);
  std::vector<TCampaignPackageItem> items;
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string which = "item " + std::to_string(i + 1);
    // at never exceeds body.size(), so the subtraction cannot wrap.
    if (body.size() - at < kPackageItemHeaderSize) Damaged(which + " is missing");
    if (body.compare(at, 4, "FCPI") != 0) Damaged(which + " has no item header");
    // The values are widened to 64 bits, so their sum on the check below cannot overflow.
    uint64_t itemHeader = Get32(body, at + 4), dataSize = Get32(body, at + 8), nameLength = Get32(body, at + 12);
    if (itemHeader < kPackageItemHeaderSize) Damaged(which + " has a bad header size");
    if (nameLength < 1 || nameLength > kPackageMaxNameLength) Damaged(which + " has a bad name length");
    // For example, a name of 5 bytes with 100 data bytes needs 16 + 5 + 100 = 121 bytes from at.
    if (itemHeader + nameLength + dataSize > body.size() - at) Damaged(which + " is cut short");
    TCampaignPackageItem item;
    // The name starts after the item's stated header size, so a larger header's extra bytes are
    // skipped.
    item.Name = body.substr(at + itemHeader, nameLength);
    item.Data = body.substr(at + itemHeader + nameLength, dataSize);
    items.push_back(std::move(item));
    at += itemHeader + nameLength + dataSize;
  }
  // Bytes left after count items are refused rather than ignored.
  if (at != body.size()) Damaged("bytes follow the last item");
  return items;
}

}  // namespace rp
