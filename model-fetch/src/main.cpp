// tavik-model-fetch: fetches one model folder of the table into a
// program's resource folder. The download scripts run it:
//
//   tavik-model-fetch voiceprints --table scripts/model-sources.tsv --dest build/app/shell
//
// Exit status: 0 the folder is in place, 1 a usage, table or local fault,
// 2 the host could not be reached or did not serve the file, 3 a file
// arrived but was refused by its size, digest or model check.
// TAVIK_MODEL_CA_FILE names a CA bundle to trust in place of the system's
// (a test host's); https stays the only scheme.
//
// What it is about to fetch is said once the host answers: offline, the
// one line it says is why nothing came. With --offline-note FILE it says
// not even that and writes it to FILE instead, for a caller that fetches
// several folders to say it once (scripts/run).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch_log.h"
#include "fetch_progress.h"
#include "tavik/model_fetch/fetch_folder.h"
#include "tavik/model_fetch/model_table.h"

namespace {

using namespace tavik::model_fetch;

constexpr int EXIT_LOCAL = 1;
constexpr int EXIT_NETWORK = 2;
constexpr int EXIT_REFUSED = 3;

constexpr const char* USAGE =
    "usage: tavik-model-fetch FOLDER --table FILE [--dest DIR] [--offline-note FILE]\n"
    "  FOLDER       voiceprints or embeddings: the rows of the table to fetch\n"
    "  --table FILE the table of model files (folder, file, address, size, SHA-256, licence)\n"
    "  --dest DIR   the folder that holds the tavik program; the files go to DIR/models/FOLDER\n"
    "  --offline-note FILE  when no host could be reached, say nothing and write why to FILE\n"
    "Environment: TAVIK_MODEL_CA_FILE, a CA bundle to trust in place of the system's.\n"
    "Exit status: 0 in place, 1 usage or local fault, 2 not reachable or not served, 3 refused by a check.\n";

struct Arguments {
  std::string folder;
  std::optional<std::string> table;
  std::optional<std::string> dest;
  std::optional<std::string> offline_note;
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // A later --dest or --table replaces an earlier one, so a script can
    // give defaults before the user's own arguments.
    if ((argument == "--table" || argument == "--dest") && i + 1 < argc) {
      (argument == "--table" ? arguments.table : arguments.dest) = argv[++i];
    } else if (argument == "--offline-note" && i + 1 < argc) {
      arguments.offline_note = argv[++i];
    } else if (!argument.starts_with("-") && arguments.folder.empty()) {
      arguments.folder = argument;
    } else {
      return std::nullopt;
    }
  }
  if (arguments.folder.empty() || !arguments.table || !arguments.dest) return std::nullopt;
  return arguments;
}

int exit_status(FailureKind kind) {
  switch (kind) {
    case FailureKind::Unreachable:
    case FailureKind::Download: return EXIT_NETWORK;
    case FailureKind::Refused: return EXIT_REFUSED;
    case FailureKind::Local: return EXIT_LOCAL;
  }
  return EXIT_LOCAL;
}

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
  }
  const std::optional<Arguments> arguments = parse_arguments(argc, argv);
  if (!arguments) {
    std::fputs(USAGE, stderr);
    return EXIT_LOCAL;
  }
  install_fetch_log();
  auto table = read_model_table(*arguments->table);
  if (!table) {
    say("tavik-model-fetch: " + table.error());
    return EXIT_LOCAL;
  }
  ProgressLine progress(::isatty(STDERR_FILENO) != 0);
  // The lines said before the host has sent a byte wait: offline they would
  // announce what never comes.
  std::vector<std::string> held;
  bool heard = false;
  const auto flush_held = [&] {
    for (const std::string& line : held) say(line);
    held.clear();
  };
  FetchSettings settings;
  settings.program_dir = *arguments->dest;
  if (const char* ca = std::getenv("TAVIK_MODEL_CA_FILE"); ca != nullptr && *ca != '\0') settings.transport.ca_file = ca;
  settings.say = [&](const std::string& line) {
    progress.finish();
    if (heard) {
      say(line);
    } else {
      held.push_back(line);
    }
  };
  settings.progress = [&](const ModelSource& row, std::uint64_t bytes) {
    if (!heard && bytes > 0) {
      heard = true;
      flush_held();
    }
    progress.show(row.file, bytes, row.size);
  };
  auto fetched = fetch_model_folder(*table, arguments->folder, settings);
  progress.finish();
  if (!fetched) {
    const std::string why = "models/" + arguments->folder + ": " + fetched.error().text;
    if (fetched.error().kind == FailureKind::Unreachable && !heard) {
      if (arguments->offline_note) {
        std::ofstream note(*arguments->offline_note, std::ios::trunc);
        note << fetched.error().text << '\n';
        if (note.flush()) return exit_status(fetched.error().kind);
      }
    } else {
      flush_held();
    }
    say("tavik-model-fetch: " + why);
    return exit_status(fetched.error().kind);
  }
  flush_held();
  return 0;
}
