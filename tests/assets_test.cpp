// The baked asset folder against assets/manifest.txt, the one list of every file the game
// loads: each file exists, is what its extension says, and loads through the engine.
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/note_files.h"
#include "engine/core/particles.h"
#include "engine/core/resources.h"
#include "engine/sdl/decode.h"

namespace fs = std::filesystem;

namespace {

// One manifest line. Width and height stay 0 when the size field is "-".
struct Entry {
  std::string kind;
  int width = 0, height = 0;  // pictures only
  std::string name;
};

// Each line reads kind, size, name. The name comes last because it may hold spaces, as "grey
// bg.png" does. A manifest that cannot be opened gives an empty list here, not an error; the count
// check in EveryFileExistsInItsFormatAndLoads is what reports it.
std::vector<Entry> readManifest() {
  std::ifstream in(fs::path(TUNEPOP_SOURCE_DIR) / "assets" / "manifest.txt");
  std::vector<Entry> entries;
  std::string line;
  while (std::getline(in, line)) {
    auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    Entry e;
    std::string size;
    // std::ws eats the blanks before the name, so the getline below takes the rest of the line
    // with its inner spaces. The trim after it also drops the carriage return of a CRLF line.
    fields >> e.kind >> size >> std::ws;
    std::getline(fields, e.name);
    while (!e.name.empty() && std::isspace(static_cast<unsigned char>(e.name.back()))) e.name.pop_back();
    // "560x620" gives width 560 and height 620.
    if (size != "-") std::sscanf(size.c_str(), "%dx%d", &e.width, &e.height);
    entries.push_back(e);
  }
  return entries;
}

// Read once, on the first call, and shared by all tests of the run.
const std::vector<Entry>& manifest() {
  static const std::vector<Entry> entries = readManifest();
  return entries;
}

// Exact, case-sensitive match on the full listed name, subfolder included
// ("notes/sound2_m61.mp3"). Returns a copy of the entry.
std::optional<Entry> listed(const std::string& name) {
  for (const auto& e : manifest())
    if (e.name == name) return e;
  return std::nullopt;
}

fs::path assetPath(const std::string& name) {
  return fs::path(TUNEPOP_ASSET_DIR) / name;
}

// Binary mode keeps the bytes as they are, which the signature checks rely on. A file that cannot
// be opened reads as an empty string, so check that it exists first.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every quoted asset name in the game's sources, formats ("baloon-%d.png") included.
std::set<std::string> namesInGameCode() {
  std::set<std::string> names;
  // Group 1 is the name without its quotes. The scan knows no C++ syntax: a quoted name inside a
  // comment counts too, and a bare ".mp3" used to glue a name together would be collected as a
  // name of its own and then fail the manifest test.
  const std::regex literal(R"re("([^"\n]*\.(png|mp3|m4a|ttf|plist))")re");
  for (const char* dir : {"app", "menus", "modes"}) {
    fs::path root = fs::path(TUNEPOP_SOURCE_DIR) / dir;
    // The directory iterator throws on a missing folder, so one that is absent is skipped. If this
    // leaves no names at all, the caller's ASSERT_FALSE reports it.
    if (!fs::exists(root)) continue;
    for (const auto& file : fs::recursive_directory_iterator(root)) {
      auto ext = file.path().extension();
      if (ext != ".cpp" && ext != ".h") continue;
      std::string text = readFile(file.path());
      for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it)
        names.insert((*it)[1].str());
    }
  }
  return names;
}

// Pixel access to a picture loaded through the engine; y counts up from the bottom, as
// positions inside a node do.
struct Picture {
  // Not freed here. It is null when the picture failed to load, and at() does not check, so test
  // it before reading pixels.
  const engine::Image* image = nullptr;
  std::array<int, 4> at(double x, double yUp) const {
    // Surface rows run from the top down, hence the flip: in a picture 620 high, yUp 0 is row 619
    // and yUp 300 is row 319.
    int px = int(std::lround(x)), py = image->height - 1 - int(std::lround(yUp));
    // A point outside the picture reads the nearest edge pixel instead of memory beyond the
    // surface.
    px = std::clamp(px, 0, image->width - 1);
    py = std::clamp(py, 0, image->height - 1);
    // Rows are stepped by pitch, in bytes, because a surface may pad its rows beyond width * 4.
    // The pixel format is taken to be four bytes with alpha last.
    auto* row = static_cast<const std::uint8_t*>(image->surface->pixels) + py * image->surface->pitch;
    const std::uint8_t* p = row + px * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  int alpha(double x, double yUp) const { return at(x, yUp)[3]; }
};

class AssetsTest : public ::testing::Test {
 protected:
  engine::Resources resources{{fs::path(TUNEPOP_ASSET_DIR)}};
  // A failed load is a non-fatal failure here, so the test goes on with a null image. Callers need
  // their own ASSERT_NE before they read pixels.
  Picture picture(const std::string& name) {
    Picture p{resources.image(name)};
    EXPECT_NE(p.image, nullptr) << name;
    return p;
  }
};

TEST_F(AssetsTest, ManifestListsEveryAssetTheGameNames) {
  auto names = namesInGameCode();
  // Without this, a wrong source folder would leave the loop nothing to check and the test would
  // pass.
  ASSERT_FALSE(names.empty()) << "no asset names found in the game's sources";
  for (const auto& name : names) {
    if (name.find('%') == std::string::npos) {
      EXPECT_TRUE(listed(name)) << '"' << name << "\" is loaded by the game but not in assets/manifest.txt";
      continue;
    }
    // Turns a format into a whole-name pattern: "baloon-%d.png" becomes "^baloon-[0-9]+.png$". One
    // matching file is enough here; NumberedFamiliesAreComplete checks the full ranges.
    std::regex pattern(std::regex_replace(name, std::regex("%d"), "[0-9]+").replace(0, 0, "^") + "$");
    bool any = std::any_of(manifest().begin(), manifest().end(),
                           [&](const Entry& e) { return std::regex_match(e.name, pattern); });
    EXPECT_TRUE(any) << "no file of the format \"" << name << "\" in assets/manifest.txt";
  }
}

TEST_F(AssetsTest, NumberedFamiliesAreComplete) {
  struct Family {
    const char* format;
    int from, to;
  };
  for (auto [format, from, to] :
       {Family{"baloon-%d.png", 1, 8}, Family{"main_heart%d.png", 1, 9}, Family{"main_emoj%d.png", 1, 9},
        Family{"main_zib%d.png", 1, 3}, Family{"more-appss%d.png", 1, 2}}) {
    // Both ends are included, so {1, 8} asks for eight files.
    for (int i = from; i <= to; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, format, i);
      EXPECT_TRUE(listed(name)) << name;
    }
  }
  // Note 0 is the rest and 1 to 8 are the scale, which makes 4 * 9 = 36 files.
  for (int set = 1; set <= 4; ++set)
    for (int note = 0; note <= 8; ++note)
      EXPECT_TRUE(listed("sound" + std::to_string(set) + "_" + std::to_string(note) + ".mp3"))
          << set << "_" << note;
}

TEST(NoteFiles, EverySemitoneOfEverySetHasItsOwnListedFile) {
  struct Case {
    int set, midi;
    const char* file;
  };
  // Notes on the C major scale keep their short numbered names (60 is _1, 65 is _4, 72 is _8); the
  // others are named by MIDI number under notes/. The last four cases step just past the ends:
  // notes 54 and 85, sets 0 and 5.
  for (auto [set, midi, file] : {Case{1, 60, "sound1_1.mp3"}, Case{4, 72, "sound4_8.mp3"},
                                 Case{3, 65, "sound3_4.mp3"}, Case{2, 61, "notes/sound2_m61.mp3"},
                                 Case{1, 55, "notes/sound1_m55.mp3"}, Case{4, 84, "notes/sound4_m84.mp3"},
                                 Case{1, 54, ""}, Case{1, 85, ""}, Case{0, 60, ""}, Case{5, 60, ""}})
    EXPECT_EQ(noteFile(set, midi), file) << set << " " << midi;
  // one file a note, each listed and baked, and no note file left over
  std::set<std::string> files;
  for (int set = 1; set <= kSoundSets; ++set)
    for (int midi = kLowestNote; midi <= kHighestNote; ++midi) {
      std::string file = noteFile(set, midi);
      // insert() reports false when the name is already in the set, that is, when two notes share
      // a file.
      EXPECT_TRUE(files.insert(file).second) << file << " twice";
      EXPECT_TRUE(listed(file)) << file << " is not in assets/manifest.txt";
      EXPECT_TRUE(fs::is_regular_file(assetPath(file))) << file;
    }
  // The opposite direction: a listed note file that noteFile() does not return for any set and
  // note is a leftover. The pattern wants a first digit of 1 to 9, so the rests (sound1_0.mp3) are
  // left out.
  for (const auto& e : manifest())
    if (std::regex_match(e.name, std::regex(R"((notes/)?sound[0-9]+_m?[1-9][0-9]*\.mp3)"))) {
      EXPECT_TRUE(files.count(e.name)) << e.name << " is no note of any set";
    }
}

TEST_F(AssetsTest, EveryFileExistsInItsFormatAndLoads) {
  // A floor against an empty or cut-off manifest, with which the loop below would check little or
  // nothing.
  ASSERT_GT(manifest().size(), 80u);
  for (const auto& e : manifest()) {
    // Adds the file name to every failure in this pass. The ASSERTs leave the whole test, so
    // entries after the first fatal failure are not examined in that run.
    SCOPED_TRACE(e.name);
    fs::path path = assetPath(e.name);
    ASSERT_TRUE(fs::is_regular_file(path)) << "missing from " << TUNEPOP_ASSET_DIR;
    std::string data = readFile(path);
    if (e.kind == "png") {
      // The eight-byte signature that opens every PNG file.
      ASSERT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
      const engine::Image* image = resources.image(e.name);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->width, e.width);
      EXPECT_EQ(image->height, e.height);
    } else if (e.kind == "mp3" || e.kind == "m4a") {
      if (e.kind == "mp3") {
        // An MP3 may start with an ID3 tag or directly with a frame, whose first 11 bits are all
        // set: 0xFF, then a byte with its top three bits on. For 0xFB, 0xFB & 0xE0 is 0xE0, which
        // passes.
        bool framed = data.compare(0, 3, "ID3") == 0 || (data.size() > 2 && std::uint8_t(data[0]) == 0xFF &&
                                                         (std::uint8_t(data[1]) & 0xE0) == 0xE0);
        EXPECT_TRUE(framed) << "no ID3 tag or MPEG frame at the start";
      } else {
        // The first four bytes hold the size of the box, so its type starts at offset 4.
        EXPECT_EQ(data.substr(4, 4), "ftyp") << "not an MP4 container";
      }
      std::vector<std::int16_t> pcm;
      std::string error;
      ASSERT_TRUE(engine::decodeAudioFile(path, 44100, 1, pcm, error)) << error;
      // More than 2205 samples, which is 50 ms of mono sound at 44100 Hz.
      EXPECT_GT(pcm.size(), 44100u / 20);
    } else if (e.kind == "wav") {
      EXPECT_EQ(data.substr(0, 4), "RIFF");
      // Bytes 4 to 7 between the two tags are the RIFF length.
      EXPECT_EQ(data.substr(8, 4), "WAVE");
      SDL_AudioSpec wav;
      Uint8* samples = nullptr;
      Uint32 bytes = 0;
      ASSERT_NE(SDL_LoadWAV(path.c_str(), &wav, &samples, &bytes), nullptr) << SDL_GetError();
      // SDL allocated the samples. Only the format and the byte count are looked at afterwards, so
      // the buffer can go at once.
      SDL_FreeWAV(samples);
      EXPECT_EQ(wav.format, AUDIO_S16LSB);
      EXPECT_GT(bytes, 0u);
    } else if (e.kind == "ttf") {
      // TrueType outlines, not CFF: SDL_ttf and every platform read these.
      EXPECT_EQ(data.substr(0, 4), std::string("\0\1\0\0", 4));
      EXPECT_NE(data.find("glyf"), std::string::npos);
      // A regular-weight face, so the labels the game makes bold do come out bolder.
      TTF_Font* regular = resources.font(e.name, 50, false);
      TTF_Font* bold = resources.font(e.name, 50, true);
      ASSERT_NE(regular, nullptr);
      ASSERT_NE(bold, nullptr);
      int wr = 0, wb = 0, h = 0;
      TTF_SizeUTF8(regular, "Best 215", &wr, &h);
      TTF_SizeUTF8(bold, "Best 215", &wb, &h);
      EXPECT_GT(wb, wr);
    } else if (e.kind == "fallback") {
      // A font or a collection of them (its first face is the one used) that opens and has
      // letters the game's font lacks.
      EXPECT_TRUE(data.substr(0, 4) == std::string("\0\1\0\0", 4) || data.substr(0, 4) == "ttcf");
      TTF_Font* font = resources.font(e.name, 30, false);
      TTF_Font* game = resources.font("egg and basket font.ttf", 30, false);
      ASSERT_NE(font, nullptr);
      int theirs = 0, ours = 0;
      // One letter each from Greek, Cyrillic, Hebrew, Arabic, Chinese, Japanese kana and Korean.
      for (Uint32 cp : {0x3B1u, 0x416u, 0x5D0u, 0x627u, 0x4E2Du, 0x3042u, 0xD55Cu}) {
        theirs += TTF_GlyphIsProvided32(font, cp) != 0;
        ours += TTF_GlyphIsProvided32(game, cp) != 0;
      }
      // Three of the seven are enough, since one fallback font need not cover every script. The
      // game's own font must have none of them, or these letters would not show what the fallback
      // adds.
      EXPECT_GE(theirs, 3);
      EXPECT_EQ(ours, 0);
    } else if (e.kind == "plist") {
      engine::ParticleConfig config;
      std::string error;
      ASSERT_TRUE(engine::ParticleSystem::parseConfig(data, config, &error)) << error;
      EXPECT_GT(config.maxParticles, 0);
      EXPECT_GT(config.duration, 0) << "a new best is a burst, not an endless fountain";
    } else {
      // A mistyped kind fails here instead of passing with no format check.
      ADD_FAILURE() << "unknown kind " << e.kind;
    }
  }
}

// The browser build plays a WAV in place of each m4a: it must hold the very sound the
// desktop decodes from the m4a, not a second rendering of the recipe.
TEST_F(AssetsTest, EachM4aHasAWebCopyOfItsDecodedSamples) {
  int copies = 0;
  for (const auto& e : manifest()) {
    if (e.kind != "m4a") continue;
    SCOPED_TRACE(e.name);
    // The copy's name is the full name plus ".wav": error.m4a has error.m4a.wav.
    std::optional<Entry> copy = listed(e.name + ".wav");
    ASSERT_TRUE(copy.has_value()) << "no web copy listed";
    EXPECT_EQ(copy->kind, "wav");
    std::vector<std::int16_t> original, web;
    std::string error;
    ASSERT_TRUE(engine::decodeAudioFile(assetPath(e.name), 44100, 1, original, error)) << error;
    ASSERT_TRUE(engine::decodeAudioFile(assetPath(copy->name), 44100, 1, web, error)) << error;
    // Must come before the loop, which indexes both vectors by the size of one.
    ASSERT_EQ(web.size(), original.size());
    int worst = 0;
    for (std::size_t i = 0; i < web.size(); ++i)
      worst = std::max(worst, std::abs(int(web[i]) - int(original[i])));
    // A difference of up to 2 steps of the 16-bit range is allowed for rounding. The samples are
    // widened to int before subtracting, as a difference can exceed 16 bits.
    EXPECT_LE(worst, 2);
    ++copies;
  }
  // Fails if the manifest lists no m4a at all, when the loop would have compared nothing.
  EXPECT_GT(copies, 0);
}

// The game's own geometry is built on these sizes: hit tests use the pictures' real boxes.
TEST_F(AssetsTest, PicturesHaveTheSizesTheLayoutAssumes) {
  auto background = listed("grey bg.png");
  ASSERT_TRUE(background);
  EXPECT_EQ(background->width, 768);
  EXPECT_EQ(background->height, 1024);
  for (int i = 1; i <= 8; ++i) {
    auto balloon = listed("baloon-" + std::to_string(i) + ".png");
    ASSERT_TRUE(balloon);
    EXPECT_EQ(balloon->width, 560) << i;
    EXPECT_EQ(balloon->height, 620) << i;
  }
  // The side strips at x = 10 and 758 stay inside the design area and, squeezed to 80 %,
  // still reach from its bottom to its top.
  auto strip = listed("red and black.png");
  ASSERT_TRUE(strip);
  // At most 20 wide and centred on x = 10 a strip spans 0 to 20; centred on 758 it spans 748 to
  // 768, the edge of the background.
  EXPECT_LE(strip->width, 20);
  // This asks for a height of at least 1280, as 1024 / 0.8 = 1280.
  EXPECT_GE(strip->height * 0.8, 1024);
}

TEST_F(AssetsTest, LabelsShadeAndLockLandOnTheBalloonBody) {
  // Points (in a balloon's frame) where the game puts text, the shade and the lock icon.
  const std::vector<std::pair<double, double>> onBody = {
      {285, 300},       {290, 260},       {290, 250},       {280, 300},      {270, 370},
      {275.91, 268.4},  {275.91, 188},    {270, 320},       {270, 290},      {300, 300},
      {270, 350},       {412.37, 365.49}, {147.6, 365.49},  {344.26, 209.5}, {241.07, 209.5},
      {232.32, 210.91}, {340.28, 213.48}, {140.06, 379.76}, {436.44, 383.92}};
  for (int i = 1; i <= 8; ++i) {
    Picture balloon = picture("baloon-" + std::to_string(i) + ".png");
    ASSERT_NE(balloon.image, nullptr);
    for (auto [x, y] : onBody)
      EXPECT_EQ(balloon.alpha(x, y), 255) << "balloon " << i << " at " << x << "," << y;
  }
  // Wherever the shade covers, there is balloon beneath: a popped balloon darkens, it
  // does not grow a dark rim.
  Picture balloon = picture("baloon-1.png");
  Picture shade = picture("BLACK SHEDO.png");
  ASSERT_NE(shade.image, nullptr);
  int covered = 0;
  // Every fourth pixel both ways is tested, so each counted point stands for 16 pixels.
  for (int sy = 0; sy < shade.image->height; sy += 4) {
    for (int sx = 0; sx < shade.image->width; sx += 4) {
      // Pixels below a quarter opacity are the soft edge of the shade and may lie anywhere.
      if (shade.alpha(sx, sy) < 64) continue;
      ++covered;
      // Lays the centre of the shade on (290, 260) of the balloon, one of the body points above. A
      // shade pixel 40 right of its centre is looked up at x = 330.
      double bx = sx - shade.image->width / 2.0 + 290, by = sy - shade.image->height / 2.0 + 260;
      ASSERT_GE(balloon.alpha(bx, by), 200) << "shade spills off the body at " << bx << "," << by;
    }
  }
  // 5000 points at 16 pixels each are about 80,000 pixels of shade.
  EXPECT_GT(covered, 5000) << "the shade should cover most of the body";
}

// Buttons the game hangs on the exit board, and the colour samples on the sequence frame,
// sit on the picture, not beside it.
TEST_F(AssetsTest, PiecesPlacedOnPicturesLandOnThem) {
  struct Spot {
    const char* picture;
    double x, y;
  };
  // The indicator spots are turned from screen x into picture x: the distance from 384, the middle
  // of the 768-wide area, is divided by the 0.8 scale and added to 160. So 330 becomes 92.5 and
  // 450 becomes 242.5.
  for (auto [name, x, y] : {Spot{"Exit_Popup.png", 230.5, 281.69}, Spot{"Exit_Popup.png", 467.1, 281.69},
                            Spot{"seqvans indicator.png", (330 - 384) / 0.8 + 160, 55 - 5.63},
                            Spot{"seqvans indicator.png", (450 - 384) / 0.8 + 160, 55 - 5.63}}) {
    Picture p = picture(name);
    ASSERT_NE(p.image, nullptr);
    EXPECT_EQ(p.alpha(x, y), 255) << name << " at " << x << "," << y;
  }
}

TEST_F(AssetsTest, SevenColoursAreFarApartAndTheWhiteDotStandsOut) {
  // Averages 13 by 13 = 169 points around (300, 260), so that shading or a highlight at one point
  // does not decide the colour. Alpha is ignored.
  auto colourOf = [&](int i) {
    Picture p = picture("baloon-" + std::to_string(i) + ".png");
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int dy = -60; dy <= 60; dy += 10)
      for (int dx = -60; dx <= 60; dx += 10, ++n) {
        auto px = p.at(300 + dx, 260 + dy);
        for (int c = 0; c < 3; ++c) sum[c] += px[c];
      }
    return std::array<double, 3>{sum[0] / n, sum[1] / n, sum[2] / n};
  };
  std::vector<std::array<double, 3>> colours;
  for (int i = 1; i <= 8; ++i) colours.push_back(colourOf(i));
  for (int a = 0; a < 8; ++a)
    for (int b = a + 1; b < 8; ++b) {
      // Straight-line distance in RGB, where black to white is about 441. All 28 pairs are
      // compared.
      double d = std::hypot(colours[a][0] - colours[b][0], colours[a][1] - colours[b][1],
                            colours[a][2] - colours[b][2]);
      EXPECT_GT(d, 70) << "balloons " << a + 1 << " and " << b + 1 << " look alike";
    }
  // Index 7 is baloon-8.png, because the list starts at balloon 1. Testing its weakest channel
  // also rules out a light tint.
  auto white = colours[7];
  EXPECT_GT(std::min({white[0], white[1], white[2]}), 225) << "the white dot is not white";
}

// ---------------------------------------------------------------------------------------
// sounds

std::vector<std::int16_t> decode(const std::string& name) {
  std::vector<std::int16_t> pcm;
  std::string error;
  EXPECT_TRUE(engine::decodeAudioFile(assetPath(name), 44100, 1, pcm, error)) << name << ": " << error;
  return pcm;
}

// The period between 150 and 800 Hz, by autocorrelation, as a frequency.
double pitchOf(const std::vector<std::int16_t>& pcm) {
  // In samples: skip the first 882 (20 ms, the attack), compare 4410 (100 ms), and try lags from
  // 55 to 294.
  const int rate = 44100, start = rate / 50, length = rate / 10, shortest = rate / 800, longest = rate / 150;
  // The furthest sample read is start + length + longest, so 5587 samples (about 127 ms) are
  // needed. Anything shorter returns 0, which no note test accepts.
  if (pcm.size() < size_t(start + length + longest + 1)) return 0;
  // One slot beyond longest, so that the peak search can look at r[lag + 1] on its last step.
  // Slots below shortest stay 0.
  std::vector<double> r(longest + 2, 0.0);
  for (int lag = shortest; lag <= longest + 1; ++lag) {
    double sum = 0, e1 = 0, e2 = 0;
    for (int i = start; i < start + length; ++i) {
      sum += double(pcm[i]) * pcm[i + lag];
      e1 += double(pcm[i]) * pcm[i];
      e2 += double(pcm[i + lag]) * pcm[i + lag];
    }
    // Dividing by the energy of both windows keeps a fading note from scoring lower just because
    // its later part is quieter. The + 1 avoids dividing by zero on silence.
    r[lag] = sum / std::sqrt(e1 * e2 + 1);
  }
  double best = *std::max_element(r.begin(), r.end());
  // the first strong peak is the period: its multiples score nearly as high, and a decaying
  // note may score a multiple a little higher
  for (int lag = shortest + 1; lag <= longest; ++lag)
    if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) return double(rate) / lag;
  return 0;
}

// Widened to int first, because the magnitude of -32768 does not fit in 16 bits. An empty sound
// has peak 0.
int peakOf(const std::vector<std::int16_t>& pcm) {
  int peak = 0;
  for (auto s : pcm) peak = std::max(peak, std::abs(int(s)));
  return peak;
}

TEST(AssetSounds, NotesPlayTheScaleShortAndAtOnce) {
  // C4 to C5 in Hz, indexed by note number. Slot 0 is a filler for the rest, and the loop must
  // start at 1 because it divides by these values.
  const double scale[9] = {0, 261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88, 523.25};
  for (int set = 1; set <= 4; ++set) {
    for (int note = 1; note <= 8; ++note) {
      std::string name = "sound" + std::to_string(set) + "_" + std::to_string(note) + ".mp3";
      SCOPED_TRACE(name);
      auto pcm = decode(name);
      double seconds = pcm.size() / 44100.0;
      EXPECT_GE(seconds, 0.25);
      EXPECT_LE(seconds, 0.65);
      double f = pitchOf(pcm);
      // 3 % is about half a semitone (a semitone is 5.9 %), so a neighbouring note cannot pass for
      // the right one.
      EXPECT_NEAR(f / scale[note], 1.0, 0.03) << "heard " << f << " Hz";
      // loud within the first 40 ms: a pop answers the finger at once
      auto firstPeak =
          std::vector<std::int16_t>(pcm.begin(), pcm.begin() + std::min<size_t>(pcm.size(), 1764));
      EXPECT_GT(peakOf(firstPeak), peakOf(pcm) / 2);
    }
  }
}

TEST(AssetSounds, RestIsSoftAndShortAndSetsSoundDifferent) {
  for (int set = 1; set <= 4; ++set) {
    auto rest = decode("sound" + std::to_string(set) + "_0.mp3");
    auto note = decode("sound" + std::to_string(set) + "_1.mp3");
    // Less than a twentieth of the peak of the set's first note, about 26 dB below it.
    EXPECT_LT(peakOf(rest), peakOf(note) / 20) << "set " << set;
    EXPECT_LE(rest.size(), note.size()) << "set " << set;
  }
  // Four timbres: the same note of two sets must not be the same waveform.
  std::vector<std::vector<std::int16_t>> c4;
  for (int set = 1; set <= 4; ++set) c4.push_back(decode("sound" + std::to_string(set) + "_1.mp3"));
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b) {
      size_t n = std::min(c4[a].size(), c4[b].size());
      double sum = 0, ea = 0, eb = 0;
      for (size_t i = 0; i < n; ++i) {
        sum += double(c4[a][i]) * c4[b][i];
        ea += double(c4[a][i]) * c4[a][i];
        eb += double(c4[b][i]) * c4[b][i];
      }
      // 1 would mean the same waveform at any volume. The absolute value also catches an inverted
      // copy, which scores -1.
      EXPECT_LT(std::abs(sum) / std::sqrt(ea * eb + 1), 0.9) << "sets " << a + 1 << " and " << b + 1;
    }
}

// Runs a check of tests/instrument_check.py on the baked folder; its report on failure.
void instrumentCheck(const std::string& what) {
  // 2>&1 sends Python's error output into the same pipe, so a traceback ends up in the report.
  std::string command = "/usr/bin/python3 " TUNEPOP_SOURCE_DIR "/tests/instrument_check.py " + what +
                        " '" TUNEPOP_ASSET_DIR "' 2>&1";
  std::FILE* run = popen(command.c_str(), "r");
  // A fatal failure in a helper returns from the helper, not from the test that called it.
  ASSERT_NE(run, nullptr);
  std::string report;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, run)) report += buffer;
  // The loop above drains the pipe first, so the script cannot block on a full one. pclose gives
  // the wait status, which is 0 only after a normal exit with code 0.
  EXPECT_EQ(pclose(run), 0) << report;
  // Printed on success as well, so the script's output can be read in a passing run.
  std::printf("%s: %s", what.c_str(), report.c_str());
}

TEST(AssetSounds, EveryNoteIsInTuneUnclippedAndEachSetSoundsApart) {
  instrumentCheck("measure");
}

TEST(AssetSounds, NotesRenderAgainToTheSameBytes) {
  instrumentCheck("rebake");
}

TEST(AssetSounds, EffectsHaveTheirLengths) {
  struct Effect {
    const char* file;
    double shortest, longest;
  };
  // a click must not drag on under fast taps; the cheer and the buzz are heard out
  for (auto [file, shortest, longest] : {Effect{"button_click.mp3", 0.02, 0.15}, Effect{"clap.mp3", 0.5, 2.0},
                                         Effect{"error.m4a", 0.25, 1.0}}) {
    auto pcm = decode(file);
    double seconds = pcm.size() / 44100.0;
    EXPECT_GE(seconds, shortest) << file;
    EXPECT_LE(seconds, longest) << file;
    // 8000 is roughly a quarter of the 16-bit full scale of 32767.
    EXPECT_GT(peakOf(pcm), 8000) << file << " is too quiet";
  }
}

}  // namespace
