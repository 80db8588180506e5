// Start-up and shutdown: the order in which the station is put together and taken apart.
#pragma once

#include <string>
#include <vector>

namespace tw {

struct Station;

inline constexpr const char* kMainCaption = "ToneWright by Orvenk - VELTA 9600 - Ver 0.01b";
inline constexpr const char* kAgwPortBusy = "AGW host port is busy!";
inline constexpr const char* kKissPortBusy = "KISS port is busy!";

struct StartupState {
  // Caption of the main window, set at start-up.
  std::string Caption;
  // The 100 ms timer was started and is to be stopped at shutdown.
  bool TimerRunning = false;
  bool Started = false;
  // What the station runs with, made at start-up (StartupSummary).
  std::vector<std::string> Summary;
};

// Initialises the subsystems, loads the settings, opens the servers, the PTT
// port and the sound input, and starts the 100 ms tick. Failures are shown
// and leave the failed piece off.
void StartUp(Station& st);
// Closes everything in the reverse direction and saves the settings last.
// False when the settings could not be saved (the error has been shown).
bool ShutDown(Station& st);
// What the station runs with, for a person to check against: one line per
// channel (modem, sound devices and rates, PTT) and one per server (address
// and port, or off), as they are after start-up opened them. Start-up keeps
// it in StartupState::Summary and writes it to the session log.
std::vector<std::string> StartupSummary(Station& st);
// Applies Priority (0 normal .. 3 time-critical) to the main thread.
void SetMainThreadPriority(Station& st);
// Warns of each channel in use whose modem RXSampleRate or TXSampleRate
// cannot carry: such a channel hears nothing, or sends what nobody can receive.
void WarnOfRatesTooLowForTheModems(Station& st);

}  // namespace tw
