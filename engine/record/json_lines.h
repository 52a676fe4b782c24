#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace engine {

// Limits on the JSON lines the driver and the replay reader take. A command is an object of
// plain fields and a replay header holds one more level (the stored progress), so anything
// deeper or longer is refused before it is parsed: the parser's memory grows with both.

/// The deepest nesting of arrays and objects a line may have (a replay header needs 2).
constexpr int kDeepestJson = 8;
/// The longest line in bytes.
constexpr std::size_t kLongestJsonLine = 1 << 20;

/// Reads one line (without its '\n') into line, keeping at most kLongestJsonLine + 1 bytes,
/// so a longer line shows as longer while the rest of it is skipped at constant memory.
/// False at the end of the input when no line was left.
bool readJsonLine(std::istream& in, std::string& line);

/// True when text is well-formed UTF-8 (no overlong forms, surrogates or code points past
/// U+10FFFF): only such text can be carried by a JSON string.
bool isUtf8(std::string_view text);
/// The text with every byte that is not part of well-formed UTF-8 written as \xNN, for naming
/// such text in a log line.
std::string escapedUtf8(std::string_view text);

/// Whether brackets outside strings nest deeper than `deepest` (checked before parsing: a
/// parser's depth is a stack's).
bool jsonNestedDeeperThan(std::string_view text, int deepest);
/// Why text is too deep or too long to be parsed, or empty when it is within the limits.
std::string jsonLineFault(std::string_view text);

}  // namespace engine
