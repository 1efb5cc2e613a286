#pragma once
// The bits of the process table the microphone process list needs and
// platform/ does not offer: each process's parent and start time, from
// /proc/<pid>/stat.
//
// Thread contract: any thread; nothing is cached.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

namespace tavik::audio_engine::proc {

struct StatFields {
  std::uint32_t parent = 0;
  // Start time in clock ticks after boot.
  std::uint64_t start_ticks = 0;
};

// Parses the text of a /proc/<pid>/stat file (the name in parentheses may
// hold spaces and parentheses of its own).
std::optional<StatFields> parse_stat(std::string_view text);

std::optional<StatFields> read_stat(std::uint32_t pid, const std::filesystem::path& proc_root = "/proc");

// Every process's parent; empty when /proc cannot be listed.
std::map<std::uint32_t, std::uint32_t> parent_map(const std::filesystem::path& proc_root = "/proc");

}  // namespace tavik::audio_engine::proc
