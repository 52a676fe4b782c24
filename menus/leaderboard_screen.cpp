/*
 * Shows today's ranking on one page and the best of the other boards on a second, and takes the
 * player's name from the keyboard. The data stays in `online`: init registers a callback and asks
 * for a refresh, and each reported change redraws the name, the status line and the current page
 * from what `online` holds then. Touches turn pages, leave the screen or switch `editing`; while
 * that is set, keys go to the name instead of the back key's gate. onExit must drop the callback,
 * which captures the screen.
 */
#include "menus/leaderboard_screen.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "app/mode_catalog.h"
#include "app/navigator.h"
#include "app/online.h"
#include "engine/core/action.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"

namespace {

constexpr int kPages = 2;
constexpr float kFirstRowY = 765;
constexpr float kRowStep = 31;
// Engine key codes of the keyboard: 1000 and the key's USB usage number.
constexpr int kKeyA = 1004, kKeyZ = 1029, kKey1 = 1030, kKey9 = 1038, kKey0 = 1039;
constexpr int kKeyEnter = 1040, kKeySpace = 1044, kKeyMinus = 1045, kKeypadEnter = 1088;

// Looks up the mode by the part between the first and second slash: "x/word/5" gives "word".
// Without a slash, npos + 1 wraps to 0 and the whole string is the word. A timed 42 reads 42'',
// and an unknown mode gets the bare number.
std::string scoreText(const std::string& board, std::int64_t score) {
  // The times of Classic and Color Sequence read as the level screen shows them.
  std::string word = board.substr(board.find('/') + 1);
  word = word.substr(0, word.find('/'));
  const ModeEntry* mode = findModeByWord(word);
  return mode && isTimed(*mode) ? std::to_string(score) + "''" : std::to_string(score);
}

// Cuts the word out as scoreText does and appends whatever follows the second slash: "x/word/5"
// becomes the mode's name and " 5". A word no mode answers to stands as its own title.
std::string boardTitle(const std::string& board) {
  std::string rest = board.substr(board.find('/') + 1);
  std::string word = rest.substr(0, rest.find('/'));
  const ModeEntry* mode = findModeByWord(word);
  std::string title = mode ? mode->name : word;
  if (rest.find('/') != std::string::npos) title += " " + rest.substr(rest.find('/') + 1);
  return title;
}

}  // namespace

// Letters come out in lower case only: 1006 is 'a' + 2, so 'c'. The 0 key needs its own test
// because its code follows that of 9. A result of 0 means the key types nothing.
char LeaderboardScreen::typedCharacter(int keyCode) {
  if (keyCode >= kKeyA && keyCode <= kKeyZ) return static_cast<char>('a' + (keyCode - kKeyA));
  if (keyCode >= kKey1 && keyCode <= kKey9) return static_cast<char>('1' + (keyCode - kKey1));
  if (keyCode == kKey0) return '0';
  if (keyCode == kKeySpace) return ' ';
  if (keyCode == kKeyMinus) return '-';
  return 0;
}

bool LeaderboardScreen::init() {
  if (!Screen::init()) return false;
  applyScreenFit(this);
  addBackdrop();
  addBackButton();
  addText(this, "Leaderboard", 70, {460, 1082.14f}, engine::Color3B::black(), "titleLabel");

  // The name sits on a balloon, so its box is the picture's, whatever the text measures.
  nameButton = createSprite(this, "stat card.png", {384, 975}, 0, 1.0f, 0.45f);
  nameButton->setName("nameButton");
  fitToThumb(nameButton);
  nameLabel = addText(this, "", 40, {384, 975}, engine::Color3B::black(), "nameLabel");
  statusLabel = addText(this, "", 30, {384, 905}, kBrown, "statusLabel");
  // A name's fate may take a long line: it is drawn smaller, never past the borders.
  statusLabel->setFitWidth(700);

  previousPageButton = addButton(this, "arrow left.png", {90, 840}, "previousPageButton");
  nextPageButton = addButton(this, "arrow right.png", {678, 840}, "nextPageButton");
  pageLabel = addText(this, "", 54, {384, 840}, kBrown, "pageLabel");

  // The first use on a server asks for a name at once.
  editing = !online::server().empty() && online::playerName().empty();
  // Set before the refresh, so no change it brings is missed. Passing `page` keeps the player on
  // the page being read.
  online::setOnChange([this] {
    showName();
    showStatus();
    showPage(page);
  });
  online::refreshBoards();
  showName();
  showStatus();
  showPage(0);

  touchLogCount = 0;
  scheduleTouchRegister();
  return true;
}

void LeaderboardScreen::onExit() {
  // The callback holds `this`, so it must not outlast the screen.
  online::setOnChange(nullptr);
  Screen::onExit();
}

// A missing server wins over everything else, even `editing`. While typing, the underscore stands
// for the cursor: "bo" shows as "Your name: bo_".
void LeaderboardScreen::showName() {
  if (online::server().empty()) {
    nameLabel->setText("No server is set");
  } else if (editing) {
    nameLabel->setText("Your name: " + typed + "_");
  } else if (online::playerName().empty()) {
    nameLabel->setText("Tap to choose your name");
  } else {
    nameLabel->setText(online::playerName());
  }
}

// The first case that fits wins, so a problem with the name hides the typing hint, and both hide
// the run counts. The sent count shows only once nothing waits: 3 waiting and 5 sent reads "3 runs
// being sent".
void LeaderboardScreen::showStatus() {
  SubmissionCounts c = online::submissionCounts();
  std::string s = online::status();
  std::string line;
  if (s == "no server")
    line = engine::Engine::current().serverIsFound() ? "This page's server keeps no boards"
                                                     : "Set one with tunepop --set-server URL";
  else if (!online::nameProblem().empty())
    line = online::nameProblem();
  else if (editing)
    line = "Type a name of 3 to 20 letters, then Enter";
  else if (s == "offline")
    line =
        "Offline" + (c.waiting ? ": " + std::to_string(c.waiting) + " runs wait to be sent" : std::string());
  else if (c.waiting && online::playerName().empty())
    line = std::to_string(c.waiting) + " runs wait for your name";
  else if (c.waiting)
    line = std::to_string(c.waiting) + " runs being sent";
  else
    line = std::to_string(c.sent) + " runs sent";
  statusLabel->setText(line);
}

void LeaderboardScreen::addRow(const std::string& left, const std::string& right, float y,
                               const std::string& name, bool mine) {
  engine::Color3B colour = mine ? engine::Color3B{200, 30, 30} : engine::Color3B::black();
  // The x of 0 is a placeholder. Anchored at their outer edges, the two texts grow inwards from 80
  // and 688, each 304 from the centre at 384.
  engine::Label* l = addText(rowLayer, left, 30, {0, y}, colour, name + "Name");
  l->setAnchorPoint({0.0f, 0.5f});
  l->setPosition(80, y);
  engine::Label* r = addText(rowLayer, right, 30, {0, y}, colour, name + "Score");
  r->setAnchorPoint({1.0f, 0.5f});
  r->setPosition(688, y);
}

// Rebuilds the rows from nothing: they all hang under `rowLayer`, so removing it clears the old
// page. The first board is today's and fills page 0; the others go to page 1.
void LeaderboardScreen::showPage(int shown) {
  page = shown;
  if (rowLayer) removeChild(rowLayer);
  rowLayer = addChild(engine::Layer::create());
  rowLayer->setName("rowLayer");
  const std::vector<BoardView>& boards = online::boards();
  if (page == 0) {
    pageLabel->setText("Today");
    if (boards.empty()) return;
    const BoardView& day = boards.front();
    float y = kFirstRowY;
    if (!day.loaded) {
      addText(rowLayer, day.problem.empty() ? "Reading..." : day.problem, 34, {384, y}, kBrown, "emptyLabel");
      return;
    }
    if (day.top.empty())
      addText(rowLayer, "Nobody has played today's yet", 34, {384, y}, kBrown, "emptyLabel");
    for (std::size_t i = 0; i < day.top.size(); ++i, y -= kRowStep) {
      const BoardEntry& e = day.top[i];
      addRow(std::to_string(e.rank.value_or(0)) + ". " + e.name, e.score ? std::to_string(*e.score) : "-", y,
             "topRow[" + std::to_string(i) + "]", e.me);
    }
    // Up to 20 rows the line keeps one height: 765 - 620 - 31 = 114. A longer list pushes it down:
    // 22 rows leave y at 83, so it lands at 52.
    y = std::min(y, kFirstRowY - kRowStep * 20) - kRowStep;
    // An entry for the player may exist without a rank, so the two are tested separately.
    std::string place =
        !day.me        ? "Choose a name to take a place"
        : day.me->rank ? "Your place: " + std::to_string(*day.me->rank) + " of " + std::to_string(day.players)
                       : "Play today's DAILY to take a place";
    addText(rowLayer, place, 34, {384, y}, kBrown, "placeLabel");
    return;
  }
  pageLabel->setText("Bests");
  float y = kFirstRowY;
  // Starts at 1 to pass over today's board, while the row names still count from 0.
  for (std::size_t i = 1; i < boards.size(); ++i, y -= kRowStep * 1.45f) {
    const BoardView& b = boards[i];
    // "-" stays for a loaded board without a best score, "..." marks one still being read and "?"
    // one that reported a problem.
    std::string best = "-";
    if (!b.loaded)
      best = b.problem.empty() ? "..." : "?";
    else if (!b.top.empty() && b.top.front().score)
      best = b.top.front().name + "  " + scoreText(b.board, *b.top.front().score);
    if (b.me && b.me->rank) best += "   you: " + std::to_string(*b.me->rank);
    addRow(boardTitle(b.board), best, y, "bestRow[" + std::to_string(i - 1) + "]", false);
  }
}

bool LeaderboardScreen::onTouchBegan(engine::Touch& touch, engine::Event& event) {
  updateTouchPoint(touch);
  if (backButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    navigator::back(ScreenId::leaderboard, BackBy::button);
  } else if (previousPageButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    // Adding kPages first keeps the remainder from going negative: from page 0, (0 + 2 - 1) % 2
    // gives 1.
    showPage((page + kPages - 1) % kPages);
  } else if (nextPageButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    showPage((page + 1) % kPages);
  } else if (nameButton->touchBox().containsPoint(touchPoint) && !online::server().empty()) {
    TapButton();
    // A second tap on the name gives up the entry, and either way the typed letters are dropped.
    editing = !editing;
    typed.clear();
    showName();
    showStatus();
  }
  return true;
}

// While a name is typed, every key ends here and none reaches takeBackKey. With "ab" typed, two
// back presses empty it, a third ends the entry and only a fourth can leave the screen.
void LeaderboardScreen::onKeyReleased(int keyCode, engine::Event& event) {
  if (editing) {
    if (keyCode == engine::keys::kBack) {
      // Backspace and Escape are one key here: it takes back a letter, then leaves the name.
      if (!typed.empty())
        typed.pop_back();
      else
        editing = false;
    } else if (keyCode == kKeyEnter || keyCode == kKeypadEnter) {
      // Enter on an empty name does nothing. `editing` is cleared before chooseName, so a redraw
      // set off by that call already shows the entry as closed.
      if (!typed.empty()) {
        editing = false;
        online::chooseName(typed);
        typed.clear();
      }
    } else if (char c = typedCharacter(keyCode); c && static_cast<int>(typed.size()) < kLongestName) {
      typed += c;
    }
    showName();
    showStatus();
    return;
  }
  if (!takeBackKey(keyCode)) return;
  navigator::back(ScreenId::leaderboard, BackBy::key);
}
