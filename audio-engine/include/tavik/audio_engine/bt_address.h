#pragma once
// The Bluetooth device address behind a bluez node name, normalised so the
// input node, the output node and the card of one headset give one key
// ("bluez_input.aa:bb:cc:dd:ee:ff.0" → "AA_BB_CC_DD_EE_FF"). Pure; any
// thread.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::audio_engine {

std::optional<std::string> bt_address_from_node(std::string_view node_name);

}  // namespace tavik::audio_engine
