#pragma once
// Whether this computer can run the built-in model, as the worker program
// tells in its probe mode ("--probe"): it prints one JSON object, listing
// the compute devices it sees, as its last non-blank line and exits 0. A
// graphics device ("gpu", compared exactly) with at least 6,000,000,000
// bytes of memory makes the machine fast.
//
// Thread contract: run_builtin_probe blocks its caller for as long as the
// program runs (at most the deadline); the rest is pure.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/providers_http/builtin_probe.h"

namespace tavik::assistants {

// The probe's device record and the capability are the providers library's.
using providers_http::BuiltinCapability;
using ProbeDevice = providers_http::Device;

struct Probe {
  std::vector<ProbeDevice> devices;
  std::uint64_t ram_bytes = 0;
};

inline constexpr std::uint64_t BUILTIN_GPU_MIN_BYTES = 6'000'000'000;
inline constexpr auto PROBE_DEADLINE = std::chrono::seconds(30);

// The probe in the program's standard output: "probe printed nothing" or
// "probe output: " and the reader's message.
std::expected<Probe, std::string> read_probe_output(std::string_view standard_output);

BuiltinCapability capability_of(const Probe& probe);

// Runs `program --probe` and reads its answer; the error is the text the
// caller logs ("probe: ...", "probe gave up after 30 s", "probe exited ...").
std::expected<Probe, std::string> run_builtin_probe(const std::filesystem::path& program,
                                                    std::chrono::milliseconds deadline = PROBE_DEADLINE);

// ["gpu <name> <backend> <bytes>B", ...] for the probe's log line.
std::string describe_devices(const Probe& probe);

}  // namespace tavik::assistants
