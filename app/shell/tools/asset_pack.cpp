// Build tool: packs a folder of page files into the asset table compiled
// into the tavik executable.
//
//   asset_pack <output.cpp> <blob folder> <bridge script> <page folder>
//
// Every file under the page folder becomes one entry keyed by its path
// ("/index.html"), stored as one Brotli stream. The streams are written as
// files into the blob folder and pulled into the object file with .incbin;
// the generated source names each stream's SHA-256 so that a changed file
// changes the source (and no compiler cache can serve a stale object). The
// bridge script the shell injects into every page is embedded as text, and
// its hash becomes the one global script hash of the security policy.
// The output is rewritten only when its text changes.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

std::string hex(const std::string& bytes) {
  static const char* DIGITS = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += DIGITS[c >> 4];
    out += DIGITS[c & 15];
  }
  return out;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string brotli(const std::string& bytes) {
  // Quality 11 is slow on megabyte files; large files get 9.
  const int quality = bytes.size() > 512 * 1024 ? 9 : BROTLI_MAX_QUALITY;
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A C++ string literal for arbitrary bytes.
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 5) {
    std::fprintf(stderr, "usage: asset_pack <output.cpp> <blob folder> <bridge script> <page folder>\n");
    return 2;
  }
  const fs::path output = argv[1];
  const fs::path blobs = argv[2];
  const fs::path script_path = argv[3];
  const fs::path root = argv[4];

  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    paths.push_back("/" + fs::relative(entry.path(), root).generic_string());
  }
  std::sort(paths.begin(), paths.end());  // Byte order, for the binary search at run time.
  fs::create_directories(blobs);

  std::ostringstream asm_text;
  std::ostringstream decls;
  std::ostringstream entries;
  std::ostringstream documents;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string stored = brotli(read_file(root / paths[i].substr(1)));
    const fs::path blob = blobs / (std::to_string(i) + ".br");
    if (!fs::exists(blob) || read_file(blob) != stored) {
      std::ofstream(blob, std::ios::binary) << stored;
    }
    const std::string sym = "tavik_asset_" + std::to_string(i);
    std::string quoted = literal(literal(blob.string()));
    quoted = quoted.substr(1, quoted.size() - 2);
    asm_text << "    \".balign 16\\n.global " << sym << "\\n" << sym << ":\\n.incbin " << quoted
             << "\\n.global " << sym << "_end\\n" << sym << "_end:\\n\"  // sha256 " << hex(sha256(stored)) << "\n";
    decls << "extern \"C\" const unsigned char " << sym << "[];\nextern \"C\" const unsigned char " << sym << "_end[];\n";
    entries << "    {" << literal(paths[i]) << ", " << sym << ", " << sym << "_end},\n";
    if (paths[i].ends_with(".html")) documents << "    {" << literal(paths[i]) << ", {}},\n";
  }

  const std::string script = read_file(script_path);
  std::ostringstream out;
  out << "// Generated by asset_pack from the page build; do not edit.\n"
         "#include \"tavik/shell/assets.h\"\n\n";
  if (!paths.empty()) {
    out << "__asm__(\n    \".pushsection .rodata\\n\"\n" << asm_text.str() << "    \".popsection\\n\");\n\n";
  }
  out << decls.str()
      << "\nnamespace tavik::shell {\nnamespace {\n\n"
         "const EmbeddedAsset ASSETS[] = {\n"
      << entries.str() << "    {\"\", nullptr, nullptr}};\n\n"
      << "const PolicyHash GLOBAL_HASHES[] = {\n    {PolicyHashKind::Script, "
      << literal("'sha256-" + base64(sha256(script)) + "'") << "}};\n\n"
      << "const DocumentHashes DOCUMENT_HASHES[] = {\n"
      << documents.str() << "    {\"\", {}}};\n\n"
      << "const char BRIDGE_SCRIPT[] = " << literal(script) << ";\n\n"
      << "}  // namespace\n\n"
         "AssetTable embedded_asset_table() {\n"
         "  return AssetTable{{ASSETS, " << paths.size() << "}, GLOBAL_HASHES, {DOCUMENT_HASHES, "
      << std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.ends_with(".html"); })
      << "}};\n}\n\n"
         "std::string_view embedded_bridge_script() { return {BRIDGE_SCRIPT, sizeof BRIDGE_SCRIPT - 1}; }\n\n"
         "}  // namespace tavik::shell\n";

  const std::string text = out.str();
  if (!fs::exists(output) || read_file(output) != text) {
    std::ofstream(output, std::ios::binary) << text;
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "asset_pack: %s\n", e.what());
  return 1;
}
