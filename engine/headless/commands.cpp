/*
 * Turns one line of JSON into one line of reply. The line is checked and parsed, its `cmd` picks a
 * branch, the branch checks its own fields before it acts on the Headless object, and the outcome
 * goes back as an object whose `ok` tells success. Commands that play the game forward or feed it
 * input also return the events gathered, while those that only look at it do not. A name that
 * matches no branch is offered to the application before it is refused.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "engine/headless/headless.h"
#include "engine/headless/headless_impl.h"
#include "engine/record/json_lines.h"

// The driver protocol's commands: one line in, one reply line out (docs/driver-protocol.md).

namespace engine {
namespace {

using Json = nlohmann::ordered_json;

/// The longest single step the driver accepts, in seconds.
constexpr double kLongestStep = 3600;

/// A reply as one line. Text that is not UTF-8 is left out or written as \\xNN where it is
/// gathered; should any still slip through, it shows as U+FFFD rather than end the session.
std::string lineOf(const Json& reply) {
  // An indent of -1 keeps the whole object on one line, and line breaks inside strings are
  // escaped, so the caller can end the reply with a single '\n'.
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// Why a field is unusable, or empty when it is fine.
std::string numberField(const Json& j, const char* name, double& out) {
  auto it = j.find(name);
  if (it == j.end()) return std::string("missing field '") + name + "'";
  if (!it->is_number()) return std::string("field '") + name + "' must be a number";
  out = it->get<double>();
  // The value is already in out when this check fails, so a caller must look at the returned text
  // before using it.
  if (!std::isfinite(out)) return std::string("field '") + name + "' must be finite";
  return {};
}

// Same contract as numberField. An empty string passes, so a command that needs some text checks
// for that itself, as screenshot does with its path.
std::string stringField(const Json& j, const char* name, std::string& out) {
  auto it = j.find(name);
  if (it == j.end()) return std::string("missing field '") + name + "'";
  if (!it->is_string()) return std::string("field '") + name + "' must be a string";
  out = it->get<std::string>();
  return {};
}

}  // namespace

// Bad input of the kinds checked here is answered with `ok` false and a reason, and the session
// goes on. Fields are checked one at a time, so only the first fault is named.
std::string Headless::handleLine(std::string_view line) {
  auto failure = [](const std::string& error) {
    Json reply;
    reply["ok"] = false;
    reply["error"] = error;
    return lineOf(reply);
  };
  if (std::string why = jsonLineFault(line); !why.empty()) return failure(why);
  // The parser would stop at a NUL and take the line for the command before it.
  if (line.find('\0') != std::string_view::npos) return failure("a command holds a NUL byte");
  // The last argument turns exceptions off: malformed text comes back as a discarded value, tested
  // next.
  Json request = Json::parse(line.begin(), line.end(), nullptr, false);
  if (request.is_discarded()) return failure("bad JSON");
  if (!request.is_object()) return failure("a command is a JSON object");
  std::string cmd;
  if (std::string why = stringField(request, "cmd", cmd); !why.empty()) return failure(why);

  Json reply;
  reply["ok"] = true;
  // Call this only once the command has run, since the events are collected at the moment of the
  // call. They are added last, after fields such as `time`.
  auto withEvents = [&] {
    reply["events"] = impl_->takeEvents();
    return lineOf(reply);
  };

  if (cmd == "step") {
    double seconds = 0;
    if (std::string why = numberField(request, "seconds", seconds); !why.empty()) return failure(why);
    // Zero is allowed: no frame runs, but the reply still carries the time and the events.
    if (seconds < 0 || seconds > kLongestStep) return failure("field 'seconds' must be from 0 to 3600");
    step(seconds);
    reply["time"] = time();
    return withEvents();
  }
  if (cmd == "touch" || cmd == "tap") {
    double x = 0, y = 0;
    if (std::string why = numberField(request, "x", x); !why.empty()) return failure(why);
    if (std::string why = numberField(request, "y", y); !why.empty()) return failure(why);
    if (cmd == "tap") {
      tap(static_cast<float>(x), static_cast<float>(y));
      return withEvents();
    }
    std::string phase;
    if (std::string why = stringField(request, "phase", phase); !why.empty()) return failure(why);
    static const std::pair<const char*, TouchPhase> kPhases[] = {{"began", TouchPhase::Began},
                                                                 {"moved", TouchPhase::Moved},
                                                                 {"ended", TouchPhase::Ended},
                                                                 {"cancelled", TouchPhase::Cancelled}};
    // The match is exact, so "Began" is refused like any unknown phase.
    for (const auto& [name, value] : kPhases) {
      if (phase == name) {
        touch(value, static_cast<float>(x), static_cast<float>(y));
        return withEvents();
      }
    }
    return failure("field 'phase' must be began, moved, ended or cancelled");
  }
  if (cmd == "key") {
    auto it = request.find("code");
    if (it == request.end()) return failure("missing field 'code'");
    if (!it->is_number_integer()) return failure("field 'code' must be a whole number");
    // The parser stores non-negative whole numbers as unsigned, and each kind is compared in its
    // own type. Read as signed, 18446744073709551615 would become -1 and pass; as unsigned it is
    // plainly above the int maximum. A code written 4.0 is a real number and was refused above.
    bool inRange = it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::numeric_limits<int>::max()
                                            : it->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                                  it->get<std::int64_t>() <= std::numeric_limits<int>::max();
    if (!inRange) return failure("field 'code' is out of range");
    key(it->get<int>());
    return withEvents();
  }
  if (cmd == "background") {
    background();
    return withEvents();
  }
  if (cmd == "foreground") {
    foreground();
    return withEvents();
  }
  if (cmd == "tree") {
    reply["tree"] = sceneJson(impl_->engine->director());
    return lineOf(reply);
  }
  if (cmd == "store") {
    reply["store"] = storeKeysJson(impl_->engine->store());
    // The qualifier is needed: inside a member function the plain name would find
    // Headless::tablesJson, which takes no arguments.
    reply["tables"] = engine::tablesJson(impl_->engine->store());
    reply["state"] = stateJson();
    return lineOf(reply);
  }
  if (cmd == "screenshot") {
    std::string path;
    if (std::string why = stringField(request, "path", path); !why.empty()) return failure(why);
    if (path.empty()) return failure("field 'path' must not be empty");
    std::string error;
    if (!screenshot(path, error)) return failure(error.empty() ? "cannot take the screenshot" : error);
    reply["path"] = path;
    return lineOf(reply);
  }
  if (cmd == "quit") {
    // Only a flag is set here, so the driver loop can still write this reply before it sees
    // quitRequested and stops.
    impl_->quit = true;
    return lineOf(reply);
  }
  // The application comes last, so it cannot replace a built-in command. Before launch there is
  // none, and the name is simply unknown.
  if (app_)
    if (std::optional<std::string> fields = app_->answer(cmd, line)) {
      // Text that does not parse gives a discarded value, which is not an object either, so the
      // one check below covers both cases.
      Json extra = Json::parse(*fields, nullptr, false);
      if (!extra.is_object()) return failure("the answer to '" + cmd + "' is not a JSON object");
      for (auto& [name, value] : extra.items())
        if (name != "ok") reply[name] = std::move(value);
      return reply.dump();
    }
  return failure("unknown command '" + cmd + "'");
}

}  // namespace engine
