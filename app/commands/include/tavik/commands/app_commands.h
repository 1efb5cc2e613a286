#pragma once
// Small commands around the library: opening a web link in the user's
// browser and the log folder in the file manager (through the desktop's
// opener, never a shell), the speaker and embedding models' readiness and the
// firewall hint of mobile sync.
//
// Thread contract: any thread; the programs started are never waited for.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/commands/answer.h"

namespace tavik::commands {

// Only "https://" and "http://" links (lower case) are opened; Config "only
// http(s) URLs may be opened", or "open browser: {}" when the opener cannot
// start.
Answer open_external_command(std::string_view url);
// Creates the logs folder when missing and opens it; answers its path.
// Config "create logs dir: {}", "open logs dir: {}".
Answer open_logs_dir_command(const std::filesystem::path& profile);
// The voiceprint models in TAVIK_VOICEPRINT_DIR, else beside the program.
Answer voice_model_status_command();
// The sentence-embedding model in TAVIK_EMBED_DIR, else beside the program,
// in the same record.
Answer embedding_model_status_command();
// {"command": text} when an active host firewall was found (the text of
// the command that opens the sync port and mDNS, which the user runs), else
// null. The detection is the caller's; nothing is run here.
Answer linux_firewall_hint_command(const std::optional<std::string>& open_command);

}  // namespace tavik::commands
