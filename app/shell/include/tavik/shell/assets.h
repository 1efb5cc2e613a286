#pragma once
// The page's files compiled into the executable, and how the shell serves
// them to the web view.
//
// The table is generated at build time from the page build (or the
// placeholder page): each entry is a path ("/index.html") and one Brotli
// stream of the whole file. Serving applies the path fallback that makes
// every page route return the entry document, and gives HTML documents the
// content security policy as a header, with the hash of the bridge script
// added to the script sources.
//
// Thread contract: everything here is read-only data and pure functions,
// callable from any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavik::shell {

struct EmbeddedAsset {
  const char* path;
  const unsigned char* begin;  // The Brotli stream.
  const unsigned char* end;
};

enum class PolicyHashKind { Script, Style };

// A hash in the policy's source form: 'sha256-<base64>' with the quotes.
struct PolicyHash {
  PolicyHashKind kind;
  const char* value;
};

struct DocumentHashes {
  const char* path;
  std::span<const PolicyHash> hashes;
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;  // Sorted by path, byte order.
  std::span<const PolicyHash> global_hashes;
  std::span<const DocumentHashes> document_hashes;
};

// The table built into this executable (defined by generated code).
AssetTable embedded_asset_table();
// The script the shell injects into every page it serves (generated code).
std::string_view embedded_bridge_script();

// The decompressed file at exactly this path (byte-for-byte match), or
// nothing when the path is not in the table or its stream is damaged.
std::optional<std::string> asset_lookup(const AssetTable& table, std::string_view path);

// The policy of a built application. media_origin, when not empty, replaces
// the media scheme's sources in media-src: session audio is served by the
// loopback media server, whose origin is only known at run time.
std::string content_security_policy(std::string_view media_origin = {});

// The policy sent with the HTML document at `path`: the base policy with a
// script-src of the page's own origin plus the global and per-document
// script hashes.
std::string document_security_policy(const AssetTable& table, std::string_view path,
                                     std::string_view media_origin = {});

struct ServedAsset {
  std::string body;
  std::string content_type;
  std::optional<std::string> security_policy;  // Only for HTML documents.
};

// Answers a request path of the app's own origin: one leading "/" is
// stripped, an empty path means "index.html"; then the path, the path with
// ".html", the path with "/index.html" and finally "index.html" are tried.
// Nothing only when even the entry document is missing.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view media_origin = {});

// The content type for a path's extension.
std::string_view content_type_for(std::string_view path);

}  // namespace tavik::shell
