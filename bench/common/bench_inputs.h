#pragma once
// The generated inputs of the benchmarks and the digests that name them. A
// benchmark compares its subject with an anchor in the same run, but a
// reader compares runs across weeks: that holds only while every generated
// input the runs print has the same digest (bench/README.md). The first
// use of an input in a run prints one line on standard output:
//   input <name>: sha256 <64 hex digits>
//
// Thread contract: any thread; the lines of two threads never mix.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace tavik::bench {

// A file's digest, or of a folder each regular file's, under
// "<name>/<file's path inside the folder>", in name order.
void print_input_digest(std::string_view name, const std::filesystem::path& path);
// Samples or bytes as they are in memory (floats little-endian IEEE 754).
void print_input_digest(std::string_view name, std::span<const float> samples);
void print_input_digest(std::string_view name, std::span<const std::int16_t> samples);
void print_input_digest(std::string_view name, std::span<const std::uint8_t> bytes);

// The benchmarks' Whisper model (the shape and cost of ggml-base.en.bin,
// random weights): the generation and seed of tests/fixtures/whisper_model.py
// that bench/common/CMakeLists.txt pins, never the tests' newest model;
// generated beside the build's benchmarks on first use, its digest printed
// with the generator's arguments.
const std::filesystem::path& whisper_model();

}  // namespace tavik::bench
