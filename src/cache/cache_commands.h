#pragma once
// The four cache commands. Each takes its arguments already read from the
// command (missing or non-text arguments are the channel's business), blocks
// until done, and is meant to run on a worker thread of the async runtime;
// any number may run at once. None throws. warm_stream also comes in a form
// that holds no thread while its download runs (start_warm_stream).
//
//   cached_stream      -> the cached file's path (JSON string) or null
//   warm_stream        -> null (stored, cached already, or in flight elsewhere);
//                         with `replace` the key's cached files are removed
//                         first (the page could not play them), so the track
//                         is fetched anew
//   cache_status       -> CacheStatus {entries, bytes, maxBytes, directory}
//   clear_audio_cache  -> null
// Errors: the fixed codes ("invalid_stream_url", "stream_protocol_not_allowed",
// "stream_host_not_allowed", "stream_http_<code>", "stream_too_large",
// "stream_content_type_not_allowed", "empty_stream", "stream_end_unconfirmed",
// "cache_lock_failed") or the text of the underlying I/O or HTTP error.
#include <functional>
#include <string_view>

#include "cache/audio_cache.h"
#include "cache/cache_folder.h"
#include "cache/stream_download.h"
#include "common/command_result.h"

namespace nuvra::cache {

CommandResult cached_stream(AudioCache& cache, std::string_view track_id, std::string_view url);
CommandResult warm_stream(AudioCache& cache, std::string_view track_id, std::string_view url, bool replace = false);
// warm_stream's checks, lookup and claim run on the calling thread; a
// download then runs on the shared client's transfer thread, and its flush,
// rename and prune through `finish_on`, where `done` gets the answer. An
// answer that needs no download is given on the calling thread. The key
// leaves the in-flight set before `done` is called.
void start_warm_stream(AudioCache& cache, std::string_view track_id, std::string_view url, BlockingRunner finish_on,
                       std::function<void(CommandResult)> done, bool replace = false);
CommandResult cache_status(AudioCache& cache);
// The CacheStatus object itself, keys in the order entries, bytes, maxBytes,
// directory (CommandResult::value is an ordinary json object, which sorts
// its keys; a channel that keeps the order should carry this one).
Outcome<nlohmann::ordered_json> cache_status_record(const AudioCache& cache);
CommandResult clear_audio_cache(AudioCache& cache);

}  // namespace nuvra::cache
