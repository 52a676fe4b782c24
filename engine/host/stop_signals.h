#pragma once

// SIGTERM and SIGINT (a session ending, a service stopping, Ctrl+C) end the program as
// closing it does: the loop that runs the frames or reads the driver's lines notices and
// stops, and the usual close writes and flushes everything.

namespace engine {

/// From here on SIGTERM and SIGINT only mark a stop asked for and wake stopSignalFd().
void catchStopSignals();
/// True once SIGTERM or SIGINT has come since catchStopSignals().
bool stopSignalled();
/// Readable once a stop is asked for (the read end of a self-pipe), for a loop that waits
/// on its input; -1 before catchStopSignals().
int stopSignalFd();

}  // namespace engine
