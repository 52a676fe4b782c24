#pragma once

// The modes the game's rules describe, as the tests that check their facts name them. The
// catalog holds them first, numbered 1 to kRulesModes; a mode added after them is the
// catalog's alone, and a test that means every mode reads the catalog instead.

/// How many modes the rules describe: six.
inline constexpr int kRulesModes = 6;
