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

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
    "usage: tavik-model-fetch FOLDER --table FILE [--dest DIR]\n"
    "  FOLDER       voiceprints or embeddings: the rows of the table to fetch\n"
    "  --table FILE the table of model files (folder, file, address, size, SHA-256, licence)\n"
    "  --dest DIR   the folder that holds the tavik program; the files go to DIR/models/FOLDER\n"
    "Environment: TAVIK_MODEL_CA_FILE, a CA bundle to trust in place of the system's.\n"
    "Exit status: 0 in place, 1 usage or local fault, 2 not reachable or not served, 3 refused by a check.\n";

struct Arguments {
  std::string folder;
  std::optional<std::string> table;
  std::optional<std::string> dest;
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // A later --dest or --table replaces an earlier one, so a script can
    // give defaults before the user's own arguments.
    if ((argument == "--table" || argument == "--dest") && i + 1 < argc) {
      (argument == "--table" ? arguments.table : arguments.dest) = argv[++i];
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
  FetchSettings settings;
  settings.program_dir = *arguments->dest;
  if (const char* ca = std::getenv("TAVIK_MODEL_CA_FILE"); ca != nullptr && *ca != '\0') settings.transport.ca_file = ca;
  settings.say = [&](const std::string& line) {
    progress.finish();
    say(line);
  };
  settings.progress = [&](const ModelSource& row, std::uint64_t bytes) { progress.show(row.file, bytes, row.size); };
  auto fetched = fetch_model_folder(*table, arguments->folder, settings);
  progress.finish();
  if (!fetched) {
    say("tavik-model-fetch: models/" + arguments->folder + ": " + fetched.error().text);
    return exit_status(fetched.error().kind);
  }
  return 0;
}
