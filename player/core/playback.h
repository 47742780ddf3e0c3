#pragma once
// The playback loop: sounds a tone table back to back and takes one key per tone.

#include "decoder.h"
#include "keyboard.h"
#include "tone_output.h"

namespace notica {

enum class PlaybackEnd {
    Finished,     // every tone sounded, the last to its full length
    Escaped,      // Esc stopped the melody at the end of the tone during which it was pressed
    Interrupted,  // the output reported a stop request (a signal); the sound is off
};

// Sounds tones 1..toneCount of the table on the output, calling takeKey once as each tone takes over;
// Esc ends with the sounding tone, any other key is thrown away. An empty table returns Finished
// without touching the output or the keyboard. Neither the output nor the keyboard is owned.
PlaybackEnd playMelody(const ToneTable& table, ToneOutput& output, Keyboard& keyboard);

}  // namespace notica
