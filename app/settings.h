#pragma once

// The player's settings: read from the store at start-up, changed from the settings panel,
// each written (and flushed) under its own key the moment it changes.

/// Sound effects are played (true unless the player turned them off).
bool soundEffectsOn();
/// Balloons carry the mark of their colour.
bool colorMarksOn();
/// A wrong tap that ends a game buzzes the phone (true unless the player turned it off).
bool vibrationOn();

/// Reads the settings from the store; start-up calls it.
void loadSettings();
/// Changes a setting and stores it.
void setSoundEffectsOn(bool on);
void setColorMarksOn(bool on);
void setVibrationOn(bool on);

/// The short buzz of a wrong tap that ends a game, unless vibration is off.
void buzzWrongTap();
