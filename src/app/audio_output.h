#pragma once
// Whether sound can reach the user now: the page's media engine plays
// through GStreamer's audio sinks, and a sound server that went away leaves
// its pipelines playing into nothing. The page asks before it starts again,
// so that it never shows a track as playing while no sound can come out.
#include "common/command_result.h"

namespace nuvra {

// True when one of the machine's real audio sinks opens now (the sound
// server accepts a client, or a device answers), the way the engine's own
// sink chooses one; a fallback that plays into nothing does not count.
bool audio_output_open();

// The command: {ok, value: true|false}.
CommandResult audio_output_available();

}  // namespace nuvra
