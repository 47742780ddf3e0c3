// The terminal key decoder gives the same keys whether the bytes come whole or in pieces, so long as
// no wait runs out between the pieces. The first input bytes choose where the pieces break.

#include "fuzz_check.h"
#include "key_decoder.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

void takeAll(notica::KeyDecoder& decoder, std::vector<std::string>& keys)
{
    for (std::string key = decoder.takeKey(); !key.empty(); key = decoder.takeKey())
        keys.push_back(key);
}

std::vector<std::string> finish(notica::KeyDecoder& decoder, std::vector<std::string> keys)
{
    takeAll(decoder, keys);
    decoder.waitRanOut();
    takeAll(decoder, keys);
    FUZZ_CHECK(!decoder.incomplete());
    FUZZ_CHECK(decoder.takeKey().empty());
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Byte 0: how many of the next bytes are piece lengths (at most 8).
    const std::size_t cutCount = std::min<std::size_t>(data[0] % 9, size - 1);
    const std::uint8_t* cuts = data + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1 + cutCount), size - 1 - cutCount);

    notica::KeyDecoder whole;
    whole.feed(bytes);
    const std::vector<std::string> wholeKeys = finish(whole, {});

    notica::KeyDecoder pieces;
    std::vector<std::string> pieceKeys;
    std::size_t at = 0;
    for (std::size_t c = 0; c < cutCount && at < bytes.size(); ++c) {
        const std::size_t length = std::min<std::size_t>(cuts[c] % 8, bytes.size() - at);
        pieces.feed(bytes.substr(at, length));
        takeAll(pieces, pieceKeys);
        at += length;
    }
    pieces.feed(bytes.substr(at));
    pieceKeys = finish(pieces, pieceKeys);
    FUZZ_CHECK(pieceKeys == wholeKeys);

    // Every key is one key press: never empty; one byte, an extended key of two, or a UTF-8
    // character of at most four.
    for (const std::string& key : wholeKeys) {
        FUZZ_CHECK(!key.empty() && key.size() <= 4);
        FUZZ_CHECK(key[0] != '\0' || key.size() <= 2);
    }
    return 0;
}
