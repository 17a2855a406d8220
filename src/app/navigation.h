#pragma once
// Which addresses the main window may show, and where every other address
// goes. The decisions are pure; the two operations with effects (loading an
// address in the main window, handing one to the system opener) are passed in.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nuvra {

// The scheme under which the embedded pages are served.
inline constexpr std::string_view kAppScheme = "nuvramusic";

// The https hosts the window may show, besides the embedded pages.
struct AllowedHosts {
  std::string service;          // the service host (host of the API root)
  std::string community;        // the service's community site
  std::string store_community;  // the game store's community site
  std::string store;            // the game store's store site
};

// The parts of an address the policy looks at, as a browser would see them:
// the scheme in lower case, the host in lower case and in its ASCII form,
// never with the port; empty when the address has none.
struct NormalisedUrl {
  std::string scheme;
  std::string host;
};

// Nothing when the text is not a URL that a browser engine could have handed
// us (no scheme, a back-slash, white space or control characters, bytes that
// are not UTF-8): such text is never loaded nor passed on.
std::optional<NormalisedUrl> normalise_url(std::string_view url);

bool is_allowed_navigation(const NormalisedUrl& url, const AllowedHosts& hosts);

// What happens to an address the window may not show.
enum class RefusedUrl { open_externally, drop };

// Only web, mail and telephone addresses are worth handing to the system;
// anything else (file:, javascript:, custom handlers) is dropped.
RefusedUrl refused_url_action(std::string_view url);

// Which frame navigates, as far as the engine has told by the time the hook
// is asked: the main frame's document (its response arrived or its load
// failed), a frame inside the page, or not yet known (the navigation was only
// requested: the engine names the frame after the request has been sent).
enum class FrameKind { main, sub, any };

// A navigation put to the hook.
struct NavigationRequest {
  FrameKind frame = FrameKind::main;
  bool user_gesture = false;  // started by the user's click or key press
  // It carries a body (a form POST) that has not been sent yet. Refused, it
  // is stopped here: handing its address on would resend it as a GET
  // without the body, and waiting for the response would send the body.
  bool has_body = false;
};

struct NavigationEffects {
  std::function<void(const std::string& url)> open_externally;  // the system opener; outcome ignored
  std::function<void(const std::string& url)> load_in_main;     // navigate the main window; outcome ignored
};

// Asked before a frame of the main window navigates. True lets the
// navigation go ahead. Only the main frame is policed: a foreign frame
// inside an admitted page is the page's business, not a reason to open the
// system browser. A request whose frame is not known yet is judged as the
// main frame's, so a refused one with a body is stopped in any frame (the
// app's pages hold no form of a foreign site).
// Mail and telephone addresses reach the system only from a user's gesture:
// a script in any frame could otherwise start the phone or mail program.
bool handle_navigation(std::string_view url, const NavigationRequest& request, const AllowedHosts& hosts,
                       const NavigationEffects& effects);

// Asked when the page requests a new window. Never creates one: an admitted
// address loads in the main window, any other goes to the system opener (or
// is dropped: see refused_url_action; the gesture and body rules above hold
// here too).
void handle_new_window(std::string_view url, const NavigationRequest& request, const AllowedHosts& hosts,
                       const NavigationEffects& effects);

}  // namespace nuvra
