/*
 * Reads the bytes of a MIDI file or standard input, parses them and reduces them to a titled
 * melody, stopping at the first step that fails.
 */
#include "midi_input.h"

#include "midi_file.h"
#include "midi_melody.h"
#include "text_input.h"

#include <filesystem>
#include <string>
#include <utility>

namespace notica {

Result<Melody> readMidiMelody(const MidiRequest& request)
{
    const bool fromInput = request.path == "-";
    const std::string name = fromInput ? "standard input" : request.path;
    Result<std::string> bytes = fromInput ? readStandardInput(maxMidiFileBytes) : readWholeFile(request.path, maxMidiFileBytes);
    // Passed on without the name, so that the empty error of a stop signal stays empty.
    if (!bytes)
        return Failure{bytes.error()};
    std::string error;
    MidiFile file;
    Melody melody;
    if (!readMidiFile(*bytes, file, error) || !midiMelody(file, request.choice, melody, error))
        return Failure{name + ": " + error};
    // The title is offered the name without its directories: "music/song.mid" gives "song.mid".
    if (!melody.tones.empty())
        melody.parts.push_back({1, midiTitle(file, request.choice, fromInput ? name : std::filesystem::path(name).filename().string())});
    return melody;
}

}  // namespace notica
