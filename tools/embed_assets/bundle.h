// Turns a built web interface folder into the embedded asset table: every
// file Brotli-compressed into one blob, the script hashes for the content
// security policy, and a small C++ source that pulls the blob in with the
// assembler's .incbin. Single-threaded build-time code.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavrenlok::embed {

struct BundledFile {
  std::string path;  // "/" + path relative to the folder, "/" separated
  std::size_t offset = 0;
  std::size_t size = 0;
  std::size_t raw_size = 0;
};

struct Bundle {
  std::string blob;                // the compressed streams, back to back
  std::vector<BundledFile> files;  // ascending by path
  std::vector<std::string> global_script_hashes;                    // one per ".js" file
  std::map<std::string, std::vector<std::string>> page_script_hashes;  // HTML path -> inline scripts
};

// "'sha256-" + padded standard Base64 of the SHA-256 of `bytes` + "'".
std::string csp_hash(std::string_view bytes);

// The exact text of every inline script block (a script element without a
// src attribute) of an HTML document, in document order. Comments are
// skipped; an unterminated script element ends the scan.
std::vector<std::string_view> inline_scripts(std::string_view html);

std::string brotli_compress(std::string_view bytes);

// Reads every regular file under `dist`. Throws std::runtime_error when the
// folder is missing or holds no "/index.html".
Bundle build_bundle(const std::filesystem::path& dist);

// The C++ source that defines embedded_asset_table() over the blob at
// `blob_path` (an absolute path, as .incbin reads it at compile time).
std::string generated_source(const Bundle& bundle, const std::filesystem::path& blob_path);

// A C++ string literal holding `text` exactly.
std::string cpp_string_literal(std::string_view text);

}  // namespace tavrenlok::embed
