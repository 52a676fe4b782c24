// The desktop host: interstitials are a log line; only http(s) links reach the opener, which
// is spawned with the link as its one argument, never through a shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/audio/audio.h"
#include "engine/core/engine.h"
#include "engine/host/desktop_host.h"
#include "engine/store/store.h"
#include "launch_fixture.h"

namespace fs = std::filesystem;

namespace {

/// An engine whose host is the desktop host, with an opener that writes down its arguments.
class DesktopHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    opener = dir.path() / "opener";
    calls = dir.path() / "calls";
    // The script appends its argument count and then each argument, every one followed by a bar,
    // and ends the line: a single link u gives "1|u|".
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" << calls.string() << "'\necho >> '"
                          << calls.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    auto made = std::make_unique<engine::DesktopHost>(opener.string());
    // The pointer is taken before the move empties made, because openURL needs the concrete type
    // for reapOpeners.
    host = made.get();
    engine_ = launch::engineWithHost(std::move(made));
    engine_->setTrace(&trace);
  }
  void TearDown() override { engine_->setTrace(nullptr); }

  // Returns with the trace holding this link's lines alone. The call must report true even for a
  // link that is refused.
  void openURL(const std::string& url) {
    trace.lines.clear();
    EXPECT_TRUE(engine::host().callStaticVoid("org/x/Activity", "openURL", "(Ljava/lang/String;)V", url));
    // The openers have to be done writing before opened() reads their file.
    host->reapOpeners(true);
  }
  // If no opener ever ran, the file does not exist and the result is an empty string.
  std::string opened() {
    std::ifstream in(calls);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  launch::TempDir dir;
  fs::path opener, calls;
  launch::LogTrace trace;
  engine::DesktopHost* host = nullptr;
  std::unique_ptr<engine::Engine> engine_;
};

TEST_F(DesktopHostTest, WebLinksGoToTheOpenerAsOneArgument) {
  // A shell would run the touch, with ${IFS} standing in for a space, and would split the link at
  // & ; and |.
  const std::string tricky = "https://example.org/a?b=1&c=$(touch${IFS}pwned);d='e'|f`g`";
  openURL(tricky);
  openURL("HTTP://Example.org");
  EXPECT_EQ(opened(), "1|" + tricky + "|\n1|HTTP://Example.org|\n");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  // The count is 1, not 2, because the second openURL cleared the trace first.
  EXPECT_EQ(trace.lines.size(), 1u);
}

TEST_F(DesktopHostTest, TheOpenerInheritsNoOpenFilesOfTheGame) {
  int kept = open((dir.path() / "save").c_str(), O_WRONLY | O_CREAT, 0600);  // no close-on-exec
  // Descriptors 0 to 2 are the standard streams, which the script may have open anyway, so they
  // would prove nothing.
  ASSERT_GE(kept, 3);
  // Rewriting the file in place keeps its execute permission, and the temporary stream closes it
  // before the spawn.
  std::ofstream(opener) << "#!/bin/sh\nif [ -e /proc/$$/fd/" << kept
                        << " ]; then echo inherited; else echo closed; fi > '" << calls.string() << "'\n";
  openURL("https://example.org");
  close(kept);
  EXPECT_EQ(opened(), "closed\n");
}

TEST_F(DesktopHostTest, OtherLinksAreNotOpened) {
  for (std::string url :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/", "mailto:a@b.org", "", "http://",
        "https:/example.org", "httpx://example.org", " https://example.org", "https://example.org/\nsecond",
        "https://-n.example.org", "https:///etc/passwd", "--help", "https://exa mple.org"}) {
    SCOPED_TRACE(url);
    openURL(url);
    // A refused link still leaves exactly one log line.
    EXPECT_EQ(trace.lines.size(), 1u);
  }
  EXPECT_EQ(opened(), "");
}

TEST_F(DesktopHostTest, InterstitialsAreLoggedAndUnknownMethodsSkipped) {
  EXPECT_TRUE(engine::host().callStaticVoid("org/x/Activity", "ShowFullScreenAd", "()V", std::nullopt));
  ASSERT_EQ(trace.lines.size(), 1u);
  EXPECT_NE(trace.lines[0].find("interstitial"), std::string::npos);
  EXPECT_FALSE(engine::host().callStaticVoid("org/x/Activity", "rateApp", "()V", std::nullopt));
  // The trace is not cleared in between, so this is the interstitial's line plus one for the
  // skipped method.
  EXPECT_EQ(trace.lines.size(), 2u);
  EXPECT_EQ(opened(), "");
}

TEST(DesktopHost, AMissingOpenerIsOneLogLine) {
  launch::LogTrace trace;
  auto engine = launch::engineWithHost(std::make_unique<engine::DesktopHost>("tunepop-no-such-opener"));
  engine->setTrace(&trace);
  // The call counts as handled even though no opener can be started.
  EXPECT_TRUE(
      engine->host().callStaticVoid("a/B", "openURL", "(Ljava/lang/String;)V", "https://example.org"));
  engine->setTrace(nullptr);
  EXPECT_EQ(trace.lines.size(), 1u);
}

}  // namespace
