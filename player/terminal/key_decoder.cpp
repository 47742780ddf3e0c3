#include "key_decoder.h"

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

}  // namespace

std::string extendedKey(char scan)
{
    return std::string{'\0', scan};
}

void KeyDecoder::feed(std::string_view bytes)
{
    pending_.append(bytes);
}

std::size_t KeyDecoder::frontKeyLength() const
{
    const std::string_view s = pending_;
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
    if (introducer != '[' && introducer != 'O')
        return 1;  // Esc, and the next byte begins the next key (Esc then 'a' are two keys)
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

std::string KeyDecoder::takeKey()
{
    const std::size_t length = frontKeyLength();
    if (length == 0)
        return {};
    std::string key;
    if (pending_[0] == esc && length > 1)
        key = extendedKey(length >= 3 && isFinalByte(byteAt(pending_, length - 1))
                              ? sequenceScan(std::string_view(pending_).substr(0, length))
                              : scanCode::unknown);
    else
        key = pending_.substr(0, length);
    pending_.erase(0, length);
    return key;
}

bool KeyDecoder::incomplete() const
{
    return !pending_.empty() && frontKeyLength() == 0;
}

std::string KeyDecoder::takeUnfinished()
{
    if (!incomplete())
        return takeKey();
    // An unfinished key always reaches the end of what was fed.
    std::string key;
    if (pending_ == std::string_view("\x1b"))
        key = pending_;
    else if (pending_[0] == esc)
        key = extendedKey(scanCode::unknown);
    else
        key = pending_;
    pending_.clear();
    return key;
}

void KeyDecoder::clear()
{
    pending_.clear();
}

}  // namespace notica
