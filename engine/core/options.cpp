/*
 * Turns command-line arguments into an Options value, supplies the usage text and picks the path
 * of the save file. parseOptions() walks the arguments once; options with a value fetch it through
 * one shared helper, and the first error ends the parse with a message in `error` and no Options.
 * Checks on combinations wait until every argument is read, so they hold in whatever order the
 * options come. storePath() then works from the parsed data folder, the environment and the home
 * folder, in that order.
 */
#include "engine/core/options.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace engine {
namespace {

template <class T>
bool parseNumber(std::string_view text, T& out) {
  // from_chars would accept a minus sign for signed types, so signs are refused here. It also
  // stops quietly at the first foreign character, hence the test of `end`: "12a" fails instead of
  // giving 12.
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parseFrame(std::string_view text, Size& out) {
  // Splits at the first x: "768x1024" gives 768 and 1024, while "768x1024x2" fails because
  // "1024x2" is not wholly a number. A missing side fails as empty text. `out` is written only
  // once both sides have passed.
  std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  int w = 0, h = 0;
  // Beyond any real screen; keeps the pixel count far from overflow.
  constexpr int kLargest = 16384;
  if (!parseNumber(text.substr(0, x), w) || !parseNumber(text.substr(x + 1), h)) return false;
  if (w < 1 || h < 1 || w > kLargest || h > kLargest) return false;
  out = Size(static_cast<float>(w), static_cast<float>(h));
  return true;
}

// An unset or empty HOME falls back to the user database, and failing that to the current folder,
// so there is a path in every case.
std::filesystem::path homeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

/// An online boards' address as an option gives it, without the slashes that end it.
bool serverAddress(std::string_view option, std::string_view v, std::string& out, std::string& error) {
  // Checks only the lower-case scheme and that there is no blank, tab or line break; the rest is
  // taken as given. On failure `out` keeps its old value.
  if (!(v.starts_with("http://") || v.starts_with("https://")) || v.find_first_of(" \t\r\n") != v.npos) {
    error = std::string(option) + " wants an http:// or https:// address" +
            (option == "--set-server" ? " or none" : "") + ", not '" + std::string(v) + "'";
    return false;
  }
  out = std::string(v);
  while (out.ends_with('/')) out.pop_back();
  return true;
}

}  // namespace

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error) {
  Options options;
  // args[0] is the program's own name. An option given twice takes its last value.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    // Only long options split, and only at the first '=', so a value may contain more of them.
    // "-h=1" stays whole and ends up as an unknown option.
    if (arg.starts_with("--")) {
      if (std::size_t eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }
    // Captures i by reference: taking the next argument as the value also makes the loop skip it.
    // That argument is taken as it stands, even if it begins with a dash. An empty value is
    // refused in both forms, "--seed=" as well as "--seed" followed by an empty argument.
    auto value = [&](std::string_view& out) {
      if (inlineValue) {
        out = *inlineValue;
      } else if (i + 1 < args.size()) {
        out = args[++i];
      } else {
        error = std::string(name) + " needs a value";
        return false;
      }
      if (out.empty()) {
        error = std::string(name) + " needs a value";
        return false;
      }
      return true;
    };
    // An inline value is an error, so "--headless=0" cannot pass for switching the option on.
    auto flag = [&](bool& out) {
      if (inlineValue) {
        error = std::string(name) + " takes no value";
        return false;
      }
      out = true;
      return true;
    };

    std::string_view v;
    if (name == "--headless") {
      if (!flag(options.headless)) return std::nullopt;
    } else if (name == "--fullscreen") {
      if (!flag(options.fullscreen)) return std::nullopt;
    } else if (name == "--help" || name == "-h") {
      if (!flag(options.help)) return std::nullopt;
    } else if (name == "--version") {
      if (!flag(options.version)) return std::nullopt;
    } else if (name == "--seed") {
      if (!value(v)) return std::nullopt;
      // The 32-bit type sets the upper limit: from_chars reports 4294967296 as out of range and
      // the parse fails.
      std::uint32_t seed = 0;
      if (!parseNumber(v, seed)) {
        error = "--seed wants a whole number from 0 to 4294967295, not '" + std::string(v) + "'";
        return std::nullopt;
      }
      options.seed = seed;
    } else if (name == "--data-dir") {
      if (!value(v)) return std::nullopt;
      options.dataDir = std::string(v);
    } else if (name == "--frame") {
      if (!value(v)) return std::nullopt;
      Size frame;
      if (!parseFrame(v, frame)) {
        error = "--frame wants WIDTHxHEIGHT in pixels (e.g. 768x1024), not '" + std::string(v) + "'";
        return std::nullopt;
      }
      options.frame = frame;
    } else if (name == "--record") {
      if (!value(v)) return std::nullopt;
      options.recordFile = std::string(v);
    } else if (name == "--replay") {
      if (!value(v)) return std::nullopt;
      options.replayFile = std::string(v);
    } else if (name == "--replay-frames") {
      if (!flag(options.replayFrames)) return std::nullopt;
    } else if (name == "--date") {
      if (!value(v)) return std::nullopt;
      options.date = parseDate(v);
      if (!options.date) {
        error = "--date wants a day as YYYY-MM-DD (e.g. 2027-01-02), not '" + std::string(v) + "'";
        return std::nullopt;
      }
    } else if (name == "--import") {
      if (!value(v)) return std::nullopt;
      options.importFile = std::string(v);
    } else if (name == "--server") {
      if (!value(v)) return std::nullopt;
      if (!serverAddress(name, v, options.server, error)) return std::nullopt;
    } else if (name == "--set-server") {
      if (!value(v)) return std::nullopt;
      // Stays empty for "none". setServer is assigned all the same, which keeps "remove the
      // server" apart from "option not given".
      std::string address;
      if (v != "none" && !serverAddress(name, v, address, error)) return std::nullopt;
      options.setServer = address;
    } else if (arg.starts_with("-")) {
      // Uses name rather than arg, so "--foo=1" is reported as "--foo".
      error = "unknown option '" + std::string(name) + "'";
      return std::nullopt;
    } else {
      error = "unexpected argument '" + std::string(arg) + "'";
      return std::nullopt;
    }
  }
  // An import opens the save, adds to it and ends: it plays nothing, records nothing.
  if (!options.importFile.empty() &&
      (options.headless || !options.recordFile.empty() || !options.replayFile.empty())) {
    error = "--import runs on its own, not with --headless, --record or --replay";
    return std::nullopt;
  }
  // Tests whether the option was given, not its text, so "--set-server none" is bound by the same
  // rule.
  if (options.setServer && (options.headless || !options.recordFile.empty() || !options.replayFile.empty() ||
                            !options.importFile.empty() || !options.server.empty())) {
    error = "--set-server runs on its own, not with --headless, --record, --replay, --import or --server";
    return std::nullopt;
  }
  return options;
}

// This text is not derived from the parser: a new option needs its branch in parseOptions(), a
// place in the synopsis and a line in the list.
std::string usageText(const std::string& program) {
  return "usage: " + program +
         " [--headless] [--seed N] [--data-dir DIR] [--frame WxH] [--fullscreen] [--record FILE] [--replay "
         "FILE] [--replay-frames] [--import FILE] [--date YYYY-MM-DD] [--server URL] [--set-server URL|none] "
         "[--help] [--version]\n"
         "  --headless      no window; the driver protocol on stdin/stdout\n"
         "  --seed N        seed of the random source (0 to 4294967295)\n"
         "  --data-dir DIR  keep progress.db in DIR\n"
         "  --server URL    send daily games and records to the online boards at URL, for this run\n"
         "  --set-server URL|none\n"
         "                  keep URL in the save as the online boards' server for every run (none: no\n"
         "                  server), and end\n"
         "  --frame WxH     physical frame size in pixels (e.g. 768x1024)\n"
         "  --fullscreen    fill the screen\n"
         "  --record FILE   write the session's input, times and seed to FILE\n"
         "  --replay FILE   play a recorded session back headless, printing its replies\n"
         "  --replay-frames with --replay: play frame by frame, each frame's tree after its reply\n"
         "  --import FILE   add the song of a MIDI or ABC file to the save and end\n"
         "  --date DAY      take DAY (YYYY-MM-DD) for today's date, for tests of the daily challenge\n"
         "  --help          show this text\n"
         "  --version       show the version\n";
}

// Only composes the path; it creates no folder and does not look whether the file exists.
std::filesystem::path storePath(const Options& options) {
  constexpr const char* kFile = "progress.db";
  // A folder given by option holds the file directly, without the "tunepop" level used below.
  if (!options.dataDir.empty()) return options.dataDir / kFile;
  // Relative values are invalid by the base-directory rules and are ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / "tunepop" / kFile;
  }
  // Reached when XDG_DATA_HOME is unset, empty or relative. With HOME=/home/user the result is
  // /home/user/.local/share/tunepop/progress.db.
  return homeDir() / ".local" / "share" / "tunepop" / kFile;
}

}  // namespace engine
