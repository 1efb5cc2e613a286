#pragma once
// A walk over a whisper.cpp model file's layout before whisper.cpp reads
// it. whisper.cpp trusts the file: cut short in its header it aborts the
// process, in its vocabulary it throws or reads sizes that are not there,
// and cut before its first weight it "loads" an empty model that decodes
// nothing. Checking that every part the layout announces is really in the
// file turns all of these into an error text.

#include <expected>
#include <filesystem>
#include <string>

namespace tavik::providers_local::whisper_file {

// Nothing when the file holds the magic number, the header, the mel
// filters, the vocabulary and at least one tensor, each wholly inside the
// file and ending exactly at its end; otherwise what is wrong.
std::expected<void, std::string> check_model_file(const std::filesystem::path& path);

}  // namespace tavik::providers_local::whisper_file
