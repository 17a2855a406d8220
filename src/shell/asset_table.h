#pragma once
// The packed web player: one Brotli stream per file, generated at build time
// by tools/pack_assets from the bundled front end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct AssetEntry {
  std::string_view key;         // "/" + path below the front-end folder
  const unsigned char* brotli;  // one complete Brotli stream of the file
  std::size_t brotli_size;
  std::size_t size;  // uncompressed size
};

struct AssetTable {
  const AssetEntry* entries;  // sorted by key
  std::size_t count;
  // "'sha256-<base64>'" of every script asset, sorted by text.
  const std::string_view* script_hashes;
  std::size_t script_hash_count;
  // Per-page inline-script hashes: no page has an inline script, so the
  // generated table carries none and there is no member for them.

  // Open-addressing index generated with the table, for a constant-time
  // exact match: slot asset_key_hash(key) & (index_size - 1), probing
  // linearly; a slot holds entry number + 1, or 0 when empty. index_size is
  // a power of two larger than count. A table without an index (index_size
  // 0, e.g. hand-made in a test) is searched by binary search.
  const std::uint32_t* index = nullptr;
  std::size_t index_size = 0;
};

// FNV-1a (64 bit): shared by the packer, which lays out the index, and the lookup.
constexpr std::uint64_t asset_key_hash(std::string_view key) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// The table packed into this executable: defined by the generated library
// that the executable links (nuvra_assets for the shipped client,
// nuvra_assets_test for the test builds).
const AssetTable& packed_assets();

// Why a lookup produced no file: the key is absent, or the packed stream is
// damaged (which must never be served as a truncated success).
enum class AssetError { not_found, corrupt };

struct AssetLookup {
  std::optional<std::string> body;           // set on success
  AssetError error = AssetError::not_found;  // meaningful only without a body
  explicit operator bool() const { return body.has_value(); }
};

// The entry with exactly this key, or null.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key);

// Finds the entry with exactly this key and decompresses it into a new
// buffer; nothing is cached.
AssetLookup find_asset(const AssetTable& table, std::string_view key);

// Convenience form: the file, or nothing when absent or damaged.
std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key);

// Decompresses one packed stream; nothing unless the stream is complete,
// valid and yields exactly entry.size bytes.
std::optional<std::string> decompress_asset(const AssetEntry& entry);

}  // namespace shell
