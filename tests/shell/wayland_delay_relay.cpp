// A relay between Wayland clients and a compositor for the end-to-end
// tests, through which a test makes the compositor's answer late for sure,
// as a busy machine makes it late by chance:
//
//   wayland-delay-relay <socket to listen on> <compositor's socket>
//
// Writes "ready" on stdout once it listens. Everything passes unchanged
// until SIGUSR1: from then on the compositor's events are held back, except
// the answers to wl_display.sync (a client's round trips still end, as they
// do when the compositor is merely slow to act on a request). SIGUSR2 sends
// what was held, in its order, and lets everything pass again.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

volatile sig_atomic_t g_hold = 0;

constexpr std::size_t kMaxFds = 28;

struct Chunk {
  std::vector<std::uint8_t> bytes;
  std::vector<int> fds;
};

// Reads what is there, with any file descriptors; false at the end.
bool receive(int fd, Chunk& out) {
  std::uint8_t data[65536];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  iovec iov{data, sizeof data};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  out.bytes.insert(out.bytes.end(), data, data + n);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const auto* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
    out.fds.insert(out.fds.end(), fds, fds + count);
  }
  return true;
}

// Sends all the bytes, the descriptors with the first part; closes ours.
bool send_all(int fd, const std::vector<std::uint8_t>& bytes, std::vector<int> fds) {
  std::size_t sent = 0;
  while (sent < bytes.size() || !fds.empty()) {
    const std::size_t batch = std::min(fds.size(), kMaxFds);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    iovec iov{const_cast<std::uint8_t*>(bytes.data()) + sent, bytes.size() - sent};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (batch > 0) {
      msg.msg_control = control;
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * batch);
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * batch);
      std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * batch);
    }
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n == 0 && batch == 0)) return false;
    for (std::size_t i = 0; i < batch; ++i) close(fds[i]);
    fds.erase(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(batch));
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t word(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t w;
  std::memcpy(&w, b.data() + at, sizeof w);
  return w;
}

// One client's connection and the compositor connection made for it.
struct Link {
  int client = -1;
  int server = -1;
  std::vector<std::uint8_t> requests;  // unparsed rest of the client's stream
  std::vector<std::uint8_t> events;    // unparsed rest of the compositor's stream
  std::set<std::uint32_t> sync_callbacks;
  std::vector<int> pending_fds;  // come before the bytes they go with
  Chunk held;

  ~Link() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
    for (int fd : held.fds) close(fd);
    for (int fd : pending_fds) close(fd);
  }

  // Passed on as they come; only read for the round trips they start.
  bool from_client() {
    Chunk in;
    if (!receive(client, in)) return false;
    requests.insert(requests.end(), in.bytes.begin(), in.bytes.end());
    std::size_t at = 0;
    while (requests.size() - at >= 8) {
      const std::uint32_t object = word(requests, at);
      const std::uint32_t size_opcode = word(requests, at + 4);
      const std::size_t size = size_opcode >> 16;
      if (size < 8 || requests.size() - at < size) break;
      // wl_display.sync(new callback)
      if (object == 1 && (size_opcode & 0xffff) == 0 && size == 12) sync_callbacks.insert(word(requests, at + 8));
      at += size;
    }
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(at));
    return send_all(server, in.bytes, std::move(in.fds));
  }

  bool release() {
    if (held.bytes.empty()) return true;
    Chunk out = std::move(held);
    held = {};
    return send_all(client, out.bytes, std::move(out.fds));
  }

  bool from_server() {
    Chunk in;
    if (!receive(server, in)) return false;
    if (!g_hold) {
      if (!release()) return false;
      // Whole messages are not needed while nothing is held back.
      events.insert(events.end(), in.bytes.begin(), in.bytes.end());
      std::vector<std::uint8_t> out;
      const std::size_t whole = parse(events, [&](std::size_t at, std::size_t size, std::uint32_t object,
                                                  std::uint32_t opcode) {
        note_end_of_sync(object, opcode, at);
        out.insert(out.end(), events.begin() + static_cast<std::ptrdiff_t>(at),
                   events.begin() + static_cast<std::ptrdiff_t>(at + size));
      });
      events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(whole));
      pending_fds.insert(pending_fds.end(), in.fds.begin(), in.fds.end());
      if (out.empty()) return true;
      std::vector<int> fds = std::move(pending_fds);
      pending_fds.clear();
      return send_all(client, out, std::move(fds));
    }
    events.insert(events.end(), in.bytes.begin(), in.bytes.end());
    held.fds.insert(held.fds.end(), pending_fds.begin(), pending_fds.end());
    pending_fds.clear();
    held.fds.insert(held.fds.end(), in.fds.begin(), in.fds.end());
    std::vector<std::uint8_t> passed;
    const std::size_t whole = parse(events, [&](std::size_t at, std::size_t size, std::uint32_t object,
                                                std::uint32_t opcode) {
      const bool round_trip = sync_callbacks.count(object) != 0 ||
                              (object == 1 && opcode == 1 && sync_callbacks.count(word(events, at + 8)) != 0);
      note_end_of_sync(object, opcode, at);
      auto& to = round_trip ? passed : held.bytes;
      to.insert(to.end(), events.begin() + static_cast<std::ptrdiff_t>(at),
                events.begin() + static_cast<std::ptrdiff_t>(at + size));
    });
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(whole));
    return passed.empty() || send_all(client, passed, {});
  }

  // wl_display.delete_id of a sync callback: the id may be used again.
  void note_end_of_sync(std::uint32_t object, std::uint32_t opcode, std::size_t at) {
    if (object == 1 && opcode == 1) sync_callbacks.erase(word(events, at + 8));
  }

  template <typename Each>
  static std::size_t parse(const std::vector<std::uint8_t>& b, Each each) {
    std::size_t at = 0;
    while (b.size() - at >= 8) {
      const std::uint32_t size_opcode = word(b, at + 4);
      const std::size_t size = size_opcode >> 16;
      if (size < 8 || b.size() - at < size) break;
      each(at, size, word(b, at), size_opcode & 0xffff);
      at += size;
    }
    return at;
  }
};

int connect_to(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <listen socket> <compositor socket>\n", argv[0]);
    return 2;
  }
  struct sigaction hold {
  }, go{};
  hold.sa_handler = [](int) { g_hold = 1; };
  go.sa_handler = [](int) { g_hold = 0; };
  sigaction(SIGUSR1, &hold, nullptr);
  sigaction(SIGUSR2, &go, nullptr);

  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", argv[1]);
  unlink(argv[1]);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 16) != 0) {
    std::perror("wayland-delay-relay: listen");
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);

  std::vector<std::unique_ptr<Link>> links;
  for (;;) {
    if (!g_hold) {
      for (auto it = links.begin(); it != links.end();) it = (*it)->release() ? it + 1 : links.erase(it);
    }
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (auto& l : links) {
      fds.push_back({l->client, POLLIN, 0});
      fds.push_back({l->server, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    std::vector<Link*> gone;
    for (std::size_t i = 0; i < links.size(); ++i) {
      Link* l = links[i].get();
      const pollfd& c = fds[1 + 2 * i];
      const pollfd& s = fds[2 + 2 * i];
      bool ok = true;
      if (c.revents != 0) ok = l->from_client();
      if (ok && s.revents != 0) ok = l->from_server();
      if (!ok) gone.push_back(l);
    }
    for (Link* l : gone) {
      for (auto it = links.begin(); it != links.end(); ++it) {
        if (it->get() == l) {
          links.erase(it);
          break;
        }
      }
    }
    if (fds[0].revents & POLLIN) {
      int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      auto link = std::make_unique<Link>();
      link->client = client;
      link->server = connect_to(argv[2]);
      if (link->server < 0) continue;  // the link closes the client
      links.push_back(std::move(link));
    }
  }
}
