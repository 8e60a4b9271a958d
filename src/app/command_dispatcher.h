#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace qorv {

class UpdateState;
class UpdateTransfers;

// The body of one page command. It decodes its own arguments with the invocation's helpers (an
// argument error is answered with `call.responder.reject(error)`) and answers through
// `call.responder`, at once or later from work it hands on. A task body runs on the command
// runtime (app/command_runtime.h): it hands file and network work to the blocking pool and shows
// dialogs without waiting for them; an at-once body must not block at all.
using CommandBody = std::function<void(framework::App& app, const framework::Invocation& call)>;

// The bodies of the page commands that this build provides. A command without a body is not
// recognised: the framework rejects the page's call as an unknown command.
class CommandRegistry {
 public:
  // `name` must be one of the page commands and registered once; anything else is a
  // programming error and aborts.
  void add(std::string_view name, CommandBody body);
  const CommandBody* find(std::string_view name) const;

 private:
  std::map<std::string, CommandBody, std::less<>> bodies_;
};

// The shared state the command bodies work on, made once by run_app.
struct CommandServices {
  std::shared_ptr<UpdateState> update_state;
  std::shared_ptr<UpdateTransfers> update_transfers;
};

// Every body of this build (src/app/command_bodies.cpp): each area adds its commands there.
CommandRegistry make_command_registry(const CommandServices& services);

// The command handler: true when the call names a page command with a body. At-once commands
// are answered on the calling thread; task commands move into a task on the command runtime and
// this returns at once; when the runtime has no worker and none can be started, the call is
// rejected with "command {} could not be started: {}". Called on the thread that delivers page
// calls; never blocks for a task.
bool dispatch_command(const CommandRegistry& registry, framework::App& app, framework::Invocation call);

// Hands the page commands of `registry` to the builder: a call of any other name (another letter
// case, an empty name) is refused as an unknown command before the page's permissions are looked
// at, and the others go to `dispatch_command` once `app` gives the running application. Main
// thread, before the builder builds.
void add_page_commands(framework::Builder& builder, std::shared_ptr<const CommandRegistry> registry,
                       std::function<std::optional<framework::App>()> app);

}  // namespace qorv
