/*
 * Answers the page's requests from a table of Brotli-compressed files. serve_asset turns a request
 * path into table keys, takes the first key the table holds, decompresses that entry and adds its
 * content type and, for an HTML document, a Content-Security-Policy. Nothing is cached or shared:
 * each call decompresses afresh and works from its arguments alone. The lookup is a binary search,
 * so the table's assets must be sorted by path in byte order.
 */
#include "tavik/shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace tavik::shell {

namespace {

// The policy of a built application. The media scheme's two forms are
// replaced by the media server's origin once that is known.
constexpr std::string_view POLICY_HEAD = "default-src 'self'";
// Begins with a separator and ends inside the media-src list, so a script-src can go in before it
// and the media source is appended directly.
constexpr std::string_view POLICY_TAIL_BEFORE_MEDIA =
    "; connect-src ipc: http://ipc.localhost; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; media-src 'self' blob: ";
constexpr std::string_view MEDIA_SCHEME_SOURCES = "tavik-media: http://tavik-media.localhost";
constexpr std::string_view POLICY_END = "; object-src 'none'; frame-src 'none'";

std::optional<std::string> decompress(const unsigned char* begin, const unsigned char* end) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::size_t available_in = static_cast<std::size_t>(end - begin);
  const uint8_t* next_in = begin;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The whole input is handed over at the start, so only a full output buffer is a reason to go
  // on. A decoder asking for more input ends the loop and counts as a damaged stream below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[65536];
    std::size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that stops early or carries bytes after its end is damaged.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

const EmbeddedAsset* find(const AssetTable& table, std::string_view path) {
  auto it = std::lower_bound(table.assets.begin(), table.assets.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return std::string_view(a.path) < p; });
  // lower_bound gives the first path not less than the one sought, which may be a different file
  // or the end.
  if (it == table.assets.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::string> asset_lookup(const AssetTable& table, std::string_view path) {
  const EmbeddedAsset* asset = find(table, path);
  if (asset == nullptr) return std::nullopt;
  return decompress(asset->begin, asset->end);
}

std::string content_security_policy(std::string_view media_origin) {
  std::string policy(POLICY_HEAD);
  policy += POLICY_TAIL_BEFORE_MEDIA;
  policy += media_origin.empty() ? MEDIA_SCHEME_SOURCES : media_origin;
  policy += POLICY_END;
  return policy;
}

std::string document_security_policy(const AssetTable& table, std::string_view path, std::string_view media_origin) {
  // The policy has no script-src, so scripts fall under default-src 'self'.
  // Adding hashes needs a script-src of its own, which keeps 'self' so that
  // the page's bundle still loads.
  std::string scripts = "script-src 'self'";
  for (const PolicyHash& hash : table.global_hashes) {
    // The value is added as it stands, so the table must hold it in the quoted form that CSP
    // expects of a hash source.
    if (hash.kind == PolicyHashKind::Script) (scripts += ' ') += hash.value;
  }
  for (const DocumentHashes& document : table.document_hashes) {
    // The path compared is the table key that was served, such as "/index.html", not the path that
    // was requested.
    if (std::string_view(document.path) != path) continue;
    for (const PolicyHash& hash : document.hashes) {
      if (hash.kind == PolicyHashKind::Script) (scripts += ' ') += hash.value;
    }
  }
  std::string policy(POLICY_HEAD);
  policy += "; ";
  policy += scripts;
  policy += POLICY_TAIL_BEFORE_MEDIA;
  policy += media_origin.empty() ? MEDIA_SCHEME_SOURCES : media_origin;
  policy += POLICY_END;
  return policy;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type TYPES[] = {
      {".html", "text/html"},     {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},       {".woff2", "font/woff2"},   {".woff", "font/woff"},
      {".png", "image/png"},      {".svg", "image/svg+xml"},  {".ico", "image/x-icon"},
      {".json", "application/json"}, {".txt", "text/plain"},
  };
  for (const Type& t : TYPES) {
    if (path.ends_with(t.extension)) return t.type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view media_origin) {
  std::string_view path = request_path;
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::string key = path.empty() ? "/index.html" : "/" + std::string(path);
  // A request for "/settings" tries "/settings", "/settings.html", "/settings/index.html" and then
  // "/index.html". The last one means that an unknown path gets the main page, not a failure.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (find(table, candidate) == nullptr) continue;
    auto body = asset_lookup(table, candidate);
    // A damaged entry ends the search; the later candidates are not tried in its place.
    if (!body) return std::nullopt;
    ServedAsset served{std::move(*body), std::string(content_type_for(candidate)), std::nullopt};
    // The candidate's name decides, so "/settings" answered from "/settings.html" still gets its
    // policy.
    if (candidate.ends_with(".html")) served.security_policy = document_security_policy(table, candidate, media_origin);
    return served;
  }
  return std::nullopt;
}

}  // namespace tavik::shell
