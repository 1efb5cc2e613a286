/*
 * Connects command names to the calendar functions of the integrations library: a handler reads
 * its arguments, makes its call there and turns the outcome into a command answer. Registration
 * packs the profile state, the vault and the refresh options into one constant host that the
 * handlers share. with_place wraps the bodies and builds the place they work on anew for each
 * call, while subscription_answer shapes the results of the subscription and dismissal calls.
 * Names and argument keys used here must agree with the rows of the command table.
 */
#include "calendar_handlers.h"

#include <chrono>

#include "handler_bodies.h"
#include "tavik/commands/calendar_records.h"
#include "tavik/integrations/calendar/calendar_subscriptions.h"

namespace tavik::shell {

namespace {

using integrations::CalendarPlace;

// Held through a pointer to const, so the pointers and options stay as registered while handlers
// on several threads read them.
struct CalendarHost {
  std::shared_ptr<foundation::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  integrations::RefreshOptions refresh;
};
using CalendarHostPtr = std::shared_ptr<const CalendarHost>;

// Picks the answer's form from T at compile time. The void branch has to be a constexpr one,
// because there is no *result to read then; a type that is neither void nor a single subscription
// is taken as a list of them.
template <class T>
CommandResult subscription_answer(integrations::CalendarResult<T> result) {
  if (!result) return std::unexpected(CommandError(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return json::Value();
  } else if constexpr (std::is_same_v<T, vault::CalendarSubscription>) {
    return handler_bodies::json_text(commands::serialize_calendar_subscription_view(*result));
  } else {
    return handler_bodies::json_text(commands::serialize_calendar_subscription_views(*result));
  }
}

// Whole seconds since the Unix epoch. A system clock set before 1970 yields 0 instead of a
// negative time, so -5 becomes 0.
std::int64_t unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(0, seconds);
}

// Runs a body with the profile and the vault, or rejects the call.
template <class Body>
CommandHandler with_place(const CalendarHostPtr& host, Body body) {
  return [host, body = std::move(body)](CommandContext& ctx) -> CommandResult {
    // Both pointers are dereferenced on the next line, so this check has to come first.
    if (!host->state || !host->vault) return std::unexpected(CommandError::text("the profile is not available"));
    return body(CalendarPlace{host->state->profile_dir(), *host->vault}, ctx.args);
  };
}

}  // namespace

void register_calendar_commands(Dispatcher& dispatcher, std::shared_ptr<foundation::AppState> state,
                                std::shared_ptr<vault::VaultState> vault, integrations::RefreshOptions refresh) {
  const CalendarHostPtr host =
      std::make_shared<const CalendarHost>(CalendarHost{std::move(state), std::move(vault), std::move(refresh)});
  using A = const CommandArgs&;
  dispatcher.register_handler("list_calendar_subscriptions", with_place(host, [](const CalendarPlace& place, A) {
                                return subscription_answer(integrations::list_calendar_subscriptions(place.vault));
                              }));
  dispatcher.register_handler("add_calendar_subscription", with_place(host, [](const CalendarPlace& place, A args) {
                                auto request =
                                    handler_bodies::request_of<integrations::AddSubscriptionRequest>(args, "req");
                                // Spelled out as CommandResult because a lambda without a declared
                                // return type needs the same type from each of its returns.
                                if (!request) return CommandResult(std::unexpected(request.error()));
                                return subscription_answer(integrations::add_calendar_subscription(place, *request));
                              }));
  dispatcher.register_handler("update_calendar_subscription", with_place(host, [](const CalendarPlace& place, A args) {
                                auto request =
                                    handler_bodies::request_of<integrations::UpdateSubscriptionRequest>(args, "req");
                                if (!request) return CommandResult(std::unexpected(request.error()));
                                return subscription_answer(integrations::update_calendar_subscription(place, *request));
                              }));
  dispatcher.register_handler("delete_calendar_subscription", with_place(host, [](const CalendarPlace& place, A args) {
                                // string() does not check for the key; this relies on the table
                                // declaring "id" as a required string.
                                return subscription_answer(
                                    integrations::delete_calendar_subscription(place, args.string("id")));
                              }));
  dispatcher.register_handler("dismiss_calendar_event", with_place(host, [](const CalendarPlace& place, A args) {
                                return subscription_answer(integrations::dismiss_calendar_event(
                                    place, args.string("subscriptionId"), args.string("uid")));
                              }));
  dispatcher.register_handler(
      "list_upcoming_events", with_place(host, [host](const CalendarPlace& place, A args) {
        auto request = handler_bodies::request_of<integrations::UpcomingRequest>(args, "req");
        if (!request) return CommandResult(std::unexpected(request.error()));
        // A clock supplied in the refresh options takes precedence over the system time, which
        // lets a caller fix "now" for this command.
        const std::int64_t now = host->refresh.clock ? host->refresh.clock() : unix_now();
        return handler_bodies::json_text(json::write(integrations::list_upcoming_events(place, *request, now)));
      }));
  dispatcher.register_handler("refresh_calendars", with_place(host, [host](const CalendarPlace& place, A) {
                                auto summary = integrations::fetch_calendar_feeds(place, host->refresh);
                                if (!summary) return CommandResult(std::unexpected(CommandError(std::move(summary.error()))));
                                return handler_bodies::json_text(json::write(*summary));
                              }));
}

}  // namespace tavik::shell
