// Keeps the game library non-empty while its units are being written.
