// Lookup and decompression over the embedded asset table. Immutable after
// construction; thread-safe.
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace tavrenlok::config {

namespace {

// Paths are compared without allocating: "index.html" and "/index.html"
// name the same entry.
int compare_absolute(std::string_view stored, std::string_view requested) {
  if (requested.empty() || requested.front() != '/') {
    if (stored.empty() || stored.front() != '/') return stored.compare(requested);
    std::string_view rest = stored.substr(1);
    return rest.compare(requested);
  }
  return stored.compare(requested);
}

}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const unsigned char> blob,
                                       std::span<const EmbeddedAssetEntry> entries,
                                       std::span<const std::string_view> global_script_hashes,
                                       std::span<const PageScriptHashes> page_script_hashes)
    : blob_(blob),
      entries_(entries.begin(), entries.end()),
      global_hashes_(global_script_hashes),
      pages_(page_script_hashes) {
  std::sort(entries_.begin(), entries_.end(),
            [](const EmbeddedAssetEntry& a, const EmbeddedAssetEntry& b) { return a.path < b.path; });
}

const EmbeddedAssetEntry* EmbeddedAssetTable::find(std::string_view path) const {
  // Stored paths all begin with "/", so a relative request compares against
  // the stored path minus that slash; the order is the same either way.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const EmbeddedAssetEntry& e, std::string_view p) {
                               return compare_absolute(e.path, p) < 0;
                             });
  if (it == entries_.end() || compare_absolute(it->path, path) != 0) return nullptr;
  return &*it;
}

std::span<const unsigned char> EmbeddedAssetTable::compressed(const EmbeddedAssetEntry& entry) const {
  if (entry.offset > blob_.size() || entry.size > blob_.size() - entry.offset) return {};
  return blob_.subspan(entry.offset, entry.size);
}

std::optional<std::string> EmbeddedAssetTable::decompress(const EmbeddedAssetEntry& entry) const {
  if (entry.offset > blob_.size() || entry.size > blob_.size() - entry.offset) return std::nullopt;
  return brotli_decompress(blob_.subspan(entry.offset, entry.size), entry.raw_size);
}

std::optional<std::string> EmbeddedAssetTable::lookup(std::string_view path) const {
  const EmbeddedAssetEntry* entry = find(path);
  if (!entry) return std::nullopt;
  return decompress(*entry);
}

std::span<const std::string_view> EmbeddedAssetTable::script_hashes_of_page(std::string_view path) const {
  for (const PageScriptHashes& page : pages_) {
    if (compare_absolute(page.path, path) == 0) return page.hashes;
  }
  return {};
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream, std::size_t raw_size) {
  std::string out(raw_size, '\0');
  // One spare byte lets a stream that is longer than recorded show itself
  // as a size mismatch instead of a silent truncation.
  out.push_back('\0');
  std::size_t decoded = out.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(
      stream.size(), stream.data(), &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != raw_size) return std::nullopt;
  out.resize(raw_size);
  return out;
}

}  // namespace tavrenlok::config
