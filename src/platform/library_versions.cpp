/*
 * Asks Qt, PortAudio and libsndfile for their versions at run time and joins the answers into one
 * text, with a fixed wording where PortAudio or libsndfile returns null.
 */
#include "platform/library_versions.h"

#include <QtGlobal>

#include <portaudio.h>
#include <sndfile.h>

#include <string_view>

namespace tw {

namespace {

// PortAudio's text names itself already ("PortAudio V19...").
std::string PortAudioLine() {
  const char* text = Pa_GetVersionText();
  if (text == nullptr) return "PortAudio (version unknown)";
  return std::string_view(text).starts_with("PortAudio") ? text : std::string("PortAudio ") + text;
}

// libsndfile's is "libsndfile-1.2.0".
std::string SndfileLine() {
  const char* text = sf_version_string();
  if (text == nullptr) return "libsndfile (version unknown)";
  std::string line = text;
  // Index 10 is the dash, so the line reads "libsndfile 1.2.0".
  if (line.starts_with("libsndfile-")) line[std::string_view("libsndfile").size()] = ' ';
  return line;
}

}  // namespace

std::string LibraryVersionsText() {
  return std::string("Qt ") + qVersion() + "\n" + PortAudioLine() + "\n" + SndfileLine() + "\n";
}

}  // namespace tw
