// The note code decoder against a plain model of its pair rules: the arguments (the input split at
// NUL bytes) become the command text, and the tone table, the status and the pair count must agree.

#include "decoder.h"
#include "fuzz_check.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Entry 0 belongs to the first pair, whereas the decoder's table starts its tones at 1. After
// Overflow the lists stop before the failing pair.
struct Model {
    notica::DecodeStatus status = notica::DecodeStatus::Ok;
    std::vector<int> frequencies;
    std::vector<int> lengths;
};

// The rules, pair by pair, as plainly as they can be written.
Model decodeByTheRules(const std::string& text)
{
    Model model;
    // Both values outlive a pair: an unknown first character keeps the last frequency, with any
    // doubling already applied, so "12x2" gives 1760 and then 3520.
    float frequency = 0;
    float length = 0;
    for (std::size_t p = 0; p < text.size(); p += 2) {
        switch (text[p]) {
        case '1': frequency = 880.0f; break;
        case '2': frequency = 987.77f; break;
        case '3': frequency = 523.25f; break;
        case '4': frequency = 587.33f; break;
        case '5': frequency = 659.26f; break;
        case '6': frequency = 698.46f; break;
        case '7': frequency = 783.99f; break;
        case '8': frequency = 32000.0f; break;
        default: break;
        }
        // An odd last character is still a pair; its missing second half counts as 0 and gives
        // length 8.
        const char second = p + 1 < text.size() ? text[p + 1] : '\0';
        const int v = second >= '0' && second <= '9' ? second - '0' : 0;
        // A 9 matches no branch here, so the previous length stands, or 0 if no pair has set one
        // yet.
        if (v >= 1 && v <= 4)
            length = 5;
        else if (v >= 5 && v <= 8)
            length = 12;
        else if (v == 0)
            length = 8;
        if (v == 3 || v == 4 || v == 7 || v == 8)
            length += 3;
        if (v == 2 || v == 4 || v == 6 || v == 8)
            frequency *= 2;
        // Rounding comes after doubling: 587.33 doubles to 1174.66 and gives 1175, not 2 * 587 =
        // 1174. The carried frequency itself stays unrounded.
        const float rounded = std::nearbyint(frequency);
        // The limits are those of a signed 16-bit value; "82" reaches 64000 and overflows.
        if (rounded < -32768.0f || rounded > 32767.0f) {
            model.status = notica::DecodeStatus::Overflow;
            return model;
        }
        model.frequencies.push_back(static_cast<int>(rounded));
        model.lengths.push_back(static_cast<int>(std::nearbyint(length)));
    }
    return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args{"notica"};
    // Without this first empty argument, the input bytes would be appended to the program name.
    args.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    // Pointers are taken only once args is complete, since a growing vector moves its strings.
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    const std::string text = notica::commandText(static_cast<int>(args.size()), argv.data());
    FUZZ_CHECK(text.empty() || text[0] != ' ');
    for (char c : text)
        FUZZ_CHECK(!(c >= 'a' && c <= 'z'));

    const notica::DecodeResult result = notica::decodeNotes(text);
    const int pairs = static_cast<int>((text.size() + 1) / 2);
    FUZZ_CHECK(result.pairCount == pairs);
    // This is settled before the model runs, so too many pairs must win over an overflow among
    // them.
    if (pairs > notica::maxToneCount) {
        FUZZ_CHECK(result.status == notica::DecodeStatus::TooManyTones);
        return 0;
    }
    const Model model = decodeByTheRules(text);
    FUZZ_CHECK(result.status == model.status);
    if (model.status != notica::DecodeStatus::Ok)
        return 0;
    FUZZ_CHECK(result.table.toneCount == pairs);
    FUZZ_CHECK(result.table.toneFrequencies[0] == 0 && result.table.toneLengths[0] == 0);
    // Running past the last pair shows that unused entries stay zero.
    for (int k = 1; k <= notica::maxToneCount; ++k) {
        const int length = result.table.toneLengths[k];
        if (k > pairs) {
            FUZZ_CHECK(length == 0 && result.table.toneFrequencies[k] == 0);
            continue;
        }
        FUZZ_CHECK(length == 0 || length == 5 || length == 8 || length == 12 || length == 15);
        FUZZ_CHECK(result.table.toneFrequencies[k] == model.frequencies[k - 1]);
        FUZZ_CHECK(length == model.lengths[k - 1]);
    }
    return 0;
}
