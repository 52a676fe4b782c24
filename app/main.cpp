/*
 * Parses the command line, answers help and version, checks that an asset folder exists, then runs
 * a song import, the server setting or the game itself. The exit code is 2 for options that do not
 * parse and 1 for a missing asset folder or an exception caught here; otherwise it is 0 or what
 * the chosen job returns.
 */
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/game_application.h"
#include "app/online.h"
#include "app/song_import.h"
#include "engine/core/engine.h"
#include "engine/core/options.h"
#include "engine/launch/launch.h"

namespace {

// With no newline in the text, find() gives npos and substr() returns the whole of it.
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = "tunepop";
  std::vector<std::string> args(argv, argv + argc);
  std::string error;
  std::optional<engine::Options> options = engine::parseOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "%s: %s; %s\n", program.c_str(), error.c_str(),
                 firstLine(engine::usageText(program)).c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(engine::usageText(program).c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("%s %s\n", program.c_str(), TUNEPOP_VERSION);
    return 0;
  }

  // Checked after help and version, so those two still answer on a machine without the assets.
  if (engine::Engine::defaultAssetPaths().empty()) {
    std::string tried;
    for (const auto& path : engine::Engine::assetFolderCandidates())
      tried += (tried.empty() ? "" : ", ") + path.string();
    std::fprintf(stderr, "%s: no asset folder found (looked in %s)\n", program.c_str(), tried.c_str());
    return 1;
  }

  try {
    if (!options->importFile.empty()) return runSongImport(*options, program.c_str());
    if (options->setServer) return online::runServerSetting(*options, program.c_str());
    engine::logTagged("main", "main(): creating GameApplication");
    GameApplication app;
    return engine::runProgram(*options, app);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
    return 1;
  }
}
