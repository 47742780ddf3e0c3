#include "key_decoder.h"

#include "ascii.h"

namespace notica {

namespace {

constexpr char esc = '\x1b';

unsigned char byteAt(std::string_view s, std::size_t i)
{
    return static_cast<unsigned char>(s[i]);
}

bool isParameterByte(unsigned char b) { return b >= 0x30 && b <= 0x3f; }
bool isIntermediateByte(unsigned char b) { return b >= 0x20 && b <= 0x2f; }
bool isFinalByte(unsigned char b) { return b >= 0x40 && b <= 0x7e; }
bool isContinuationByte(unsigned char b) { return (b & 0xc0) == 0x80; }

// Bytes that a UTF-8 character starting with lead has in all; 1 for a byte that starts none.
std::size_t utf8Length(unsigned char lead)
{
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 1;
}

// The key of a cursor or keypad final byte, shared by CSI and SS3; unknown for others.
char cursorScan(char final)
{
    switch (final) {
    case 'A': return scanCode::up;
    case 'B': return scanCode::down;
    case 'C': return scanCode::right;
    case 'D': return scanCode::left;
    case 'E': return scanCode::center;
    case 'H': return scanCode::home;
    case 'F': return scanCode::end;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<char>(scanCode::f1 + (final - 'P'));
    default: return scanCode::unknown;
    }
}

// The key of "ESC [ n ~" (VT220 and xterm editing and function keys).
char tildeScan(int n)
{
    switch (n) {
    case 1: case 7: return scanCode::home;
    case 2: return scanCode::insert;
    case 3: return scanCode::del;
    case 4: case 8: return scanCode::end;
    case 5: return scanCode::pageUp;
    case 6: return scanCode::pageDown;
    case 11: case 12: case 13: case 14: case 15: return static_cast<char>(scanCode::f1 + (n - 11));
    case 17: case 18: case 19: case 20: case 21: return static_cast<char>(scanCode::f1 + 5 + (n - 17));
    case 23: return scanCode::f11;
    case 24: return scanCode::f12;
    default: return scanCode::unknown;
    }
}

// The scan code of a complete escape sequence seq (ESC included).
char sequenceScan(std::string_view seq)
{
    if (seq.size() < 3)
        return scanCode::unknown;
    const char final = seq.back();
    if (seq[1] == 'O') {
        // SS3; some terminals put a modifier between, as in "ESC O 5 P".
        return cursorScan(final);
    }
    // CSI: seq[1] == '['
    const std::string_view body = seq.substr(2, seq.size() - 3);
    if (!body.empty() && body[0] == '[') {
        // The Linux console's F1 to F5: "ESC [ [ A" to "ESC [ [ E".
        return body.size() == 1 && final >= 'A' && final <= 'E'
                   ? static_cast<char>(scanCode::f1 + (final - 'A'))
                   : scanCode::unknown;
    }
    for (char c : body) {
        // Only plain numeric parameters: a private marker (<, =, >, ?) or an intermediate byte
        // makes a report or a key we do not know.
        if (!(c >= '0' && c <= '9') && c != ';')
            return scanCode::unknown;
    }
    if (final == '~') {
        int n = 0;
        for (char c : body) {
            if (c == ';')
                break;
            n = n * 10 + (c - '0');
            if (n > 1000)
                return scanCode::unknown;
        }
        return tildeScan(n);
    }
    if (final == 'Z')
        return scanCode::shiftTab;
    return cursorScan(final);
}

// The PC's scan code for Alt with the character c (US layout); unknown for others.
char altScan(char c)
{
    static constexpr std::string_view rows[] = {"qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    static constexpr int rowStart[] = {16, 30, 43};
    c = lowerAscii(c);
    for (int row = 0; row < 3; ++row) {
        if (const std::size_t at = rows[row].find(c); at != std::string_view::npos)
            return static_cast<char>(rowStart[row] + static_cast<int>(at));
    }
    if (c >= '1' && c <= '9')
        return static_cast<char>(120 + (c - '1'));
    switch (c) {
    case '0': return static_cast<char>(129);
    case '-': return static_cast<char>(130);
    case '=': return static_cast<char>(131);
    default: return scanCode::unknown;
    }
}

// Length of the complete key at the front of s, or 0 when s only begins one (or is empty).
std::size_t keyLength(std::string_view s)
{
    if (s.empty())
        return 0;
    const unsigned char lead = byteAt(s, 0);
    if (lead != esc) {
        const std::size_t want = utf8Length(lead);
        for (std::size_t i = 1; i < want; ++i) {
            if (i >= s.size())
                return 0;
            if (!isContinuationByte(byteAt(s, i)))
                return i;  // a broken character: what came of it is one key
        }
        return want;
    }
    if (s.size() < 2)
        return 0;
    const char introducer = s[1];
    if (introducer != '[' && introducer != 'O') {
        const unsigned char next = byteAt(s, 1);
        if (next >= 0x20 && next <= 0x7e)
            return 2;  // Alt with a printable ASCII character
        const std::size_t want = utf8Length(next);
        if (want == 1)
            return 1;  // Esc, and the control byte behind it is the next key
        for (std::size_t i = 1; i < want; ++i) {
            if (1 + i >= s.size())
                return 0;
            if (!isContinuationByte(byteAt(s, 1 + i)))
                return 1;  // Esc, then a broken character
        }
        return 1 + want;  // Alt with a UTF-8 character
    }
    std::size_t i = 2;
    if (introducer == '[' && i < s.size() && s[i] == '[') {
        // Linux console: "ESC [ [" and one more byte.
        if (s.size() < 4)
            return 0;
        return isFinalByte(byteAt(s, 3)) ? 4 : 3;
    }
    while (i < s.size() && isParameterByte(byteAt(s, i)))
        ++i;
    if (introducer == '[') {
        while (i < s.size() && isIntermediateByte(byteAt(s, i)))
            ++i;
    }
    if (i >= s.size())
        return 0;
    // A byte that cannot stand in the sequence ends it as it is; that byte begins the next key.
    return isFinalByte(byteAt(s, i)) ? i + 1 : i;
}

// The key of the complete key bytes (keyLength() long).
std::string completeKey(std::string_view bytes)
{
    if (bytes[0] != esc || bytes.size() == 1)
        return std::string(bytes);
    if (bytes[1] != '[' && bytes[1] != 'O')
        return extendedKey(bytes.size() == 2 ? altScan(bytes[1]) : scanCode::unknown);
    return extendedKey(bytes.size() >= 3 && isFinalByte(byteAt(bytes, bytes.size() - 1))
                           ? sequenceScan(bytes)
                           : scanCode::unknown);
}

// The key of bytes that began a key when the wait for its rest ran out.
std::string cutKey(std::string_view bytes)
{
    if (bytes == std::string_view("\x1b"))
        return std::string(bytes);
    if (bytes[0] == esc)
        return extendedKey(scanCode::unknown);
    return std::string(bytes);
}

}  // namespace

std::string extendedKey(char scan)
{
    return std::string{'\0', scan};
}

void KeyDecoder::feed(std::string_view bytes)
{
    pending_.append(bytes);
}

KeyDecoder::Front KeyDecoder::front() const
{
    if (finished_ == 0)
        return {keyLength(pending_), false};
    // A key begun before the wait ran out ends there at the latest.
    const std::size_t length = keyLength(std::string_view(pending_).substr(0, finished_));
    return length == 0 ? Front{finished_, true} : Front{length, false};
}

std::string KeyDecoder::takeKey()
{
    const Front key = front();
    if (key.length == 0)
        return {};
    const std::string_view bytes = std::string_view(pending_).substr(0, key.length);
    std::string taken = key.cut ? cutKey(bytes) : completeKey(bytes);
    pending_.erase(0, key.length);
    finished_ = finished_ > key.length ? finished_ - key.length : 0;
    return taken;
}

bool KeyDecoder::incomplete() const
{
    return !pending_.empty() && front().length == 0;
}

void KeyDecoder::waitRanOut()
{
    finished_ = pending_.size();
}

void KeyDecoder::clear()
{
    pending_.clear();
    finished_ = 0;
}

}  // namespace notica
