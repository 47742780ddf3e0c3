/*
 * Checks how a KeyDecoder splits terminal bytes into keys when the bytes arrive in arbitrary
 * chunks. decode() drives a fresh decoder for each table row: it feeds a chunk or lets the wait
 * run out, then drains the finished keys before it goes on. printable() turns both the expected
 * and the decoded keys into visible text, so that a mismatch can be read. The second test calls
 * one decoder step by step, because decode() hides what incomplete() and clear() do between calls.
 */
#include "key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using notica::extendedKey;
using notica::KeyDecoder;

namespace {

const std::string esc = "\x1b";

// Lets the tables write scan codes as plain numbers. Codes above 127, such as 134 for F12, turn
// negative where char is signed, but printable() reads bytes as unsigned, so both sides of a
// comparison still show the same number.
std::string key(int scan)
{
    return extendedKey(static_cast<char>(scan));
}

// Stands between two chunks where the wait for the rest of a key runs out.
const std::string waitOut = "<wait runs out>";

// Feeds each chunk in turn and takes every complete key after it; at the end the wait runs out, as
// it does for the keyboard once nothing more arrives, and the key begun last is taken too.
std::vector<std::string> decode(std::vector<std::string> chunks)
{
    KeyDecoder decoder;
    std::vector<std::string> keys;
    // The closing wait is one more chunk, so the end of input takes the same path as a pause
    // between reads: {"\x1b["} alone gives key(0). The list is a copy, so the table row stays
    // unchanged.
    chunks.push_back(waitOut);
    for (const std::string& chunk : chunks) {
        if (chunk == waitOut)
            decoder.waitRanOut();
        else
            decoder.feed(chunk);
        // An empty string means that no finished key is ready, which is what ends the draining.
        for (std::string k = decoder.takeKey(); !k.empty(); k = decoder.takeKey())
            keys.push_back(k);
    }
    // After the last wait and draining nothing may be pending. EXPECT rather than ASSERT lets the
    // keys still be returned and compared.
    EXPECT_FALSE(decoder.incomplete());
    return keys;
}

std::string printable(const std::vector<std::string>& keys)
{
    std::string out;
    for (const std::string& k : keys) {
        out += '[';
        // The range starts at 0x21, so a space shows as [\32] and stays visible in a failure
        // message.
        for (unsigned char c : k)
            out += (c >= 0x21 && c < 0x7f) ? std::string(1, static_cast<char>(c))
                                           : "\\" + std::to_string(c);
        out += ']';
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> keys;
};

TEST(KeyDecoder, TurnsTerminalBytesIntoKeyPresses)
{
    // Literals such as "\xc3" "a" are split on purpose: a hex escape takes in all hex digits that
    // follow it, and a is one.
    const std::vector<Case> cases = {
        {"ordinary letters", {"ab1 "}, {"a", "b", "1", " "}},
        {"Esc alone", {esc}, {esc}},
        {"Esc and a together are Alt+a", {esc + "a"}, {key(30)}},
        {"Esc and a read apart, no wait between", {esc, "a"}, {key(30)}},
        {"Esc, the wait runs out, then a", {esc, waitOut, "a"}, {esc, "a"}},
        {"Alt with capitals, digits, signs",
         {esc + "X" + esc + "q" + esc + "1" + esc + "0" + esc + "=" + esc + "/" + esc + " "},
         {key(45), key(16), key(120), key(129), key(131), key(53), key(0)}},
        {"Alt with a UTF-8 letter", {esc + "\xc3", "\xa7x"}, {key(0), "x"}},
        {"Esc before a control byte stays Esc", {esc + "\x7f" + esc + "\x03"}, {esc, "\x7f", esc, "\x03"}},
        {"Esc before a broken UTF-8 character stays Esc", {esc + "\xc3" "a"}, {esc, "\xc3", "a"}},
        {"Esc and Alt+x", {esc + esc + "x"}, {esc, key(45)}},
        {"Esc twice", {esc + esc}, {esc, esc}},
        {"Esc then an arrow", {esc + esc + "[A"}, {esc, key(72)}},
        {"arrows in CSI form", {"\x1b[A\x1b[B\x1b[D\x1b[C"}, {key(72), key(80), key(75), key(77)}},
        {"arrows in SS3 form", {"\x1bOA\x1bOB\x1bOD\x1bOC"}, {key(72), key(80), key(75), key(77)}},
        {"Ctrl-Up keeps the key", {"\x1b[1;5A"}, {key(72)}},
        {"F1 as SS3, Linux console, VT220", {"\x1bOP\x1b[[A\x1b[11~"}, {key(59), key(59), key(59)}},
        {"F5 and F12", {"\x1b[15~\x1b[24~"}, {key(63), key(134)}},
        {"F10 and F11", {"\x1b[21~\x1b[23~"}, {key(68), key(133)}},
        {"editing keys", {"\x1b[H\x1b[F\x1b[5~\x1b[6~\x1b[2~\x1b[3~\x1b[1~\x1b[4~"},
         {key(71), key(79), key(73), key(81), key(82), key(83), key(71), key(79)}},
        {"Shift-F5 still F5", {"\x1b[15;2~"}, {key(63)}},
        {"unknown sequence is scan code 0", {"\x1b[99~\x1b[<0;3;4M\x1bOx"}, {key(0), key(0), key(0)}},
        {"sequence cut by another Esc", {"\x1b[1;" + esc + "[B"}, {key(0), key(80)}},
        {"UTF-8 letters are one key each", {"\xc3\xa7\xc5\x9f\xe2\x82\xac"},
         {"\xc3\xa7", "\xc5\x9f", "\xe2\x82\xac"}},
        {"broken UTF-8 keeps the next key", {"\xc3" "a\x80"}, {"\xc3", "a", "\x80"}},
        {"arrow split across reads", {"\x1b", "[", "A"}, {key(72)}},
        {"F12 split inside its number", {"\x1b[2", "4~x"}, {key(134), "x"}},
        {"UTF-8 split across reads", {"\xe2\x82", "\xac"}, {"\xe2\x82\xac"}},
        {"cut sequence at the end is never Esc", {"\x1b["}, {key(0)}},
        {"cut sequence, then its rest after the wait", {"\x1b[1", waitOut, "5~"}, {key(0), "5", "~"}},
        {"cut UTF-8 character keeps its bytes", {"\xe2\x82", waitOut, "a"}, {"\xe2\x82", "a"}},
        {"wait with whole keys and a cut one", {"ab\x1b", waitOut}, {"a", "b", esc}},
        {"Ctrl-C byte and Backspace", {"\x03\x7f"}, {"\x03", "\x7f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable(decode(c.chunks)), printable(c.keys));
    }
}

TEST(KeyDecoder, WaitsForTheRestOfAKeyWithoutTakingIt)
{
    KeyDecoder decoder;
    decoder.feed("\x1b");
    EXPECT_TRUE(decoder.incomplete());
    // Asking too early gives "" and must leave the bytes in place: this Esc, the O and the S below
    // still join into key(62).
    EXPECT_EQ(decoder.takeKey(), "");
    decoder.feed("O");
    EXPECT_EQ(decoder.takeKey(), "");
    // S completes the sequence and q is whole by itself, so incomplete() is false although two
    // keys still wait to be taken.
    decoder.feed("Sq");
    EXPECT_FALSE(decoder.incomplete());
    EXPECT_EQ(decoder.takeKey(), key(62));
    EXPECT_EQ(decoder.takeKey(), "q");
    EXPECT_EQ(decoder.takeKey(), "");
    EXPECT_FALSE(decoder.incomplete());

    // No key is taken between the wait and the clear, so whatever the wait left behind is still
    // there when clear() runs.
    decoder.feed("\x1b[1");
    decoder.waitRanOut();
    decoder.clear();
    decoder.feed("\x1b");
    EXPECT_TRUE(decoder.incomplete()) << "a wait before the clear cuts nothing after it";
    // Without this clear the pending Esc would join the z into an Alt key.
    decoder.clear();
    decoder.feed("z");
    EXPECT_EQ(decoder.takeKey(), "z");
}

}  // namespace
