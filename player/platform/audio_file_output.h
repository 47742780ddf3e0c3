#pragma once
// A melody written whole into an audio file (NOTICA_OUTPUT=FILE): WAV, FLAC or Ogg Vorbis by the
// name's end, rendered as the sound device would hear it.

#include "result.h"
#include "timeline.h"

#include <string>

namespace notica {

// Writes the melody into `path`, published only once complete. Between blocks a stop signal ends the
// writing (nothing is left behind; the failure's message is empty) and Ctrl-Z stops the player for a
// while. The failure names the path and the reason.
Result<void> writeAudioFile(const Timeline& timeline, const std::string& path);

}  // namespace notica
