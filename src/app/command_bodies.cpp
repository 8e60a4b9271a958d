#include "app/command_dispatcher.h"

#include <nlohmann/json.hpp>

#include "app/updates/update_check.h"
#include "app/updates/update_transfers.h"

namespace qorv {

namespace {

void add_update_commands(CommandRegistry& registry, const CommandServices& services) {
  registry.add("check_update", [state = services.update_state](framework::App&, const framework::Invocation& call) {
    std::expected<std::string, std::string> answer = check_update(*state);
    if (!answer) return call.responder.reject(answer.error());
    call.responder.resolve(nlohmann::json::parse(*answer));
  });
  registry.add("reserve_update", [transfers = services.update_transfers](framework::App&,
                                                                         const framework::Invocation& call) {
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

}  // namespace

CommandRegistry make_command_registry(const CommandServices& services) {
  CommandRegistry registry;
  // Each area registers its page commands here.
  add_update_commands(registry, services);
  return registry;
}

}  // namespace qorv
