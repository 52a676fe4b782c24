// The server's pure pieces: names, board names, bodies, page paths, verdicts.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/server_entries.h"
#include "server/api.h"
#include "server/http_server.h"
#include "server/names.h"
#include "server/verifier_pool.h"
#include "server/verify.h"

namespace {

// A name is taken when checkName leaves its fault empty, and its key then folds case, width and
// composition, so "ANN" and the full-width spelling meet "Ann" at "ann". The cases set the length
// bounds: "Ann" passes and "ab" does not, 20 digits pass and 21 do not. Spaces are kept inside a
// name but refused at either end.
TEST(ServerNames, CheckedAndNormalised) {
  struct Case {
    std::string given;
    bool taken;
    std::string key;  // the uniqueness key when taken
  };
  // The nul case gives its length of 8 explicitly. Built from the bare literal, the string would
  // end at the nul and become "nul", three plain letters that test nothing.
  const Case cases[] = {
      {"Ann", true, "ann"},
      {"ANN", true, "ann"},
      {"Zo\u00eb", true, "zo\u00eb"},
      {"Zoe\u0308", true, "zo\u00eb"},  // decomposed: the same name
      {"\uff21nn", true, "ann"},        // full-width A
      {"a_b-c d", true, "a_b-c d"},
      {"\u65e5\u672c\u8a9e", true, "\u65e5\u672c\u8a9e"},
      {"12345678901234567890", true, "12345678901234567890"},
      {"ab", false, ""},
      {"123456789012345678901", false, ""},
      {"", false, ""},
      {"a;b", false, ""},
      {"x' OR 1=1", false, ""},
      {"tab\there", false, ""},
      {std::string("nul\0byte", 8), false, ""},
      {"\xff\xfe\xfd", false, ""},
      {" ann", false, ""},
      {"ann ", false, ""},
      {"\u202eevil", false, ""},  // a direction override
  };
  for (const Case& c : cases) {
    server::PlayerName name = server::checkName(c.given);
    EXPECT_EQ(name.fault.empty(), c.taken) << c.given << ": " << name.fault;
    // A refused name's key is left unchecked, so callers must look at the fault before using the
    // key.
    if (c.taken) {
      EXPECT_EQ(name.key, c.key) << c.given;
    }
  }
}

// Classic needs a number, with 1 and 4 taken and 5 refused, while arcade must have none. A day
// needs two-digit fields and must exist in the calendar: 29 February passes in 2028, a leap year,
// and fails in 2027.
TEST(ServerBoards, OnlyBoardsOfTheGame) {
  const std::pair<const char*, bool> cases[] = {
      {"mode/arcade", true},       {"mode/classic/1", true},   {"mode/classic/4", true},
      {"mode/classic", false},     {"mode/classic/5", false},  {"mode/arcade/1", false},
      {"mode/chess", false},       {"daily/2027-01-02", true}, {"daily/2027-13-02", false},
      {"daily/2027-1-2", false},   {"daily/../x", false},      {"", false},
      {"mode/classic/1/x", false}, {"mode/", false},           {"daily/2027-02-29", false},
      {"daily/2028-02-29", true},
  };
  for (auto [board, valid] : cases) EXPECT_EQ(server::validBoard(board), valid) << board;
}

// A day's board opens at its 00:00 UTC and takes a run until the next midnight, or a game
// started before then until the grace after its end.
TEST(ServerDailyBoards, OpenFromTheirDayToTheGraceAfterIt) {
  const engine::CivilDate day{2027, 1, 3};
  // daysFromEpoch counts whole days, so multiplying by 86400 gives the second of 00:00 UTC, and
  // closes is the first second of the next day.
  const std::int64_t opens = engine::daysFromEpoch(day) * 86400, closes = opens + 86400;
  struct Case {
    std::int64_t now;
    // The length of the run. Taking it from now gives the start of the game, which is what the
    // grace is measured against.
    double seconds;
    const char* fault;  // a part of the reason, or "" when taken
  };
  // The late cases turn on now - seconds < closes + grace. At grace + 299 a 300 second game began
  // one second inside and is taken; at grace + 300 it began exactly on the limit and is refused.
  // The 99.5 case began half a second too late, so the fraction must not be rounded up in the
  // player's favour.
  const Case cases[] = {
      {opens - 1, 0, "has not begun"},
      {opens, 0, ""},
      {closes - 1, 200, ""},
      {closes + server::kDailyGrace - 1, 0, ""},
      {closes + server::kDailyGrace, 0, "has ended"},
      {closes + server::kDailyGrace + 299, 300, ""},  // a five-minute game started before midnight
      {closes + server::kDailyGrace + 300, 300, "has ended"},
      {closes + server::kDailyGrace + 100, 99.5, "has ended"},
      {closes + 3 * 86400, 7200, "has ended"},
  };
  for (const Case& c : cases) {
    std::string fault = server::dailyBoardFault(day, c.now, c.seconds);
    SCOPED_TRACE(c.now - opens);
    // An empty string's first character is the nul, so the cases that expect no fault go to the
    // else branch.
    if (*c.fault) {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
      // The reason must also name the board, not just say what is wrong with it.
      EXPECT_NE(fault.find("daily/2027-01-03"), std::string::npos) << fault;
    } else {
      EXPECT_EQ(fault, "");
    }
  }
}

// Packs a text as a gzip stream in memory, the input for the gunzip checks below.
std::string gzipped(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
  // zlib wrapper.
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is the worst-case size for these settings, so one deflate call with Z_FINISH has
  // room to write the whole stream. The string is cut to total_out afterwards.
  std::string out(deflateBound(&z, text.size()), '\0');
  // The cast is there because zlib's next_in is not const by default; deflate just reads from it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(ServerBodies, GzipInflatedWithinItsLimit) {
  std::string out;
  // The text is 100016 bytes but packs very small, so the 50000 limit below can be passed by the
  // inflated size alone, not by the size of what was sent.
  std::string text = "{\"recording\":\"" + std::string(100000, 'a') + "\"}";
  ASSERT_TRUE(server::gunzip(gzipped(text), out, 1 << 20));
  EXPECT_EQ(out, text);
  EXPECT_FALSE(server::gunzip(gzipped(text), out, 50000)) << "past the limit";
  std::string cut = gzipped(text);
  // The last 8 bytes are gzip's checksum and length. The packed data before them is whole, so this
  // fails only if gunzip insists on reaching the end of the trailer.
  EXPECT_FALSE(server::gunzip(cut.substr(0, cut.size() - 8), out, 1 << 20)) << "cut short";
  EXPECT_FALSE(server::gunzip("not gzip at all", out, 1 << 20));
  EXPECT_FALSE(server::gunzip(gzipped(text) + "trailing", out, 1 << 20)) << "bytes after the stream";
}

TEST(ServerPage, PathsStayInTheFolder) {
  std::filesystem::path root = std::filesystem::temp_directory_path() / "tunepop-page-test";
  std::filesystem::create_directories(root / "sub");
  // Each temporary stream closes at the end of its statement, so the files are on disk before
  // pageFile looks for them.
  std::ofstream(root / "index.html") << "page";
  std::ofstream(root / "sub" / "a.js") << "js";
  std::ofstream(root / ".secret") << "no";
  // Each request path stands beside the file it must give, relative to the root, or "" when
  // refused. Escapes are decoded before the checks: %61 finds a.js, and %2e%2e is refused like a
  // plain "..". A ".." is refused even where the path would stay inside the root, and .secret is
  // refused although it exists.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/sub/a.js", "sub/a.js"},
      {"/sub//a.js", "sub/a.js"},
      {"/sub/%61.js", "sub/a.js"},
      {"/../etc/passwd", ""},
      {"/sub/../index.html", ""},
      {"/%2e%2e/etc/passwd", ""},
      {"/.secret", ""},
      {"/sub", ""},
      {"/missing", ""},
      {"relative", ""},
      {"/%zz", ""},
      {"/a%00b", ""},
  };
  for (auto [path, expected] : cases) {
    std::filesystem::path got = server::pageFile(root, path);
    EXPECT_EQ(got.empty() ? "" : got.lexically_relative(root).string(), expected) << path;
  }
  std::filesystem::remove_all(root);
}

TEST(ServerVerdicts, TravelWhole) {
  server::Verdict v;
  v.verified = true;
  v.board = "mode/classic/2";
  v.score = 42;
  v.lowerWins = true;
  v.outcome = "won";
  v.seconds = 12.5;
  // A trip to JSON and back; 12.5 is exact in binary, so the seconds can be compared without a
  // tolerance.
  server::Verdict back = server::verdictFromJson(server::verdictJson(v));
  EXPECT_TRUE(back.verified);
  EXPECT_EQ(back.board, v.board);
  EXPECT_EQ(back.score, 42);
  EXPECT_TRUE(back.lowerWins);
  EXPECT_EQ(back.seconds, 12.5);
  // Text that is no JSON must come back as an unverified verdict, not as an exception, which would
  // fail the test.
  EXPECT_FALSE(server::verdictFromJson("garbage").verified);
}

TEST(ServerVerifier, KeepsOnlyListedFontsAChildReports) {
  const std::set<std::string> listed = {"round.ttf", "stand-in.ttf"};
  struct Case {
    const char* what;
    const char* report;
    std::vector<std::string> kept;  // name/size/style of each font opened
  };
  // Names must match exactly, so "round.ttf" with a trailing space is refused. The size 4294967386
  // is 2^32 + 90, which would pass as 90 if it were cut to 32 bits before the range check. The
  // last report lacks its closing bracket, and its one good entry is dropped with it.
  const Case cases[] = {
      {"two sizes and styles",
       R"([["round.ttf",90,false],["round.ttf",90,true],["stand-in.ttf",40,false]])",
       {"round.ttf/90/r", "round.ttf/90/b", "stand-in.ttf/40/r"}},
      {"a font twice", R"([["round.ttf",90,false],["round.ttf",90,false]])", {"round.ttf/90/r"}},
      {"a file that is not a listed font", R"([["../../etc/passwd",90,false],["round.ttf ",90,false]])", {}},
      {"sizes no screen uses",
       R"([["round.ttf",0,false],["round.ttf",-4,true],["round.ttf",1025,false],)"
       R"(["round.ttf",4294967386,false],["round.ttf",1.5,false]])",
       {}},
      {"entries of the wrong shape", R"([["round.ttf",90],["round.ttf",90,1],{"name":"round.ttf"},7])", {}},
      {"not a report", "[[\"round.ttf\",90,false]", {}},
  };
  for (const Case& c : cases) {
    server::KeptFonts kept;
    std::vector<std::string> got;
    // fontsToKeep returns the fonts new to kept and adds them to it, so with an empty set both
    // counts agree.
    for (const auto& f : server::fontsToKeep(c.report, listed, kept))
      got.push_back(f.name + "/" + std::to_string(f.pixelSize) + (f.bold ? "/b" : "/r"));
    EXPECT_EQ(got, c.kept) << c.what;
    EXPECT_EQ(kept.size(), c.kept.size()) << c.what;
  }
  // Fonts kept before are not opened again, and the number kept has a ceiling.
  server::KeptFonts kept;
  EXPECT_EQ(server::fontsToKeep(R"([["round.ttf",90,false]])", listed, kept).size(), 1u);
  EXPECT_TRUE(server::fontsToKeep(R"([["round.ttf",90,false]])", listed, kept).empty());
  std::string many = "[";
  // All of these are bold, so none repeats the regular size 90 kept above. That one already takes
  // a place, which leaves kMostKeptFonts - 1 for the 400 offered here.
  for (int size = 1; size <= 400; ++size)
    many += (size > 1 ? "," : "") + ("[\"round.ttf\"," + std::to_string(size) + ",true]");
  many += "]";
  EXPECT_EQ(server::fontsToKeep(many, listed, kept).size(), server::kMostKeptFonts - 1);
  EXPECT_EQ(kept.size(), server::kMostKeptFonts);
}

}  // namespace

namespace {

// Every request of the fuzz corpus through the fuzz target's entry point.
TEST(ServerRequests, FuzzCorpusReadsSafely) {
  int read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TUNEPOP_SOURCE_DIR) /
                                                               "tests/fuzz/corpus/request")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::request(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    server::Request r;
    // parseRequest's result counts as 1 or 0, so another whole request in the corpus folder means
    // raising the 5 below.
    read += server::parseRequest(bytes, r);
  }
  EXPECT_EQ(read, 5) << "every request of the corpus is a whole request";
}

// The target keeps its query, and the body is as long as Content-Length says.
TEST(ServerRequests, ParsedAsAConnectionReadsThem) {
  server::Request r;
  ASSERT_TRUE(
      server::parseRequest("PATCH /api/players/me?x=1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                           "abc\r\nContent-Length: 2\r\n\r\n{}",
                           r));
  EXPECT_EQ(r.method, "PATCH");
  EXPECT_EQ(r.target, "/api/players/me?x=1");
  EXPECT_EQ(r.authorization, "Bearer abc");
  EXPECT_EQ(r.body, "{}");
  EXPECT_FALSE(server::parseRequest("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nab", r))
      << "cut short";
  // The body sent is as long as its header claims, one byte over the limit, so it cannot be
  // refused for being cut short.
  std::string big =
      "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(server::kLargestBody + 1) + "\r\n\r\n";
  EXPECT_FALSE(server::parseRequest(big + std::string(server::kLargestBody + 1, 'x'), r))
      << "past the body limit";
  EXPECT_FALSE(server::parseRequest("GET / HTTP/1.1\r\nX: " + std::string(20000, 'h') + "\r\n\r\n", r))
      << "past the header limit";
  EXPECT_EQ(server::queryValue("limit=5&around=me", "around"), "me");
  // A key that is absent reads as an empty value.
  EXPECT_EQ(server::queryValue("limit=5&around=me", "none"), "");
}

}  // namespace
