/*
 * Checks how embedded page files are looked up, unpacked and served, with their content type and,
 * for HTML, a content security policy. Most tests build a small table of brotli streams in memory
 * and ask asset_lookup for an exact path or serve_asset for a request with fallback. The table
 * handed to them points into strings the TestTable owns, so that object must outlive every use of
 * it. Each test makes its own table, so damaging one cannot affect another. The last test turns to
 * the table built into the program and recomputes the bridge script's hash to compare with the
 * served policy.
 */
#include "tavik/shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <deque>
#include <string>
#include <vector>

namespace tavik::shell {
namespace {

// The size variable goes in as the buffer's capacity and comes back as the length written, so the
// string is cut to it; without the resize, trailing zero bytes would become part of the stored
// stream.
std::string brotli(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table built the way the generator builds the real one.
class TestTable {
 public:
  // Files are sorted by path first, so an index into the table follows byte order and not the
  // order in which a test lists them.
  TestTable(std::vector<std::pair<std::string, std::string>> files, std::vector<PolicyHash> hashes = {})
      : m_hashes(std::move(hashes)) {
    std::sort(files.begin(), files.end());
    for (auto& [path, content] : files) {
      m_paths.push_back(path);
      m_streams.push_back(brotli(content));
    }
    // Entries hold raw pointers, so they are made once the paths and streams are stored. A copy of
    // a TestTable would still point into the strings of the one it was copied from.
    for (std::size_t i = 0; i < m_paths.size(); ++i) {
      auto* begin = reinterpret_cast<const unsigned char*>(m_streams[i].data());
      m_assets.push_back({m_paths[i].c_str(), begin, begin + m_streams[i].size()});
      // HTML files also get a document entry, here with no hashes of its own, so a policy built
      // from this table can take hashes only from the table-wide list.
      if (m_paths[i].ends_with(".html")) m_documents.push_back({m_paths[i].c_str(), {}});
    }
  }
  AssetTable table() const { return {m_assets, m_hashes, m_documents}; }
  // Replaces a stored stream with bytes that are not a valid stream.
  void damage(std::size_t index) {
    // Assigning the string may free or move its bytes, so the entry is rebuilt from the new begin
    // and end; the old pointers must not be used again.
    m_streams[index] = std::string(8, '\xff');
    auto* begin = reinterpret_cast<const unsigned char*>(m_streams[index].data());
    m_assets[index] = {m_paths[index].c_str(), begin, begin + m_streams[index].size()};
  }

 private:
  std::deque<std::string> m_paths;
  std::deque<std::string> m_streams;
  std::vector<EmbeddedAsset> m_assets;
  std::vector<DocumentHashes> m_documents;
  std::vector<PolicyHash> m_hashes;
};

const std::string INDEX = "<!doctype html><html lang=\"en\"><body><div id=\"root\"></div></body></html>";
const std::string FONTS_CSS(7422, 'f');
// Byte i is i * 7919 % 251, so the content starts 0, 138, 25 and repeats after 251 bytes. It
// contains zero bytes, which shows that a length is carried through and nothing stops at a
// terminator. The largest product, 48255 * 7919, still fits a 32-bit int.
const std::string FONT = [] {
  std::string s;
  for (int i = 0; i < 48256; ++i) s += static_cast<char>(i * 7919 % 251);
  return s;
}();

const PolicyHash BRIDGE_HASH{PolicyHashKind::Script, "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"};

TestTable page_table() {
  return TestTable({{"/index.html", INDEX},
                    {"/fonts/fonts.css", FONTS_CSS},
                    {"/fonts/inter-normal-latin.woff2", FONT},
                    {"/assets/index-CiYEraxU.js", "console.log(1)"},
                    {"/guide/index.html", "<p>guide</p>"},
                    {"/about.html", "<p>about</p>"}},
                   {BRIDGE_HASH});
}

TEST(AssetLookupTest, FindsExactPathsOnly) {
  TestTable t = page_table();
  EXPECT_EQ(asset_lookup(t.table(), "/fonts/fonts.css"), FONTS_CSS);
  EXPECT_EQ(asset_lookup(t.table(), "/fonts/inter-normal-latin.woff2"), FONT);
  // Lookup compares the path as it stands: case, the leading slash and a query string each make it
  // a different path. Fallbacks belong to serve_asset.
  EXPECT_EQ(asset_lookup(t.table(), "/Fonts/fonts.css"), std::nullopt);
  EXPECT_EQ(asset_lookup(t.table(), "fonts/fonts.css"), std::nullopt);
  EXPECT_EQ(asset_lookup(t.table(), "/fonts/fonts.css?x=1"), std::nullopt);
}

TEST(AssetLookupTest, ADamagedStreamYieldsNothing) {
  TestTable t = page_table();
  t.damage(0);  // The first path in byte order.
  EXPECT_EQ(asset_lookup(t.table(), "/about.html"), std::nullopt);
}

struct ServeCase {
  std::string request;
  std::string body;
  std::string content_type;
};

class ServeAssetTest : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeAssetTest, AppliesThePathFallback) {
  TestTable t = page_table();
  auto served = serve_asset(t.table(), GetParam().request);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->body, GetParam().body);
  EXPECT_EQ(served->content_type, GetParam().content_type);
}

// The cases cover each step of the fallback: "/about" finds "/about.html", "/guide" finds
// "/guide/index.html", and a path that matches nothing, such as a client-side route, gets the
// entry document. "/INDEX.HTML" passes through that last step too, because matching is
// case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Requests, ServeAssetTest,
    ::testing::Values(ServeCase{"/", INDEX, "text/html"}, ServeCase{"", INDEX, "text/html"},
                      ServeCase{"/index.html", INDEX, "text/html"},
                      ServeCase{"/library/session/2024-05-01", INDEX, "text/html"},
                      ServeCase{"/INDEX.HTML", INDEX, "text/html"},
                      ServeCase{"/fonts/fonts.css", FONTS_CSS, "text/css"},
                      ServeCase{"/fonts/inter-normal-latin.woff2", FONT, "font/woff2"},
                      ServeCase{"/assets/index-CiYEraxU.js", "console.log(1)", "text/javascript"},
                      ServeCase{"/about", "<p>about</p>", "text/html"},
                      ServeCase{"/guide", "<p>guide</p>", "text/html"}));

TEST(ServeAssetTest, HtmlDocumentsCarryThePolicyWithTheScriptHash) {
  TestTable t = page_table();
  auto served = serve_asset(t.table(), "/");
  ASSERT_TRUE(served && served->security_policy);
  EXPECT_EQ(*served->security_policy,
            "default-src 'self'; script-src 'self' 'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='; "
            "connect-src ipc: http://ipc.localhost; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "font-src 'self'; media-src 'self' blob: tavik-media: http://tavik-media.localhost; object-src 'none'; "
            "frame-src 'none'");
  auto css = serve_asset(t.table(), "/fonts/fonts.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->security_policy, std::nullopt);
}

TEST(ServeAssetTest, TheMediaServerOriginReplacesTheMediaScheme) {
  TestTable t = page_table();
  auto served = serve_asset(t.table(), "/", "http://127.0.0.1:40123");
  ASSERT_TRUE(served && served->security_policy);
  // The origin takes the place of both the custom scheme and its localhost form, so no trace of
  // "tavik-media" may remain in the policy.
  EXPECT_NE(served->security_policy->find("media-src 'self' blob: http://127.0.0.1:40123; object-src"),
            std::string::npos);
  EXPECT_EQ(served->security_policy->find("tavik-media"), std::string::npos);
}

TEST(ServeAssetTest, WithoutAnEntryDocumentUnknownPathsAreNotFound) {
  // With no "/index.html" in the table the last fallback has nothing to return, while an exact
  // path is still served.
  TestTable t(std::vector<std::pair<std::string, std::string>>{{"/a.css", "a"}});
  EXPECT_EQ(serve_asset(t.table(), "/missing"), std::nullopt);
  EXPECT_TRUE(serve_asset(t.table(), "/a.css").has_value());
}

TEST(EmbeddedAssetsTest, TheBuiltTableServesTheEntryDocumentWithTheBridgeHash) {
  const AssetTable table = embedded_asset_table();
  auto served = serve_asset(table, "/");
  ASSERT_TRUE(served && served->security_policy);
  EXPECT_NE(served->body.find("<div id=\"root\"></div>"), std::string::npos);

  const std::string_view script = embedded_bridge_script();
  ASSERT_FALSE(script.empty());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  // A SHA-256 digest has 32 bytes, which base64 turns into 44 characters. EVP_EncodeBlock adds a
  // terminating zero, so the buffer reads as a C string. With the 8 characters of "'sha256-" in
  // front and the closing quote the source is 53 long.
  EVP_EncodeBlock(b64, digest, static_cast<int>(size));
  const std::string hash = "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
  EXPECT_EQ(hash.size(), 53u);
  // The search runs from 'self' to the semicolon, so the bridge script's hash must be the one hash
  // in script-src.
  EXPECT_NE(served->security_policy->find("script-src 'self' " + hash + ";"), std::string::npos);
}

}  // namespace
}  // namespace tavik::shell
