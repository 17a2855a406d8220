// The waits that the playback engine, the Connect socket, the mirrored player
// and host delegation must agree on. They live together because a change to
// one reader alone would let the others undo what it just did.

// After this page takes playback over, reports of other devices leave it
// alone for this long.
export const TAKEOVER_MS = 20 * 1000;

// A state sent as a claim holds off other devices' reports for this long.
export const CLAIM_GUARD_MS = 2500;

// The playing state goes out at most this often while the position moves.
export const PUBLISH_INTERVAL_MS = 650;

// A track handed to the host stays the one shown for this long while the
// host's reports still name the previous song.
export const HOST_TRACK_WAIT_MS = 20 * 1000;

// A stream the host reports broken is recovered once per song in this time.
export const RECOVERY_REPEAT_MS = 15 * 1000;
