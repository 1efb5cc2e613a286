#include "tavik/audio_engine/bt_cards.h"

#include "pulse_connection.h"
#include "tavik/audio_engine/bt_address.h"

namespace tavik::audio_engine {

namespace {

struct CardList {
  std::vector<BtCard> cards;
};

void on_card(pa_context*, const pa_card_info* info, int eol, void* userdata) {
  if (eol != 0 || info == nullptr || info->name == nullptr) return;
  auto stem = bt_address_from_node(info->name);
  if (!stem) return;
  BtCard card;
  card.name = info->name;
  card.stem = std::move(*stem);
  if (info->active_profile2 != nullptr && info->active_profile2->name != nullptr) {
    card.active_profile = info->active_profile2->name;
  }
  for (std::uint32_t i = 0; i < info->n_profiles; ++i) {
    const pa_card_profile_info2* p = info->profiles2[i];
    if (p == nullptr || p->name == nullptr) continue;
    card.profiles.push_back(CardProfile{p->name, p->description != nullptr ? p->description : "", p->priority,
                                        p->n_sinks, p->n_sources, p->available != 0});
  }
  static_cast<CardList*>(userdata)->cards.push_back(std::move(card));
}

struct Outcome {
  bool success = false;
};

void on_done(pa_context*, int success, void* userdata) { static_cast<Outcome*>(userdata)->success = success != 0; }

}  // namespace

AudioResult<std::vector<BtCard>> list_bluetooth_cards() {
  auto connection = pulse::Connection::open("tavik bluetooth cards");
  if (!connection) return std::unexpected(std::move(connection).error());
  CardList list;
  pa_operation* operation = pa_context_get_card_info_list((*connection)->context(), on_card, &list);
  if (operation == nullptr || !(*connection)->wait(operation)) {
    return std::unexpected(pulse::server_error("pa_context_get_card_info_list", (*connection)->last_error()));
  }
  return std::move(list.cards);
}

AudioResult<void> set_card_profile(const std::string& card, const std::string& profile) {
  auto connection = pulse::Connection::open("tavik bluetooth cards");
  if (!connection) return std::unexpected(std::move(connection).error());
  Outcome outcome;
  pa_operation* operation =
      pa_context_set_card_profile_by_name((*connection)->context(), card.c_str(), profile.c_str(), on_done, &outcome);
  if (operation == nullptr || !(*connection)->wait(operation) || !outcome.success) {
    return std::unexpected(pulse::server_error("pa_context_set_card_profile_by_name", (*connection)->last_error()));
  }
  return {};
}

}  // namespace tavik::audio_engine
