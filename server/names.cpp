/*
 * Turns a name as typed into the form shown and a key for comparing, or gives the reason it is
 * refused. The text is checked as UTF-8, composed to NFC, and only then tested for characters,
 * length and outer spaces, so the rules apply to what will be displayed.
 */
#include "server/names.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace server {

namespace {

PlayerName refuse(std::string why) {
  PlayerName name;
  name.fault = std::move(why);
  return name;
}

// U8_NEXT moves i past one code point and sets c negative on a malformed sequence.
bool validUtf8(std::string_view text) {
  std::int32_t i = 0, n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

PlayerName checkName(std::string_view given) {
  if (!validUtf8(given)) return refuse("the name is not UTF-8 text");
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  const icu::Normalizer2* folded = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return refuse("names cannot be checked on this server");
  icu::UnicodeString text = nfc->normalize(icu::UnicodeString::fromUTF8(given), status);
  if (U_FAILURE(status)) return refuse("the name cannot be normalised");
  for (std::int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    // Two units for a character outside the basic plane, one otherwise.
    i += U16_LENGTH(c);
    // A combining mark left after composing belongs to its letter (scripts without
    // precomposed forms).
    bool fits = u_isalpha(c) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER || c == ' ' || c == '-' || c == '_' ||
                (u_charType(c) == U_NON_SPACING_MARK && i > 1) || u_charType(c) == U_COMBINING_SPACING_MARK;
    if (!fits) return refuse("a name holds only letters, digits, spaces, '-' and '_'");
  }
  // Counts code points after composing: an "e" with a separate acute accent is one character.
  std::int32_t length = text.countChar32();
  if (length < 3 || length > 20) return refuse("a name has 3 to 20 characters");
  if (text.char32At(0) == ' ' || text.char32At(text.length() - 1) == ' ')
    return refuse("a name does not begin or end with a space");
  PlayerName name;
  text.toUTF8String(name.display);
  // Folding may change the length, which is not checked again: "Straße" and "STRASSE" both get the
  // key "strasse".
  icu::UnicodeString key = folded->normalize(text, status);
  if (U_FAILURE(status)) return refuse("the name cannot be normalised");
  key.toUTF8String(name.key);
  return name;
}

}  // namespace server
