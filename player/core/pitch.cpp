#include "pitch.h"

#include "timeline.h"

#include <cmath>

namespace notica {

int divisorOfSemitone(int semitone)
{
    // The divisors lie at least 0.005 from a whole number, far beyond a double's error.
    const double frequency = 440.0 * std::exp2((semitone - 33) / 12.0);
    return static_cast<int>(std::floor(static_cast<double>(timer::clockHz) / frequency));
}

int semitoneOfLetter(char letter)
{
    static constexpr int semitones[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
    if (letter >= 'A' && letter <= 'G')
        return semitones[letter - 'A'];
    if (letter >= 'a' && letter <= 'g')
        return semitones[letter - 'a'];
    return -1;
}

}  // namespace notica
