// Entry of the player application.
import '../standalone/recommendations.js';
import '../standalone/search-ranking.js';
import '../standalone/playback-cache.js';
import '../standalone/player-url.js';
import '../standalone/cover-hydration.js';
import '../standalone/generated-cover.js';
