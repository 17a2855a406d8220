// The app scheme's answers, checked against the real packed front end.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "shell/asset_server.h"
#include "shell/asset_table.h"
#include "shell/content_type.h"

namespace fs = std::filesystem;

namespace {

const fs::path kUiDir = NUVRA_UI_BUILD_DIR;

// Reads the whole file as binary bytes; a file that cannot be opened yields an empty string rather
// than an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file of the built front end, by its key.
std::map<std::string, std::string> built_files() {
  // Keyed by a leading slash plus the path relative to kUiDir with forward slashes, so
  // kUiDir/js/app.js becomes "/js/app.js"; the map keeps keys sorted.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(kUiDir)) {
    // Only regular files are kept, so directories such as js/ or assets/promos/ add no key of
    // their own.
    if (e.is_regular_file()) files["/" + e.path().lexically_relative(kUiDir).generic_string()] = read_file(e.path());
  }
  return files;
}

// Builds a CSP-style source expression 'sha256-<base64>' from the data's SHA-256 digest, the form
// the table's script hashes are compared against.
std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  // The 32-byte digest encodes to 44 base64 characters plus a terminating NUL, which fits in b64;
  // n counts only the characters.
  const int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::string brotli(const std::string& data) {
  // size is in and out: the worst-case bound plus slack going in, the bytes actually written
  // coming out, which the resize below trims to.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  // Quality 5 with the default window; EXPECT_TRUE records a failed compression but lets the test
  // go on with whatever bytes came back.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// One serving expectation: the requested path, the built file whose bytes must come back, and the
// exact Content-Type string.
struct ServeCase {
  const char* request;
  const char* served_key;  // the entry whose bytes come back
  const char* type;
};

class PackedTable : public ::testing::TestWithParam<ServeCase> {};

TEST_P(PackedTable, ServesEntryWithType) {
  const ServeCase& c = GetParam();
  const shell::ServedAsset served = shell::serve_app_path(shell::packed_assets(), c.request);
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.content_type, c.type);
  // relative_path drops the leading slash, since joining kUiDir with an absolute "/index.html"
  // would discard kUiDir and read from the root.
  EXPECT_EQ(served.body, read_file(kUiDir / fs::path(c.served_key).relative_path()));
}

// Empty, root and directory-like paths ("/js/", "/index.html/") all resolve to index.html, an
// extensionless "/privacy" reaches privacy.html, and %2E decodes to a dot in either hex case.
INSTANTIATE_TEST_SUITE_P(
    ServingTable, PackedTable,
    ::testing::Values(
        ServeCase{"/", "/index.html", "text/html"}, ServeCase{"", "/index.html", "text/html"},
        ServeCase{"/index.html", "/index.html", "text/html"}, ServeCase{"/index.html/", "/index.html", "text/html"},
        ServeCase{"/privacy", "/privacy.html", "text/html"}, ServeCase{"/privacy.html", "/privacy.html", "text/html"},
        ServeCase{"/js/", "/index.html", "text/html"}, ServeCase{"/js/app%2Ejs", "/js/app.js", "text/javascript"},
        ServeCase{"/js/app%2ejs", "/js/app.js", "text/javascript"},
        ServeCase{"/js/app.js", "/js/app.js", "text/javascript"}, ServeCase{"/sw.js", "/sw.js", "text/javascript"},
        ServeCase{"/app.css", "/app.css", "text/css"}, ServeCase{"/auth.css", "/auth.css", "text/css"},
        ServeCase{"/nowplaying.css", "/nowplaying.css", "text/css"},
        ServeCase{"/manifest.webmanifest", "/manifest.webmanifest", "text/html"},
        ServeCase{"/assets/.gitkeep", "/assets/.gitkeep", "text/html"},
        ServeCase{"/assets/nuvramusic-icon.png", "/assets/nuvramusic-icon.png", "image/png"},
        ServeCase{"/assets/nuvraclub-logo.webp", "/assets/nuvraclub-logo.webp", "image/webp"},
        ServeCase{"/assets/promos/promo-mix.webp", "/assets/promos/promo-mix.webp", "image/webp"},
        ServeCase{"/assets/promos/partner-logo.webp", "/assets/promos/partner-logo.webp", "image/webp"},
        ServeCase{"/assets/manrope-regular.ttf", "/assets/manrope-regular.ttf", "application/font-sfnt"},
        ServeCase{"/assets/manrope-bold.ttf", "/assets/manrope-bold.ttf", "application/font-sfnt"},
        // No entry: falls back to the page shell, typed by what it is.
        ServeCase{"/no/such/file.css", "/index.html", "text/html"}, ServeCase{"/%FF%FE", "/index.html", "text/html"},
        // An .svg request is never sniffed: the fallback page goes out typed by the extension.
        ServeCase{"/missing.svg", "/index.html", "image/svg+xml"}));

TEST(PackedTableContents, EveryEntryDecompressesToTheBuiltFile) {
  const shell::AssetTable& table = shell::packed_assets();
  const std::map<std::string, std::string> files = built_files();
  // The table must hold exactly the built files, no more and no fewer, and that set is pinned at
  // 27 so an added or lost file fails here.
  ASSERT_EQ(table.count, files.size());
  ASSERT_EQ(table.count, 27u);
  for (const auto& [key, data] : files) {
    SCOPED_TRACE(key);
    const shell::AssetLookup found = shell::find_asset(table, key);
    ASSERT_TRUE(found);
    // find_asset converts to true on success and exposes the decompressed bytes through body.
    EXPECT_TRUE(*found.body == data);
  }
  // Keys match exactly: no prefix, case or suffix variant finds an entry.
  for (const char* key : {"/js/app.j", "/JS/APP.JS", "/js/app.js ", "js/app.js", "/index.htm", ""})
    EXPECT_EQ(shell::find_entry(table, key), nullptr) << key;
}

// The type of every packed file as the app scheme serves it under its own key.
TEST(PackedTableContents, EveryEntryHasItsServedType) {
  const std::map<std::string, std::string> by_ending = {
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".ttf", "application/font-sfnt"},
      {".otf", "application/font-sfnt"},
      {".webmanifest", "text/html"},
      {".gitkeep", "text/html"},
  };
  const shell::AssetTable& table = shell::packed_assets();
  for (std::size_t i = 0; i < table.count; ++i) {
    const std::string key(table.entries[i].key);
    // Takes the ending from the last dot, so "/assets/.gitkeep" gives ".gitkeep" and "/js/app.js"
    // gives ".js".
    const std::string ending = key.substr(key.rfind('.'));
    ASSERT_EQ(by_ending.count(ending), 1u) << key;
    const shell::ServedAsset served = shell::serve_app_path(table, key);
    EXPECT_EQ(served.status, 200) << key;
    EXPECT_EQ(served.content_type, by_ending.at(ending)) << key;
    // An entry's size field is the decompressed length, which the served body must match.
    EXPECT_EQ(served.body.size(), table.entries[i].size) << key;
  }
}

TEST(PackedTableContents, ScriptHashesAreTheDigestsOfTheServedScripts) {
  const shell::AssetTable& table = shell::packed_assets();
  std::vector<std::string> expected;
  for (const auto& [key, data] : built_files()) {
    const shell::ServedAsset served = shell::serve_app_path(table, key);
    ASSERT_EQ(served.status, 200);
    // Scripts are picked by the type the server gives them, not by file name, so the hash list
    // covers what is actually served as JavaScript.
    if (served.content_type == "text/javascript") expected.push_back(sha256_source(data));
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 12u);
  // Compared element by element against the sorted list, so the table must store its hashes in
  // sorted order as well as exactly 12 of them.
  const std::vector<std::string> actual(table.script_hashes, table.script_hashes + table.script_hash_count);
  EXPECT_EQ(actual, expected);
}

// A hand-made table shows that a damaged stream is an error, never a short file.
TEST(AssetTable, DamagedStreamAnswers500) {
  // A long run of one byte behind a small header, so half of the compressed stream is an
  // incomplete stream rather than an empty one.
  const std::string page = "<!doctype html><title>x</title>" + std::string(5000, 'a');
  const std::string good = brotli(page);
  const std::string truncated = good.substr(0, good.size() / 2);
  const std::string garbage = "\x12\x34\x56\x78 not brotli";
  // Decompresses to four more bytes than the entry's size of page.size(), so a decoder that stops
  // at the claimed size would not see the end of the stream.
  const std::string longer = brotli(page + "tail");  // more bytes than the entry claims
  const shell::AssetEntry entries[] = {
      {"/garbage.html", reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size(), page.size()},
      {"/index.html", reinterpret_cast<const unsigned char*>(good.data()), good.size(), page.size()},
      {"/longer.html", reinterpret_cast<const unsigned char*>(longer.data()), longer.size(), page.size()},
      {"/shorter.html", reinterpret_cast<const unsigned char*>(good.data()), good.size(), page.size() + 1},
      {"/truncated.html", reinterpret_cast<const unsigned char*>(truncated.data()), truncated.size(), page.size()},
  };
  // Entries, their count, and no script hashes.
  const shell::AssetTable table{entries, std::size(entries), nullptr, 0};

  EXPECT_EQ(shell::serve_app_path(table, "/").status, 200);
  EXPECT_EQ(shell::serve_app_path(table, "/").body, page);
  // "/garbage" without an extension still reaches the "/garbage.html" entry, and a corrupt entry
  // answers 500 rather than falling back to index.html.
  for (const char* path : {"/garbage", "/longer.html", "/shorter.html", "/truncated.html"}) {
    SCOPED_TRACE(path);
    const shell::ServedAsset served = shell::serve_app_path(table, path);
    EXPECT_EQ(served.status, 500);
    EXPECT_TRUE(served.body.empty());
  }
  for (const char* key : {"/garbage.html", "/longer.html", "/shorter.html", "/truncated.html"})
    EXPECT_EQ(shell::find_asset(table, key).error, shell::AssetError::corrupt) << key;
  // A key with no entry is reported as not_found, distinct from corrupt.
  EXPECT_EQ(shell::find_asset(table, "/absent").error, shell::AssetError::not_found);

  // Without an index page to fall back on, an unknown path is not found.
  const shell::AssetTable no_index_page{entries, 1, nullptr, 0};
  EXPECT_EQ(shell::serve_app_path(no_index_page, "/nothing").status, 404);
}

TEST(AssetTable, SvgRequestIsTypedByExtensionEvenWithImageBytes) {
  // The eight-byte PNG signature followed by filler, packed under both an .svg and a .json key.
  const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  const std::string packed = brotli(png_bytes);
  const shell::AssetEntry entries[] = {
      {"/logo.svg", reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), png_bytes.size()},
      {"/pic.json", reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), png_bytes.size()},
  };
  const shell::AssetTable table{entries, std::size(entries), nullptr, 0};
  EXPECT_EQ(shell::serve_app_path(table, "/logo.svg").content_type, "image/svg+xml");
  // Elsewhere the recognised type wins over the extension.
  EXPECT_EQ(shell::serve_app_path(table, "/pic.json").content_type, "image/png");
}

TEST(ContentType, ExtensionTable) {
  // Stylesheet dialects all map to text/css, while a manifest, a dot-file and a name with no
  // extension all fall to text/html.
  const std::pair<const char*, const char*> cases[] = {
      {"a.css", "text/css"},          {"a.less", "text/css"},         {"a.sass", "text/css"},
      {"a.styl", "text/css"},         {"a.js", "text/javascript"},    {"a.mjs", "text/javascript"},
      {"a.json", "application/json"}, {"a.svg", "image/svg+xml"},     {"a.txt", "text/plain"},
      {"a.html", "text/html"},        {"a.webmanifest", "text/html"}, {".gitkeep", "text/html"},
      {"noext", "text/html"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(shell::content_type_for_extension(path), type) << path;
}

}  // namespace
