/*
 * Connects three page commands to the update code: each handler looks up its managed state, calls
 * the matching function and answers through the responder. A missing state rejects with one shared
 * text. Errors pass to the page unchanged.
 */
#include "app/updates/feed_commands.h"

#include <nlohmann/json.hpp>

#include "app/updates/update_check.h"
#include "app/updates/update_state.h"
#include "app/updates/update_transfers.h"

namespace qorv {

namespace {

constexpr const char* kNotSetUp = "The updater is not available in this window.";

}  // namespace

void add_update_feed_commands(CommandRegistry& registry) {
  registry.add("check_update", [](framework::App& app, const framework::Invocation& call) {
    auto state = app.state<UpdateState>();
    if (!state) return call.responder.reject(kNotSetUp);
    auto answer = check_update(*state);
    if (!answer) return call.responder.reject(answer.error());
    // The answer is JSON text; parsing it here gives the page a structured value instead of a
    // string.
    call.responder.resolve(nlohmann::json::parse(*answer));
  });
  registry.add("reserve_update", [](framework::App& app, const framework::Invocation& call) {
    auto transfers = app.state<UpdateTransfers>();
    if (!transfers) return call.responder.reject(kNotSetUp);
    call.responder.resolve(reserve_update(*transfers));
  });
  registry.add("cancel_update", [](framework::App& app, const framework::Invocation& call) {
    // The argument is checked before the state, so a bad number is reported even without
    // transfers.
    auto transfer = call.u32_arg("transfer");
    if (!transfer) return call.responder.reject(transfer.error());
    auto transfers = app.state<UpdateTransfers>();
    if (!transfers) return call.responder.reject(kNotSetUp);
    auto cancelled = cancel_update(*transfers, *transfer);
    if (!cancelled) return call.responder.reject(cancelled.error());
    call.responder.resolve(nullptr);
  });
}

}  // namespace qorv
