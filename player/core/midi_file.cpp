/*
 * Reads the bytes of a MIDI file into lists of notes and tempo changes, one list per track.
 * readMidiFile checks the header, then steps from chunk to chunk by their lengths and gives each
 * MTrk body to a fresh TrackReader. That reader moves one cursor, at_, through the body until an
 * End of Track or the end of the chunk. Lengths are compared with the bytes left before the cursor
 * moves over them, which keeps reads inside the view. The first problem ends the whole read with
 * false and a message.
 */
#include "midi_file.h"

#include <cstdio>

namespace notica {

namespace {

// Variable-length quantities take at most 4 bytes (28 bits).
constexpr int maxQuantityBytes = 4;
// The fewest bytes of a track that hold an event kept: a delta time and two data bytes.
constexpr std::uint32_t minKeptEventBytes = 3;

// The offset counts from the start of the file, not of the track, because the reader's cursor
// indexes the whole file.
std::string placeOf(int track, std::size_t offset)
{
    if (track == 0)
        return "byte " + std::to_string(offset);
    return "track " + std::to_string(track) + ", byte " + std::to_string(offset);
}

std::string hexByte(unsigned byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte & 0xFFu);
    return text;
}

// The caller must have checked that the bytes are there, and count may be at most 4 to fit the
// result. The bytes 07 A1 20 give 0x07A120, or 500000. The cast to unsigned char keeps bytes from
// 0x80 up from turning negative.
std::uint32_t bigEndian(std::string_view bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int k = 0; k < count; ++k)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    return value;
}

// Reads one track's events from bytes[begin, end), `track` counted from 1 for the messages.
class TrackReader {
public:
    // The view is not copied, so the bytes must outlive the reader. begin must not lie past end,
    // since end_ - at_ is unsigned.
    TrackReader(std::string_view bytes, std::size_t begin, std::size_t end, int track)
        : bytes_(bytes), at_(begin), end_(end), track_(track)
    {
    }

    bool read(MidiTrack& out, std::string& error)
    {
        // Deltas are unsigned and below 2^28, so the sum only grows, and a file within the size
        // limit cannot overflow 64 bits.
        std::uint64_t tick = 0;
        unsigned runningStatus = 0;
        while (at_ < end_) {
            const std::size_t eventStart = at_;
            std::uint32_t delta = 0;
            if (!quantity(delta, "delta time", error))
                return false;
            tick += delta;
            if (at_ >= end_)
                return fail(eventStart, "an event cut off by the end of its track", error);
            const std::size_t statusAt = at_;
            unsigned status = byteAt(at_);
            // A byte below 0x80 is already data, so the last channel status is used again and the
            // cursor stays put for channelEvent to read it. In 90 3C 40 00 3E 40 the second event
            // starts at 3E and becomes another note-on, for key 3E.
            if (status < 0x80) {
                if (runningStatus == 0)
                    return fail(statusAt, "running status with nothing before it", error);
                status = runningStatus;  // the data begin here
            } else {
                ++at_;
            }
            if (status == 0xFF) {
                bool endOfTrack = false;
                if (!meta(tick, out, endOfTrack, error))
                    return false;
                // Whatever follows End of Track inside the chunk is ignored.
                if (endOfTrack) {
                    out.endTick = tick;
                    return true;
                }
            } else if (status == 0xF0 || status == 0xF7) {
                std::uint32_t length = 0;
                if (!quantity(length, "sysex length", error) || !skip(length, statusAt, "sysex", error))
                    return false;
            } else if (status >= 0xF0) {
                return fail(statusAt, "status byte " + hexByte(status) + " does not belong in a MIDI file", error);
            } else {
                runningStatus = status;
                if (!channelEvent(status, tick, out, error))
                    return false;
            }
            // Events that are passed over move the end too, so a held note can last until a final
            // controller event.
            out.endTick = tick;
        }
        return true;  // no End of Track: the track ends with its chunk
    }

private:
    unsigned byteAt(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

    bool fail(std::size_t at, const std::string& what, std::string& error) const
    {
        error = placeOf(track_, at) + ": " + what;
        return false;
    }

    // Each byte gives 7 bits, high bits first, and a set top bit means another byte follows. 81 48
    // gives 1 * 128 + 72 = 200. Errors point at the first byte of the quantity.
    bool quantity(std::uint32_t& value, const char* what, std::string& error)
    {
        const std::size_t start = at_;
        value = 0;
        for (int k = 0; k < maxQuantityBytes; ++k) {
            if (at_ >= end_)
                return fail(start, std::string(what) + " cut off by the end of its track", error);
            const unsigned byte = byteAt(at_++);
            value = value << 7 | (byte & 0x7F);
            if (byte < 0x80)
                return true;
        }
        return fail(start, std::string(what) + " longer than 4 bytes (past the limit 0x0FFFFFFF)", error);
    }

    bool skip(std::uint32_t length, std::size_t eventAt, const char* what, std::string& error)
    {
        // Comparing with the bytes left, instead of adding to at_, cannot wrap, because at_ never
        // passes end_.
        if (length > end_ - at_)
            return fail(eventAt, std::string(what) + " of " + std::to_string(length) + " bytes runs past the end of its track", error);
        at_ += length;
        return true;
    }

    bool meta(std::uint64_t tick, MidiTrack& out, bool& endOfTrack, std::string& error)
    {
        // read() has already stepped over the 0xFF, so the event began one byte back.
        const std::size_t eventAt = at_ - 1;
        if (at_ >= end_)
            return fail(eventAt, "meta event cut off by the end of its track", error);
        const unsigned type = byteAt(at_++);
        std::uint32_t length = 0;
        if (!quantity(length, "meta event length", error))
            return false;
        // The start of the data is kept before skip moves the cursor; the data are read only after
        // skip has shown that they fit.
        const std::size_t data = at_;
        if (!skip(length, eventAt, "meta event", error))
            return false;
        if (type == 0x2F) {
            endOfTrack = true;
        } else if (type == 0x51 && length == 3) {
            out.events.push_back({tick, MidiEvent::Kind::Tempo, 0, 0, bigEndian(bytes_, data, 3)});
        } else if (type == 0x03 && out.name.empty()) {
            out.name.assign(bytes_.substr(data, length));
        }
        return true;
    }

    bool channelEvent(unsigned status, std::uint64_t tick, MidiTrack& out, std::string& error)
    {
        const unsigned kind = status >> 4;
        // Kinds 0xC and 0xD carry one data byte, the other channel kinds two. A wrong count here
        // would put the rest of the track out of step.
        const int dataBytes = kind == 0xC || kind == 0xD ? 1 : 2;
        unsigned data[2] = {0, 0};
        for (int k = 0; k < dataBytes; ++k) {
            if (at_ >= end_)
                return fail(at_, "an event cut off by the end of its track", error);
            data[k] = byteAt(at_);
            // Refusing bytes from 0x80 up keeps keys in 0..127, and the melody code indexes its
            // arrays by key.
            if (data[k] >= 0x80)
                return fail(at_, "status byte " + hexByte(data[k]) + " where a data byte of " + hexByte(status) + " belongs", error);
            ++at_;
        }
        const auto channel = static_cast<std::uint8_t>(status & 0x0F);
        const auto key = static_cast<std::uint8_t>(data[0]);
        // Velocity serves only to tell a start from an end: 90 3C 00 ends key 60. Other kinds are
        // read for their length and leave no event.
        if (kind == 0x9 && data[1] > 0)
            out.events.push_back({tick, MidiEvent::Kind::NoteOn, channel, key, 0});
        else if (kind == 0x8 || kind == 0x9)
            out.events.push_back({tick, MidiEvent::Kind::NoteOff, channel, key, 0});
        return true;
    }

    std::string_view bytes_;
    std::size_t at_;
    std::size_t end_;
    int track_;
};

}  // namespace

bool readMidiFile(std::string_view bytes, MidiFile& file, std::string& error)
{
    file = MidiFile();
    if (bytes.size() > maxMidiFileBytes) {
        error = "the file holds more than 16 MiB";
        return false;
    }
    // 14 bytes are the 8 of the chunk's type and length and the 6 of the shortest header. They
    // also make the fixed offsets and size() - 8 below valid.
    if (bytes.size() < 14 || bytes.substr(0, 4) != "MThd") {
        error = bytes.size() >= 4 && bytes.substr(0, 4) != "MThd" ? "byte 0: no MThd header: not a MIDI file"
                                                                    : "byte 0: a header cut off, " + std::to_string(bytes.size()) + " bytes";
        return false;
    }
    const std::uint32_t headerLength = bigEndian(bytes, 4, 4);
    if (headerLength < 6)
        return error = "byte 4: header length " + std::to_string(headerLength) + " is below 6", false;
    if (headerLength > bytes.size() - 8)
        return error = "byte 4: header length " + std::to_string(headerLength) + " runs past the end of the file", false;
    const std::uint32_t format = bigEndian(bytes, 8, 2);
    const std::uint32_t trackCount = bigEndian(bytes, 10, 2);
    const std::uint32_t division = bigEndian(bytes, 12, 2);
    if (format == 2)
        return error = "byte 8: format 2 (independent sequences) is not played", false;
    if (format > 2)
        return error = "byte 8: unknown format " + std::to_string(format), false;
    if (division & 0x8000)
        return error = "byte 12: SMPTE time division is not played, only ticks per quarter note", false;
    if (division == 0)
        return error = "byte 12: time division of 0 ticks per quarter note", false;
    file.format = static_cast<int>(format);
    file.ticksPerQuarter = static_cast<int>(division);

    // A header longer than 6 bytes is accepted and its extra bytes skipped. at cannot exceed the
    // file's size here, so the subtraction in the loop does not wrap.
    std::size_t at = 8 + headerLength;
    // Only MTrk chunks add to tracks, so chunks of other types do not use up the count. Bytes
    // after the last track named by the header are not looked at.
    while (file.tracks.size() < trackCount) {
        const int track = static_cast<int>(file.tracks.size()) + 1;
        if (bytes.size() - at < 8) {
            error = placeOf(track, at) + ": the file ends after " + std::to_string(track - 1) + " of "
                    + std::to_string(trackCount) + " tracks";
            return false;
        }
        const std::string_view type = bytes.substr(at, 4);
        const std::uint32_t length = bigEndian(bytes, at + 4, 4);
        if (length > bytes.size() - at - 8) {
            error = placeOf(track, at + 4) + ": chunk length " + std::to_string(length) + " runs past the end of the file ("
                    + std::to_string(bytes.size() - at - 8) + " bytes left)";
            return false;
        }
        const std::size_t begin = at + 8;
        // Moving on before the type is tested lets the continue below make progress, by 8 bytes
        // even for an empty chunk.
        at = begin + length;
        if (type != "MTrk")
            continue;  // chunks of other types are passed over
        file.tracks.emplace_back();
        // A kept event takes at least 3 bytes, so a chunk of 300 bytes holds at most 100 and the
        // vector never has to grow.
        file.tracks.back().events.reserve(length / minKeptEventBytes);  // no doubling on the way
        if (!TrackReader(bytes, begin, at, track).read(file.tracks.back(), error))
            return false;
        std::vector<MidiEvent>& events = file.tracks.back().events;
        // With room for 100 events, 49 lead to a shrink and 50 do not. This bounds the memory held
        // by tracks that are mostly sysex or controllers.
        if (events.capacity() / 2 > events.size())
            events.shrink_to_fit();  // a track of few notes among much else
    }
    return true;
}

}  // namespace notica
