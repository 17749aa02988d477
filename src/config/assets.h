// The embedded web interface: a constant table of Brotli-compressed files
// keyed by URL path, plus the script hashes built with it for the content
// security policy. The table never changes after construction, so every
// member may be called from any thread at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrenlok::config {

// One file: its URL path ("/index.html", "/assets/index-AbCd1234.js") and
// where its Brotli stream lies in the table's blob.
struct EmbeddedAssetEntry {
  std::string_view path;
  std::size_t offset = 0;
  std::size_t size = 0;      // compressed bytes
  std::size_t raw_size = 0;  // bytes after decompression
};

// The hashes of one page's inline script blocks.
struct PageScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

class EmbeddedAssetTable {
 public:
  // The views must outlive the table (the generated table points into
  // static storage). Entries may come in any order; paths must be unique.
  EmbeddedAssetTable(std::span<const unsigned char> blob, std::span<const EmbeddedAssetEntry> entries,
                     std::span<const std::string_view> global_script_hashes,
                     std::span<const PageScriptHashes> page_script_hashes);

  // The entry whose path is exactly `path`, byte for byte. A path without a
  // leading "/" is looked up with one.
  const EmbeddedAssetEntry* find(std::string_view path) const;

  // The decompressed bytes of the entry at `path` (as for find), or nothing
  // when no entry has that path or its stream does not decompress to its
  // recorded size. Decompresses on every call; nothing is cached.
  std::optional<std::string> lookup(std::string_view path) const;

  // Decompresses one entry of this table.
  std::optional<std::string> decompress(const EmbeddedAssetEntry& entry) const;

  std::span<const unsigned char> compressed(const EmbeddedAssetEntry& entry) const;

  // "'sha256-…'" sources, one per script file of the table; order carries
  // no meaning.
  std::span<const std::string_view> global_script_hashes() const { return global_hashes_; }

  // The hashes of the inline scripts of the page at `path` (leading "/"
  // added as for find); empty for any path that is not such a page.
  std::span<const std::string_view> script_hashes_of_page(std::string_view path) const;

  // Entries in ascending byte order of their paths.
  std::span<const EmbeddedAssetEntry> entries() const { return entries_; }

 private:
  std::span<const unsigned char> blob_;
  std::vector<EmbeddedAssetEntry> entries_;
  std::span<const std::string_view> global_hashes_;
  std::span<const PageScriptHashes> pages_;
};

// Brotli (RFC 7932) decompression of one whole stream whose decompressed
// size is known; nothing when the stream is damaged or of another size.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream, std::size_t raw_size);

// The table generated from the interface's build output at build time.
const EmbeddedAssetTable& embedded_asset_table();

}  // namespace tavrenlok::config
