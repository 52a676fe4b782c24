#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The online boards as the game sees them: the player's account on the server, the runs that
// wait in the save until the server takes them, and the boards as last read.
//
// The `submissions` table holds every run still to send, one row a run with the server it
// goes to, its recording, claimed score and tries. A row is added in the same transaction as
// the game's row and record that made it, so a run lands in the save with its game or not at
// all; it waits there through no answer and passing refusals (5xx, a rate limit, a token the
// server knows no more), with a wait that grows between tries. Its tries, the time before
// which no run to its server goes, and the last reason are in its row, so a restart neither
// sends every run at once nor forgets the wait. It leaves only on the server's word: taken
// (the server keys a run by the digest of its recording, so one sent again after a lost
// answer is stored once). A run refused for a reason it can never pass stays, with that
// reason and `refused_at`, and is never sent again (one log line names the reason).
//
// The `online` table holds one row a server: the name the player chose there and the token
// the server handed out. A token the server forgot (401) is dropped and the name registered
// again once, after a wait (`renewed` until the server takes a call with the new token); a
// name that cannot be kept then is cleared for a new choice and `problem` says why. The token is a secret:
// the table is private (no view of a run shows it) and no log line names it.

inline constexpr const char* kSubmissionsTable = "submissions";
inline constexpr const char* kOnlineTable = "online";

/// One row of the leaderboard as the server gives it.
struct BoardEntry {
  std::optional<std::int64_t> rank;  ///< none for a player with no run on the board
  std::string name;
  std::optional<std::int64_t> score;
  bool me = false;
};

/// One board as last read.
struct BoardView {
  std::string board;  ///< "daily/2027-01-02", "mode/classic/2"
  bool loaded = false;
  std::string problem;  ///< why it could not be read; empty when it was
  std::int64_t players = 0;
  std::vector<BoardEntry> top;
  std::optional<BoardEntry> me;
};

/// The runs waiting in the save and those it keeps refused for good; the runs this run of the
/// game sent.
struct SubmissionCounts {
  int waiting = 0, sent = 0, refused = 0;
};

namespace engine {
struct Options;
}

namespace online {

/// The server runs go to: --server (or the page's own origin), else the save's setting (the
/// `online` row marked `chosen`); empty: none, and nothing is sent or read.
std::string server();
/// Keeps a server in the save as the setting, for every later run without --server; empty:
/// none. The account of a server chosen before stays in the save, for a later choice of it.
void chooseServer(const std::string& server);
/// The server the save's setting names; empty for none.
std::string chosenServer();
/// `--set-server URL|none`: the save opened as the game opens it, the setting kept and one
/// line saying so on stdout (status 0); status 1 when the save cannot be written.
int runServerSetting(const engine::Options& options, const char* program);

/// The name the player chose on this server; empty when none is chosen yet.
std::string playerName();
/// True once the server handed out a token for that name.
bool hasAccount();
/// Chooses or changes the player's name on this server. Checked by the server: a taken or
/// unfit name shows its reason in nameProblem(). Nothing happens without a server.
void chooseName(const std::string& name);
/// Why the last name chosen was not taken, else what the save keeps of the name's fate on this
/// server (the server forgot the player and the name could not be kept; it refuses the token
/// handed out again); empty when none.
std::string nameProblem();

/// A game worth sending ended (a daily game, a record): its recording and claimed score wait
/// in the save for the server. Nothing is kept without a server. Inside the caller's
/// transaction, so the run lands with its game. Returns the submission's rowid, 0 for none.
std::int64_t queueRun(const std::string& recording, std::int64_t score);
/// The same run scored more after its end: its waiting submission carries the new recording
/// and score (one on its way or taken already is followed by a new one).
std::int64_t updateRun(std::int64_t rowid, const std::string& recording, std::int64_t score);
SubmissionCounts submissionCounts();

/// Sends what waits and takes the answers that came; called every frame. A passing failure
/// waits a while before the next try (2 s, doubling to a minute); any answer of the server
/// tries again at once.
void pump();
/// Reads today's board and the bests of each mode and level again.
void refreshBoards();
/// The boards as last read: today's first, then each mode's (and level's) in catalog order.
const std::vector<BoardView>& boards();
/// A word for what the client is doing: "no server", "idle", "busy", "offline".
std::string status();
/// Called whenever something of the above changes (the screen redraws).
void setOnChange(std::function<void()> f);

/// The driver's `leaderboard` reply: what the leaderboard screen shows.
std::string leaderboardReply();
/// Forgets the run's state (answers in flight, the boards read); the tests' fresh start.
void reset();

}  // namespace online
