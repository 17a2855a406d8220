/*
 * Looks up and unpacks entries of a generated asset table. find_entry locates an entry by exact
 * key, through the hash index when there is one. decompress_asset inflates its Brotli stream into
 * a buffer of exactly the recorded size. find_asset combines the two and tells an absent key from
 * a damaged stream; lookup_asset keeps only the body.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace shell {

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  if (table.index_size != 0) {
    // index_size is a power of two, so the mask keeps a hash in range: with index_size 8, a hash
    // ending in binary 1101 starts at slot 5 and probes 6, 7, 0 and on, at most 8 slots in all.
    const std::size_t mask = table.index_size - 1;
    for (std::size_t slot = asset_key_hash(key) & mask, probes = 0; probes < table.index_size;
         slot = (slot + 1) & mask, ++probes) {
      const std::uint32_t n = table.index[slot];
      // An empty slot ends the probe chain, so a key not met before it is absent.
      if (n == 0) return nullptr;
      const AssetEntry& e = table.entries[n - 1];
      if (e.key == key) return &e;
    }
    return nullptr;
  }
  const AssetEntry* begin = table.entries;
  const AssetEntry* end = table.entries + table.count;
  // Without an index, the entries' key order allows binary search.
  const AssetEntry* it = std::lower_bound(begin, end, key,
                                          [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != end && it->key == key ? it : nullptr;
}

std::optional<std::string> decompress_asset(const AssetEntry& entry) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // The size is known, so the output buffer is allocated once; a stream that
  // would produce more than that is as damaged as one that produces less.
  std::string out(entry.size, '\0');
  std::size_t avail_in = entry.brotli_size;
  const std::uint8_t* next_in = entry.brotli;
  std::size_t avail_out = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                                        nullptr);
  // The buffer filled exactly. One spare byte shows whether the stream still holds output; any
  // byte written there means the file is longer than entry.size.
  if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && avail_out == 0) {
    // Only acceptable if the stream has nothing more to give.
    std::uint8_t extra;
    std::size_t extra_avail = 1;
    std::uint8_t* extra_next = &extra;
    r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &extra_avail, &extra_next, nullptr);
    if (extra_avail == 0) return std::nullopt;
  }
  // Success also needs the whole buffer filled and every input byte consumed, so short output or
  // trailing data counts as damage.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_out != 0 || avail_in != 0) return std::nullopt;
  return out;
}

AssetLookup find_asset(const AssetTable& table, std::string_view key) {
  AssetLookup result;
  const AssetEntry* e = find_entry(table, key);
  if (e == nullptr) {
    result.error = AssetError::not_found;
    return result;
  }
  result.body = decompress_asset(*e);
  if (!result.body) result.error = AssetError::corrupt;
  return result;
}

std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key) {
  return find_asset(table, key).body;
}

}  // namespace shell
