// embed_assets --dist DIR --blob FILE --source FILE
// Writes the compressed blob and the C++ source of the embedded asset table
// for the web interface built in DIR. Single-threaded.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bundle.h"

namespace {

// An unchanged file is left untouched. Otherwise the content goes to FILE.tmp and is renamed over
// the target, so the target is never written in place.
void write_if_changed(const std::filesystem::path& file, const std::string& content) {
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == content) return;  // leave the timestamp alone: nothing to recompile
    }
  }
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // The stream is closed before the check so that a failure while flushing also raises the
    // error.
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, file);
}

int usage() {
  std::fputs("usage: embed_assets --dist DIR --blob FILE --source FILE\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dist, blob, source;
  // Arguments are read as flag/value pairs. An unknown flag ends the run with usage status 2.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--dist") dist = argv[i + 1];
    else if (flag == "--blob") blob = argv[i + 1];
    else if (flag == "--source") source = argv[i + 1];
    else return usage();
  }
  // An even argc means a flag has no value: "embed_assets --dist" gives argc 2. Any of the three
  // flags left out also fails.
  if (argc % 2 == 0 || dist.empty() || blob.empty() || source.empty()) return usage();
  try {
    namespace embed = tavrenlok::embed;
    embed::Bundle bundle = embed::build_bundle(dist);
    // The absolute path is what the generated .incbin line names, since the assembler resolves it
    // from wherever the source is compiled.
    std::filesystem::path blob_abs = std::filesystem::absolute(blob);
    write_if_changed(blob_abs, bundle.blob);
    write_if_changed(source, embed::generated_source(bundle, blob_abs));
    std::size_t raw = 0;
    for (const embed::BundledFile& f : bundle.files) raw += f.raw_size;
    // Only the ".js" file hashes are counted; the per-page inline hashes are left out.
    std::printf("embed_assets: %zu files, %zu bytes compressed to %zu, %zu script hashes\n", bundle.files.size(),
                raw, bundle.blob.size(), bundle.global_script_hashes.size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed_assets: %s\n", e.what());
    return 1;
  }
}
