#pragma once

// Process-wide game state carried from one screen to the next. Starts at its initial
// value when the process starts and is never reset.

/// 1: restore both volumes when the app comes back to the foreground.
extern int Music;
/// Switches the screen-fit rule on; start-up sets it on every launch.
extern bool isIphone5;
/// While true the main screen ignores taps on its own buttons (the exit popup is open).
extern bool exitOpen;
/// The chosen play mode: its `whichLevel` number in the mode catalog.
extern int whichLevel;
/// The chosen level (1 to 4) of a mode with levels.
extern int sublevelNo;
/// Rows of the running Classic or Color Sequence level (25, 50, 75 or 100).
extern int classicNo;
/// Entry n (1 to 6) is the length of melody n; written by every play scene's build.
extern int colorcode[10];
/// The six melody note tables (notes 1 to 8, 0 a rest), zero-filled after each tune.
extern const int arr[100], arr1[100], arr2[100], arr3[100], arr4[100], arr5[100];
