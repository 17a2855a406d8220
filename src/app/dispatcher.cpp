#include "app/dispatcher.h"

#include <asio/post.hpp>

#include <exception>
#include <utility>

#include "app/commands.h"

namespace nuvra {
namespace {

// Runs the handler and answers the invocation with its result, unless the
// handler answers later itself. A task never lets an exception escape: it
// becomes the error text.
void run_task(App& app, const shell::Invocation& invocation, CommandHandler handler) {
  try {
    if (auto result = handler(app, nullptr, invocation)) answer(invocation, *result);
  } catch (const std::exception& e) {
    invocation.reject(e.what());
  } catch (...) {
    invocation.reject("unknown error");
  }
}

// Runs the handler on executor; the invocation is answered from there.
void start_task(const asio::any_io_executor& executor, App& app, shell::Invocation invocation, CommandHandler handler) {
  asio::post(executor, [&app, invocation = std::move(invocation), handler]() { run_task(app, invocation, handler); });
}

}  // namespace

bool dispatch_command(App& app, shell::Window& window, shell::Invocation invocation) {
  return dispatch_command(app, &window, std::move(invocation));
}

bool dispatch_command(App& app, shell::Window* window, shell::Invocation invocation) {
  const CommandEntry* command = find_command(invocation.name());
  if (command == nullptr) return false;
  switch (command->run) {
    case CommandRun::main_thread:
      if (auto result = command->handler(app, window, invocation)) answer(invocation, *result);
      return true;
    case CommandRun::task: start_task(app.tasks, app, std::move(invocation), command->handler); return true;
    // Update checks and the installer download block on the network for up
    // to minutes. They run on a pool of their own, so that cache lookups and
    // page files on the runtime never queue behind them, nor they behind
    // stream downloads; the pool is bounded, so that many calls wait for a
    // thread instead of each making one.
    case CommandRun::update_task:
      start_task(app.update_tasks, app, std::move(invocation), command->handler);
      return true;
    case CommandRun::opener: return false;
  }
  return false;
}

}  // namespace nuvra
