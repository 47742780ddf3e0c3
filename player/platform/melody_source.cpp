/*
 * Turns a parsed command line into one melody, choosing the reader by the command's notation. Note
 * codes, MIDI and beep's options each take a branch of their own and return early; the other
 * notations first get their text from the file, standard input or the joined words, then go to
 * their parser. Where the text came through standard input, the controlling terminal is opened for
 * the keys.
 */
#include "melody_source.h"

#include "basic_program.h"
#include "decoder.h"
#include "midi_input.h"
#include "mml_notation.h"
#include "rtttl_notation.h"
#include "status_text.h"

#include <cstdio>

namespace notica {

namespace {

// The text of a notation: its words joined, standard input ("-") or the file.
Result<std::string> textOf(const Command& command, ReadMelody& read)
{
    if (!command.file.empty())
        return readWholeFile(command.file, maxNotationBytes);
    // Only a lone "-" means standard input; beside other words it is joined into the text like
    // them.
    if (command.arguments.size() == 1 && command.arguments[0] == "-") {
        Result<std::string> input = readStandardInput(maxNotationBytes);
        if (input)
            read.terminal.emplace();
        // An empty error marks a stop signal and stays empty: with the option put before it, the
        // player would print it as a failure.
        return input.ok() || input.error().empty() ? input : Failure{command.option + ": " + input.error()};
    }
    if (command.arguments.empty())
        return Failure{command.option + ": " + (command.notation == Notation::Mml ? "no PLAY string given" : "no ringtone given")};
    return joinedWords(command.arguments);
}

}  // namespace

Result<ReadMelody> readMelody(const Command& command)
{
    ReadMelody read;
    if (command.notation == Notation::NoteCodes) {
        const std::string text = commandText(command.arguments);
        const DecodeResult decoded = decodeNotes(text);
        // An overflow is no Failure here: the melody is returned with the flag set, and the caller
        // has to look at it before playing.
        read.overflowed = decoded.status == DecodeStatus::Overflow;
        if (decoded.status == DecodeStatus::TooManyTones)
            return Failure{"the melody has " + std::to_string(decoded.pairCount) + " tones, more than the "
                           + std::to_string(maxToneCount) + " that can be played"};
        read.melody = melodyOf(decoded.table, noteNames(text));
        return read;
    }
    if (command.notation == Notation::Midi) {
        Result<Melody> midi = readMidiMelody(command.midi);
        if (!midi)
            return Failure{midi.error()};
        read.melody = std::move(*midi);
        if (command.midi.path == "-")
            read.terminal.emplace();
        return read;
    }
    const auto failIn = [&command](const std::string& message) { return Failure{command.option + ": " + message}; };
    std::string error;
    if (command.notation == Notation::Beep) {
        if (!parseBeep(command.arguments, read.melody, error, read.beep))
            return failIn(error);
        return read;
    }
    Result<std::string> text = textOf(command, read);
    // Passed on without failIn, as textOf() has already named the option where it is needed.
    if (!text)
        return Failure{text.error()};
    bool parsed = false;
    if (command.notation == Notation::Basic) {
        std::vector<std::string> warnings;
        // The warnings are printed before `parsed` is looked at, so they appear even when the
        // program is then refused.
        parsed = parseBasicProgram(*text, read.melody, error, warnings);
        for (const std::string& warning : warnings)
            std::fprintf(stderr, "notica: %s: %s\n", command.option.c_str(), warning.c_str());
    } else {
        // RTTTL is what remains: a notation added to the enum without a branch above would be read
        // as ringtones.
        parsed = command.notation == Notation::Mml ? parseMml(*text, read.melody, error)
                                                   : parseRtttl(*text, read.melody, error);
    }
    if (!parsed)
        return failIn(error);
    return read;
}

}  // namespace notica
