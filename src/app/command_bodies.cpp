/*
 * Binds the page's command names to the code that carries them out. Each body reads its arguments
 * from the invocation, rejects the call at the first one that is missing or of the wrong type, and
 * then hands the work on. The call's responder travels with that work, so the answer can come long
 * after the body has returned. Update checks and installs go to the blocking pool, while saving
 * and slicer choices answer through a callback. Bodies keep no state of their own: they use
 * handles captured from the services or state looked up in the app when the call runs.
 */
#include "app/command_dispatcher.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/command_runtime.h"
#include "app/saving/save_export.h"
#include "app/slicer/open_in_slicer.h"
#include "app/slicer/slicer_commands.h"
#include "app/updates/install_update.h"
#include "app/updates/update_check.h"
#include "app/updates/update_transfers.h"
#include "file_drop/drop_commands.h"
#include "json_text.h"

namespace qorv {

namespace {

// Answers the page with a command's value, or rejects its call with the command error.
void answer(const framework::Responder& responder, const std::expected<nlohmann::ordered_json, CommandError>& result) {
  if (!result) return responder.reject(result.error());
  responder.resolve(*result);
}

// What answers the call later, from wherever its work ends; it keeps the call's responder.
std::function<void(std::expected<nlohmann::ordered_json, CommandError>)> answerer(const framework::Invocation& call) {
  // The responder is captured by value because the invocation is only borrowed and may be gone
  // when the work ends.
  return [responder = call.responder](std::expected<nlohmann::ordered_json, CommandError> result) { answer(responder, result); };
}

// Runs an updater command's body on the blocking pool: it waits for the update feed and writes
// files. A body that cannot be started is answered as the dispatcher answers such a task.
void run_update_body(const framework::Invocation& call, std::function<void()> body) {
  // The responder is still usable here because the body captured its own copy; moving the body
  // away does not take the one in the call.
  if (auto started = run_blocking(std::move(body)); !started)
    call.responder.reject(fmt::format("command {} could not be started: {}", call.command, started.error()));
}

// The handles are copied into the lambdas, so the registered commands do not refer to `services`
// after registration.
void add_update_commands(CommandRegistry& registry, const CommandServices& services) {
  registry.add("check_update", [state = services.update_state](framework::App&, const framework::Invocation& call) {
    run_update_body(call, [state, responder = call.responder] {
      std::expected<std::string, std::string> answer = check_update(*state);
      if (!answer) return responder.reject(answer.error());
      // The check yields JSON text; parsing it first gives the page an object instead of a quoted
      // string, with the keys in their original order.
      responder.resolve(nlohmann::ordered_json::parse(*answer));
    });
  });
  registry.add("install_update", [state = services.update_state, transfers = services.update_transfers](
                                     framework::App& app, const framework::Invocation& call) {
    // All three arguments are read before any work is queued, so a bad one leaves the update state
    // untouched.
    std::expected<std::string, std::string> sha256 = call.string_arg("sha256");
    if (!sha256) return call.responder.reject(sha256.error());
    std::expected<bool, std::string> restart = call.bool_arg("restart");
    if (!restart) return call.responder.reject(restart.error());
    std::expected<std::uint32_t, std::string> transfer = call.u32_arg("transfer");
    if (!transfer) return call.responder.reject(transfer.error());
    InstallConfig config;
    // The callbacks hold their own copy of the app because they are called from the pool, after
    // this body has returned. A progress event that cannot be sent is ignored and does not stop
    // the install.
    config.emit = [app](std::string_view event, const std::string& payload) mutable {
      (void)app.emit(std::string(event), read_ordered_json(payload));
    };
    config.request_exit = [app]() mutable { app.exit(0); };
    run_update_body(call, [state, transfers, config = std::move(config), sha256 = *sha256, restart = *restart,
                           transfer = *transfer, responder = call.responder] {
      if (auto installed = install_update(*state, *transfers, config, sha256, restart, transfer); !installed)
        return responder.reject(installed.error());
      responder.resolve(nullptr);
    });
  });
  registry.add("reserve_update", [transfers = services.update_transfers](framework::App&,
                                                                         const framework::Invocation& call) {
    // Answered directly, without the blocking pool. Reserving, installing and cancelling share one
    // transfers object, which is how a cancel can reach an install running on another thread.
    call.responder.resolve(reserve_update(*transfers));
  });
  registry.add("cancel_update", [transfers = services.update_transfers](framework::App&,
                                                                        const framework::Invocation& call) {
    std::expected<std::uint32_t, std::string> transfer = call.u32_arg("transfer");
    if (!transfer) return call.responder.reject(transfer.error());
    if (auto cancelled = cancel_update(*transfers, *transfer); !cancelled) return call.responder.reject(cancelled.error());
    call.responder.resolve(nullptr);
  });
}

void add_saving_commands(CommandRegistry& registry) {
  registry.add("save_export", [](framework::App& app, const framework::Invocation& call) {
    std::shared_ptr<Saving> saving = app.state<Saving>();
    std::expected<std::string, std::string> name = call.string_arg("name");
    if (!name) return call.responder.reject(name.error());
    std::expected<nlohmann::ordered_json, std::string> request = call.json_arg("request");
    if (!request) return call.responder.reject(request.error());
    std::expected<framework::Channel, std::string> chosen = call.channel_arg("chosen");
    if (!chosen) return call.responder.reject(chosen.error());
    // The page hears the chosen file name through its channel, separately from the command's final
    // answer; a failed send does not affect the save.
    auto tell_chosen = [chosen = *chosen](const std::string& file_name) { (void)chosen.send(file_name); };
    // When the app holds no `Saving` state, a default-constructed one is passed instead of failing
    // the call.
    save_export(app, call.window, saving ? *saving : Saving{}, *name, *request, tell_chosen, answerer(call));
  });
  registry.add("save_component", [](framework::App& app, const framework::Invocation& call) {
    std::expected<std::string, std::string> name = call.string_arg("name");
    if (!name) return call.responder.reject(name.error());
    std::expected<std::string, std::string> text = call.string_arg("text");
    if (!text) return call.responder.reject(text.error());
    save_component(app, call.window, *name, std::move(*text),
                   [responder = call.responder](std::expected<std::optional<std::string>, std::string> saved) {
                     if (!saved) return responder.reject(saved.error());
                     // Three outcomes reach the page: an error rejects, a string such as
                     // "part.json" resolves as that string, and success without a string resolves
                     // as null.
                     responder.resolve(*saved ? nlohmann::ordered_json(**saved) : nlohmann::ordered_json(nullptr));
                   });
  });
}

void add_slicer_commands(CommandRegistry& registry) {
  registry.add("get_slicer", [](framework::App& app, const framework::Invocation& call) {
    std::expected<std::string, std::string> printer = call.string_arg("printer");
    if (!printer) return call.responder.reject(printer.error());
    answer(call.responder, get_slicer(app, *printer));
  });
  registry.add("choose_slicer", [](framework::App& app, const framework::Invocation& call) {
    std::expected<std::string, std::string> printer = call.string_arg("printer");
    if (!printer) return call.responder.reject(printer.error());
    // An absent target is not an error here: it arrives as an empty optional and is passed on as
    // such.
    std::expected<std::optional<std::string>, std::string> target = call.optional_string_arg("target");
    if (!target) return call.responder.reject(target.error());
    choose_slicer(app, call.window, *printer, *target, answerer(call));
  });
  registry.add("open_in_slicer", [](framework::App& app, const framework::Invocation& call) {
    std::shared_ptr<Saving> saving = app.state<Saving>();
    std::expected<std::string, std::string> printer = call.string_arg("printer");
    if (!printer) return call.responder.reject(printer.error());
    std::expected<nlohmann::ordered_json, std::string> request = call.json_arg("request");
    if (!request) return call.responder.reject(request.error());
    open_in_slicer(app, call.window, saving ? *saving : Saving{}, *printer, *request, answerer(call));
  });
}

// Files dropped on the window and project files handed to the program, from the state `Drops`.
void add_drop_commands(CommandRegistry& registry) {
  registry.add("read_dropped_file", [](framework::App& app, const framework::Invocation& call) {
    // Without a `Drops` state nothing answers here; the responder is dropped and the framework
    // rejects the call.
    if (auto drops = app.state<Drops>()) read_dropped_file(*drops, call);
  });
  registry.add("next_project_file", [](framework::App& app, const framework::Invocation& call) {
    if (auto drops = app.state<Drops>()) answer_next_project_file(*drops, call);
  });
}

}  // namespace

// Registration aborts the process for a name missing from the page command table, a name added
// twice or an empty body, so a new command needs its table entry first. The order of the four
// groups does not matter.
CommandRegistry make_command_registry(const CommandServices& services) {
  CommandRegistry registry;
  // Each area registers its page commands here.
  add_update_commands(registry, services);
  add_saving_commands(registry);
  add_slicer_commands(registry);
  add_drop_commands(registry);
  return registry;
}

}  // namespace qorv
