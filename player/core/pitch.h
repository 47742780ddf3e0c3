#pragma once
// The equal-tempered pitches the melody notations reach, as timer divisors.

namespace notica {

// The semitones the notations reach: 0 is the C of 65.41 Hz, 33 the A of 440 Hz, 83 the B of 7902 Hz;
// -12 is the C of 32.70 Hz (an RTTTL octave 1).
inline constexpr int lowestSemitone = -12;
inline constexpr int highestSemitone = 83;
inline constexpr int semitoneCount = 84;  // from 0, the C of 65.41 Hz, up to 83

// The timer divisor of `semitone` (lowestSemitone to highestSemitone), floor(1193180 / f) with
// f = 440 * 2^((semitone - 33) / 12).
int divisorOfSemitone(int semitone);

// The semitone of a note letter above the C of its octave (c 0, d 2, e 4, f 5, g 7, a 9, b 11), either
// case; -1 for any other character.
int semitoneOfLetter(char letter);

}  // namespace notica
