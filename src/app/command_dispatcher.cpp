#include "app/command_dispatcher.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app/command_runtime.h"
#include "app/page_commands.h"

namespace qorv {

void CommandRegistry::add(std::string_view name, CommandBody body) {
  if (find_page_command(name) == nullptr || bodies_.contains(name) || !body) {
    std::fprintf(stderr, "page command %.*s registered wrongly\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  bodies_.emplace(std::string(name), std::move(body));
}

const CommandBody* CommandRegistry::find(std::string_view name) const {
  auto found = bodies_.find(name);
  return found == bodies_.end() ? nullptr : &found->second;
}

namespace {

// A failing body never takes the process down; the responder it drops unanswered makes the
// framework reject the page's call.
void run_body(const CommandBody& body, framework::App& app, const framework::Invocation& call) {
  try {
    body(app, call);
  } catch (...) {
  }
}

}  // namespace

bool dispatch_command(const CommandRegistry& registry, framework::App& app, framework::Invocation call) {
  const PageCommand* command = find_page_command(call.command);
  if (command == nullptr) return false;
  const CommandBody* body = registry.find(command->name);
  if (body == nullptr) return false;
  if (command->kind == CommandKind::at_once) {
    run_body(*body, app, call);
    return true;
  }
  // Tasks are never waited for or cancelled; each runs on a worker of the runtime, which it holds
  // only until its body has handed its blocking work on.
  const framework::Responder responder = call.responder;
  const std::string name = call.command;
  auto submitted =
      run_on_runtime([body = *body, app, call = std::move(call)]() mutable { run_body(body, app, call); });
  if (!submitted) responder.reject(fmt::format("command {} could not be started: {}", name, submitted.error()));
  return true;
}

void add_page_commands(framework::Builder& builder, std::shared_ptr<const CommandRegistry> registry,
                       std::function<std::optional<framework::App>()> app) {
  builder.command_names([registry](std::string_view name) { return registry->find(name) != nullptr; });
  builder.command_handler([registry, app = std::move(app)](framework::Invocation call) {
    std::optional<framework::App> running = app();
    return running && dispatch_command(*registry, *running, std::move(call));
  });
}

}  // namespace qorv
