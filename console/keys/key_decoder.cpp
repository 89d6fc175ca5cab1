#include "console/keys/key_decoder.hpp"

#include <algorithm>
#include <string>

#include "console/code_page_437.hpp"
#include "console/keys/key_sequence_table.hpp"
#include "console/terminal/typed_charset.hpp"

namespace console {
namespace {

constexpr std::uint8_t ALT_O = 24;  // ESC O with nothing of a sequence after it
constexpr std::uint8_t CTRL_2 = 3;  // byte 0 from the terminal

// The PC key numbers of one key alone and with Shift, Ctrl or Alt. Shift with a cursor key
// gives the key's own number on the PC, so those rows repeat the plain number.
struct PcKeys {
    std::uint8_t plain, shift, ctrl, alt;
};

// Keys sent as CSI <number> ~ (VT220 style: xterm, VTE, tmux, screen, rxvt, Linux console).
struct TildeKey {
    std::string_view number;
    PcKeys keys;
};

constexpr TildeKey TILDE_KEYS[] = {
    {"1", {71, 71, 119, DROPPED}},      // Home (Linux console, tmux, screen)
    {"2", {82, 82, DROPPED, DROPPED}},  // Ins
    {"3", {83, 83, DROPPED, DROPPED}},  // Del
    {"4", {79, 79, 117, DROPPED}},      // End (Linux console, tmux, screen)
    {"5", {73, 73, 132, DROPPED}},      // PgUp
    {"6", {81, 81, 118, DROPPED}},      // PgDn
    {"7", {71, 71, 119, DROPPED}},      // Home (rxvt)
    {"8", {79, 79, 117, DROPPED}},      // End (rxvt)
    {"11", {59, 84, 94, 104}},          // F1 to F4 (rxvt, VT220 mode)
    {"12", {60, 85, 95, 105}},
    {"13", {61, 86, 96, 106}},
    {"14", {62, 87, 97, 107}},
    {"15", {63, 88, 98, 108}},  // F5
    {"17", {64, 89, 99, 109}},  // F6 to F10
    {"18", {65, 90, 100, 110}},
    {"19", {66, 91, 101, 111}},
    {"20", {67, 92, 102, 112}},
    {"21", {68, 93, 103, 113}},
    {"23", {133, 135, 137, 139}},  // F11 (rxvt and the Linux console: also Shift+F1)
    {"24", {134, 136, 138, 140}},  // F12 (also Shift+F2 there)
    // F13 to F20, which rxvt and the Linux console send for Shift+F3 to Shift+F10.
    {"25", {86, DROPPED, DROPPED, DROPPED}},
    {"26", {87, DROPPED, DROPPED, DROPPED}},
    {"28", {88, DROPPED, DROPPED, DROPPED}},
    {"29", {89, DROPPED, DROPPED, DROPPED}},
    {"31", {90, DROPPED, DROPPED, DROPPED}},
    {"32", {91, DROPPED, DROPPED, DROPPED}},
    {"33", {92, DROPPED, DROPPED, DROPPED}},
    {"34", {93, DROPPED, DROPPED, DROPPED}},
};

// Keys sent with a letter as final byte: CSI X or SS3 X, modified as CSI 1 ; m X.
struct LetterKey {
    char final;
    bool csiPlain;  // also sent as CSI X (normal cursor mode); F1 to F4 only come as SS3 X
    PcKeys keys;
};

constexpr LetterKey LETTER_KEYS[] = {
    {'A', true, {72, 72, DROPPED, DROPPED}},  // Up
    {'B', true, {80, 80, DROPPED, DROPPED}},  // Down
    {'C', true, {77, 77, 116, DROPPED}},      // Right
    {'D', true, {75, 75, 115, DROPPED}},      // Left
    {'H', true, {71, 71, 119, DROPPED}},      // Home
    {'F', true, {79, 79, 117, DROPPED}},      // End
    {'P', false, {59, 84, 94, 104}},          // F1 to F4
    {'Q', false, {60, 85, 95, 105}},         {'R', false, {61, 86, 96, 106}},
    {'S', false, {62, 87, 97, 107}},
};

struct PlainSequence {
    std::string_view bytes;
    std::uint8_t keyNumber;
};

// Forms that follow no template.
constexpr PlainSequence OTHER_SEQUENCES[] = {
    {"\033[Z", 15},  // Shift+Tab
    {"\033[a", 72},      {"\033[b", 80},      {"\033[c", 77},
    {"\033[d", 75},                                             // rxvt: Shift+arrows
    {"\033Oa", DROPPED}, {"\033Ob", DROPPED},                   // rxvt: Ctrl+Up, Ctrl+Down
    {"\033Oc", 116},     {"\033Od", 115},                       // rxvt: Ctrl+Right, Ctrl+Left
    {"\033[[A", 59},     {"\033[[B", 60},     {"\033[[C", 61},  // Linux console: F1 to F5
    {"\033[[D", 62},     {"\033[[E", 63},
};

// The xterm modifier parameter: 2 Shift, 3 Alt, 5 Ctrl. The combinations have no PC key.
struct Modifier {
    char parameter;
    std::uint8_t PcKeys::*column;
};
constexpr Modifier MODIFIERS[] = {{'2', &PcKeys::shift}, {'3', &PcKeys::alt}, {'5', &PcKeys::ctrl}};

constexpr std::size_t countCsiPlain() {
    std::size_t n = 0;
    for (const LetterKey& k : LETTER_KEYS) n += k.csiPlain ? 1 : 0;
    return n;
}

// Tilde keys: plain, three modifiers, rxvt's $ (Shift) and ^ (Ctrl). Letter keys: SS3,
// three modifiers, and CSI where the key has that form.
constexpr std::size_t SEQUENCE_COUNT = std::size(TILDE_KEYS) * 6 + std::size(LETTER_KEYS) * 4 +
                                       countCsiPlain() + std::size(OTHER_SEQUENCES);

struct SequenceTable {
    std::array<KeySequence, SEQUENCE_COUNT> entries{};
    std::size_t count = 0;

    constexpr void add(std::initializer_list<std::string_view> parts, std::uint8_t keyNumber) {
        KeySequence& entry = entries[count++];
        for (std::string_view part : parts)
            for (char ch : part) entry.text[entry.size++] = ch;
        entry.keyNumber = keyNumber;
    }
};

constexpr SequenceTable buildSequenceTable() {
    SequenceTable table;
    for (const TildeKey& k : TILDE_KEYS) {
        table.add({"\033[", k.number, "~"}, k.keys.plain);
        for (const Modifier& m : MODIFIERS)
            table.add({"\033[", k.number, ";", {&m.parameter, 1}, "~"}, k.keys.*m.column);
        table.add({"\033[", k.number, "$"}, k.keys.shift);
        table.add({"\033[", k.number, "^"}, k.keys.ctrl);
    }
    for (const LetterKey& k : LETTER_KEYS) {
        const std::string_view final{&k.final, 1};
        table.add({"\033O", final}, k.keys.plain);
        if (k.csiPlain) table.add({"\033[", final}, k.keys.plain);
        for (const Modifier& m : MODIFIERS)
            table.add({"\033[1;", {&m.parameter, 1}, final}, k.keys.*m.column);
    }
    for (const PlainSequence& s : OTHER_SEQUENCES) table.add({s.bytes}, s.keyNumber);
    return table;
}

constexpr SequenceTable SEQUENCE_TABLE = buildSequenceTable();
static_assert(SEQUENCE_TABLE.count == SEQUENCE_COUNT);

// Alt with a letter, a digit, - or = : the PC key number of that key; 0 for the rest.
constexpr std::array<std::uint8_t, 128> ALT_KEYS = [] {
    std::array<std::uint8_t, 128> table{};
    const auto row = [&table](std::string_view keys, int first) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto number = static_cast<std::uint8_t>(first + static_cast<int>(i));
            const auto ch = static_cast<std::uint8_t>(keys[i]);
            table[ch] = number;
            if (ch >= 'a' && ch <= 'z') table[ch - 'a' + 'A'] = number;  // Alt+Shift: same key
        }
    };
    row("qwertyuiop", 16);
    row("asdfghjkl", 30);
    row("zxcvbnm", 44);
    row("1234567890-=", 120);
    return table;
}();

Text twoByteKey(std::uint8_t keyNumber) {
    if (keyNumber == DROPPED) return {};
    return Text{'\0', static_cast<char>(keyNumber)};
}

DecodedKey waitForMore() { return {true, 0, {}}; }
DecodedKey dropped(std::size_t length) { return {false, length, {}}; }
DecodedKey oneByte(std::uint8_t code) { return {false, 1, Text(1, static_cast<char>(code))}; }

// A skipped sequence has ended after length more bytes; the next byte is decoded afresh.
DecodedKey skipEnded(SequenceSkip& skip, std::size_t length) {
    skip = {};
    return dropped(length);
}

// Every byte so far belongs to the skipped sequence; more of it is to come.
DecodedKey skipGoesOn(SequenceSkip& skip, std::size_t length) {
    skip.length += length;
    return {true, length, {}};
}

std::uint8_t byteAt(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

std::uint8_t findKeyNumber(std::string_view bytes) {
    for (const KeySequence& entry : SEQUENCE_TABLE.entries)
        if (entry.bytes() == bytes) return entry.keyNumber;
    return DROPPED;
}

bool isKnownSequence(std::string_view bytes) {
    return std::ranges::any_of(SEQUENCE_TABLE.entries,
                               [bytes](const KeySequence& e) { return e.bytes() == bytes; });
}

// One UTF-8 character; an invalid or overlong form is dropped up to the first byte that
// cannot continue it, so that byte is decoded on its own.
DecodedKey decodeUtf8(std::string_view s, bool expired) {
    const std::uint8_t lead = byteAt(s, 0);
    std::size_t continuations = 0;
    char32_t codePoint = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the next continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        codePoint = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        codePoint = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return dropped(1);
    }
    for (std::size_t i = 1; i <= continuations; ++i) {
        if (i >= s.size()) return expired ? dropped(i) : waitForMore();
        const std::uint8_t next = byteAt(s, i);
        if (next < low || next > high) return dropped(i);
        low = 0x80;
        high = 0xBF;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    const std::uint8_t code = typedCodeOf(codePoint);
    if (code == 0) return dropped(continuations + 1);
    return {false, continuations + 1, Text(1, static_cast<char>(code))};
}

// The step from bytes to a character: UTF-8, or the terminal's own character set (typed).
DecodedKey decodeCharacter(std::string_view s, bool expired, const TypedCharset* typed) {
    if (typed == nullptr) return decodeUtf8(s, expired);
    const TypedCharacter t = decodeTyped(*typed, s, expired);
    return {t.partial, t.length, t.code == 0 ? Text{} : Text(1, static_cast<char>(t.code))};
}

constexpr std::uint8_t BEL = 7, CAN = 24, SUB = 26;
// The C1 controls that introduce a sequence, as the 8-bit forms of ESC [ (CSI), ESC O (SS3),
// ESC P (DCS), ESC X (SOS), ESC ] (OSC), ESC ^ (PM), ESC _ (APC), and the string terminator.
constexpr std::uint8_t C1_SS3 = 0x8F, C1_DCS = 0x90, C1_SOS = 0x98, C1_CSI = 0x9B, C1_ST = 0x9C,
                       C1_OSC = 0x9D, C1_PM = 0x9E, C1_APC = 0x9F;

bool startsString(std::uint8_t b) {
    return b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X';
}

// A byte a control string cannot hold: a C0 control other than BEL, CAN, SUB, ESC and the
// format effectors BS to CR. It ends the string and is a key of its own, so Ctrl+] typed right
// after Alt+P or Alt+X, or inside a reply that never ends, still ends the session.
bool endsStringAsKey(std::uint8_t b) {
    return b < 0x20 && (b < 8 || b > 13) && b != BEL && b != CAN && b != SUB && b != 27;
}

struct C1Control {
    bool partial = false;    // C2 at the end of the bytes: its second byte has not come yet
    std::size_t length = 0;  // 0: no C1 control at the front
    std::uint8_t control = 0;
};

// A C1 control at the front of s, which starts with a byte from 128 up. In UTF-8 a byte 0x80
// to 0x9F cannot start a character, so it is the control itself, as an 8-bit terminal sends
// it; C2 80 to C2 9F are the controls as UTF-8. No character of code page 437 is among them.
// In another character set the byte is a control where the set has no character for it.
C1Control c1ControlAt(std::string_view s, bool expired, const TypedCharset* typed) {
    const std::uint8_t b = byteAt(s, 0);
    if (typed != nullptr)
        return b <= 0x9F && typed->controls[b - 0x80] ? C1Control{false, 1, b} : C1Control{};
    if (b <= 0x9F) return {false, 1, b};
    if (b != 0xC2) return {};
    if (s.size() < 2) return expired ? C1Control{} : C1Control{true, 0, 0};
    const std::uint8_t next = byteAt(s, 1);
    if (next >= 0x80 && next <= 0x9F) return {false, 2, next};
    return {};
}

// The rest of a control sequence too long to be held: parameter and intermediate bytes up to
// and with the final byte. Any other byte ends it before that byte.
DecodedKey skipControl(std::string_view s, SequenceSkip& skip) {
    std::size_t i = 0;
    while (i < s.size() && byteAt(s, i) >= 0x20 && byteAt(s, i) <= 0x3F) ++i;
    if (i == s.size()) return skipGoesOn(skip, i);
    const std::uint8_t final = byteAt(s, i);
    return skipEnded(skip, final >= 0x40 && final <= 0x7E ? i + 1 : i);
}

// The body of a string sequence, used up as it arrives, whatever its length, up to and with
// its end: BEL, ST (ESC \ or the C1 control ST); CAN and SUB cancel it. An ESC followed by
// anything else, or another C1 control, ends it before that byte, which starts anew, as a
// terminal takes it; so does a byte that it cannot hold (endsStringAsKey). Characters of
// several bytes are stepped over whole: the second byte of UTF-8 Ü is 9C, no ST. At most the
// start of one character or an ESC is held for the next read.
DecodedKey skipString(std::string_view s, bool expired, SequenceSkip& skip,
                      const TypedCharset* typed) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t b = byteAt(s, i);
        if (b == BEL || b == CAN || b == SUB) return skipEnded(skip, i + 1);
        if (endsStringAsKey(b)) return skipEnded(skip, i);
        if (b == 27) {
            if (i + 1 < s.size()) return skipEnded(skip, s[i + 1] == '\\' ? i + 2 : i);
            if (expired) return skipEnded(skip, i + 1);
            return skipGoesOn(skip, i);  // the ESC waits for the byte after it
        }
        if (b < 0x80) {
            ++i;
            continue;
        }
        const std::string_view rest = s.substr(i);
        const C1Control c1 = c1ControlAt(rest, expired, typed);
        if (c1.partial) return skipGoesOn(skip, i);
        if (c1.length > 0) return skipEnded(skip, c1.control == C1_ST ? i + c1.length : i);
        const DecodedKey character = decodeCharacter(rest, expired, typed);
        if (character.partial) return skipGoesOn(skip, i);
        i += character.length;
    }
    return skipGoesOn(skip, s.size());
}

// A string sequence whose introducer takes the first introducer bytes of s.
DecodedKey decodeString(std::string_view s, std::size_t introducer, bool expired,
                        SequenceSkip& skip, const TypedCharset* typed) {
    skip = {SequenceSkip::Kind::String, introducer};
    const DecodedKey body = skipString(s.substr(introducer), expired, skip, typed);
    return {body.partial, body.length + introducer, {}};
}

// ESC and a string introducer. With nothing after it, or a byte after it that no string holds,
// it is Alt with that key (Alt+P and Alt+X; Alt with ] ^ _ is no key).
DecodedKey decodeStringStart(std::string_view s, bool expired, SequenceSkip& skip,
                             const TypedCharset* typed) {
    if (s.size() == 2 && !expired) return waitForMore();
    if (s.size() == 2 || endsStringAsKey(byteAt(s, 2)))
        return {false, 2, twoByteKey(ALT_KEYS[byteAt(s, 1)])};
    return decodeString(s, 2, expired, skip, typed);
}

enum class Extent { Incomplete, Complete, Broken, TooLong };
struct SequenceExtent {
    Extent kind;
    std::size_t length;  // Complete: the whole sequence; Broken: the bytes before the break
};

// xterm's X10 mouse report: ESC [ M and three bytes of button and position, each 32 and up
// (any byte to 255). A terminal sends them when a program before this one left mouse
// reporting on. A control byte cannot be one of them and breaks the report there.
constexpr std::size_t MOUSE_REPORT_LENGTH = 6;

SequenceExtent scanMouseReport(std::string_view s) {
    for (std::size_t i = 3; i < MOUSE_REPORT_LENGTH; ++i) {
        if (i == s.size()) return {Extent::Incomplete, i};
        if (byteAt(s, i) < 0x20) return {Extent::Broken, i};
    }
    return {Extent::Complete, MOUSE_REPORT_LENGTH};
}

// How far the control sequence at the front of s reaches (s starts with ESC [ or ESC O):
// parameter bytes, intermediate bytes, one final byte. A control byte, ESC, DEL or a byte
// from 128 up cannot belong to a sequence and breaks it there.
SequenceExtent scanControlSequence(std::string_view s, std::size_t limit) {
    const std::size_t end = std::min(s.size(), limit);
    std::size_t i = 2;
    if (s[1] == '[' && s.size() > 2 && s[2] == '[') {  // Linux console: ESC [ [ and a letter
        if (s.size() < 4) return {Extent::Incomplete, s.size()};
        const std::uint8_t final = byteAt(s, 3);
        return final >= 0x40 && final <= 0x7E ? SequenceExtent{Extent::Complete, 4}
                                              : SequenceExtent{Extent::Broken, 3};
    }
    if (s[1] == '[' && s.size() > 2 && s[2] == 'M') return scanMouseReport(s);
    while (i < end && byteAt(s, i) >= 0x30 && byteAt(s, i) <= 0x3F) ++i;
    while (i < end && byteAt(s, i) >= 0x20 && byteAt(s, i) <= 0x2F) {
        // rxvt ends its Shift forms with $, which is an intermediate byte in the standard.
        if (s[i] == '$' && isKnownSequence(s.substr(0, i + 1))) return {Extent::Complete, i + 1};
        ++i;
    }
    if (i == s.size()) return {Extent::Incomplete, i};
    if (i == limit) return {Extent::TooLong, i};
    const std::uint8_t next = byteAt(s, i);
    if (next >= 0x40 && next <= 0x7E) return {Extent::Complete, i + 1};
    return {Extent::Broken, i};
}

// ESC [ ... or ESC O ...: a table entry, or dropped whole. ESC O with nothing of a sequence
// after it is Alt+O. limit: the longest the sequence may be held; a longer one is skipped.
DecodedKey decodeControlSequence(std::string_view s, bool expired, SequenceSkip& skip,
                                 std::size_t limit = MAX_SEQUENCE_LENGTH) {
    const SequenceExtent extent = scanControlSequence(s, limit);
    const bool altO = s[1] == 'O' && extent.length == 2;
    switch (extent.kind) {
        case Extent::Complete:
            return {false, extent.length, twoByteKey(findKeyNumber(s.substr(0, extent.length)))};
        case Extent::Broken: return {false, extent.length, altO ? twoByteKey(ALT_O) : Text{}};
        case Extent::TooLong: {
            skip = {SequenceSkip::Kind::Control, extent.length};
            const DecodedKey rest = skipControl(s.substr(extent.length), skip);
            return {rest.partial, extent.length + rest.length, {}};
        }
        case Extent::Incomplete: break;
    }
    if (!expired) return waitForMore();
    return {false, extent.length, altO ? twoByteKey(ALT_O) : Text{}};
}

// Alt with a function key in the ESC prefix form (xterm's metaSendsEscape, rxvt).
std::uint8_t altKeyNumber(std::uint8_t keyNumber) {
    if (keyNumber >= 59 && keyNumber <= 68) return static_cast<std::uint8_t>(keyNumber + 45);
    if (keyNumber == 133 || keyNumber == 134) return static_cast<std::uint8_t>(keyNumber + 6);
    return DROPPED;
}

// ESC ESC: Alt+Esc, or the ESC prefix before a whole sequence. Before a string sequence the
// first ESC alone is used up (Alt+Esc is no key) and the second starts the string.
DecodedKey decodeDoubleEscape(std::string_view s, bool expired, SequenceSkip& skip) {
    if (s.size() == 2) return expired ? dropped(2) : waitForMore();
    if (startsString(byteAt(s, 2))) return dropped(1);
    if (s[2] != '[' && s[2] != 'O') return dropped(2);
    const DecodedKey inner =
        decodeControlSequence(s.substr(1), expired, skip, MAX_SEQUENCE_LENGTH - 1);
    if (inner.partial && inner.length == 0) return inner;
    const std::uint8_t keyNumber =
        inner.key.size() == 2 ? altKeyNumber(static_cast<std::uint8_t>(inner.key[1])) : DROPPED;
    return {inner.partial, inner.length + 1, twoByteKey(keyNumber)};
}

// An 8-bit CSI or SS3 and what follows, decoded as its 7-bit form ESC [ or ESC O: the same
// keys, the same sequences dropped. Only as much of s as a held sequence may take is copied.
DecodedKey decodeEightBitControl(std::string_view s, std::size_t introducer, char form,
                                 bool expired, SequenceSkip& skip) {
    std::string sevenBit{ESC, form};
    sevenBit.append(s.substr(introducer, MAX_SEQUENCE_LENGTH));
    DecodedKey d = decodeControlSequence(sevenBit, expired, skip);
    if (d.partial && d.length == 0) return d;
    d.length = d.length - 2 + introducer;
    if (d.key == twoByteKey(ALT_O)) d.key.clear();  // an SS3 alone is no Alt key
    if (!d.partial) return d;
    // Too long to be held: the skip goes on over what was not copied.
    const DecodedKey rest = skipControl(s.substr(d.length), skip);
    return {rest.partial, d.length + rest.length, {}};
}

// A C1 control typed at the front of s: the introducers start their sequences, every other
// one (ST alone among them) is dropped.
DecodedKey decodeC1(std::string_view s, const C1Control& c1, bool expired, SequenceSkip& skip,
                    const TypedCharset* typed) {
    switch (c1.control) {
        case C1_CSI: return decodeEightBitControl(s, c1.length, '[', expired, skip);
        case C1_SS3: return decodeEightBitControl(s, c1.length, 'O', expired, skip);
        case C1_DCS:
        case C1_SOS:
        case C1_OSC:
        case C1_PM:
        case C1_APC: return decodeString(s, c1.length, expired, skip, typed);
        default: return dropped(c1.length);
    }
}

DecodedKey decodeEscape(std::string_view s, bool expired, SequenceSkip& skip,
                        const TypedCharset* typed) {
    if (s.size() == 1) return expired ? oneByte(27) : waitForMore();
    const std::uint8_t next = byteAt(s, 1);
    if (next == '[' || next == 'O') return decodeControlSequence(s, expired, skip);
    if (next == 27) return decodeDoubleEscape(s, expired, skip);
    if (startsString(next)) return decodeStringStart(s, expired, skip, typed);
    if (next < 128) return {false, 2, twoByteKey(ALT_KEYS[next])};  // Alt with that key
    const C1Control c1 = c1ControlAt(s.substr(1), expired, typed);
    if (c1.partial) return waitForMore();
    if (c1.length > 0) return dropped(1);  // a prefix ESC: the control starts its own sequence
    const DecodedKey character = decodeCharacter(s.substr(1), expired, typed);  // Alt, non-ASCII
    if (character.partial) return character;
    return dropped(character.length + 1);
}

DecodedKey decodeByte(std::uint8_t b, std::uint8_t eraseCharacter) {
    if (b == 0) return {false, 1, twoByteKey(CTRL_2)};
    if (b == eraseCharacter) return oneByte(8);
    if (b == 8 && eraseCharacter == 127) return oneByte(127);  // Ctrl+Backspace
    return oneByte(b);
}

// The bytes decodeByte gives back as they stand, stop excepted.
bool plainByte(std::uint8_t b, std::uint8_t eraseCharacter, std::uint8_t stop) {
    return b != 0 && b < 128 && b != 27 && b != 8 && b != 127 && b != eraseCharacter && b != stop;
}

}  // namespace

std::size_t plainKeyRun(std::string_view pending, std::uint8_t eraseCharacter, std::uint8_t stop) {
    std::size_t n = 0;
    while (n < pending.size() && plainByte(byteAt(pending, n), eraseCharacter, stop)) ++n;
    return n;
}

std::span<const KeySequence> keySequences() { return SEQUENCE_TABLE.entries; }

DecodedKey decodeFront(std::string_view pending, bool expired, std::uint8_t eraseCharacter,
                       SequenceSkip& skip, const TypedCharset* typed) {
    if (pending.empty()) return {};
    if (skip.kind != SequenceSkip::Kind::None) {
        const DecodedKey d = skip.kind == SequenceSkip::Kind::Control
                                 ? skipControl(pending, skip)
                                 : skipString(pending, expired, skip, typed);
        if (d.partial || d.length > 0) return d;
        // The sequence ended just before this byte, which is decoded as it stands.
    }
    const std::uint8_t first = byteAt(pending, 0);
    if (first == 27) return decodeEscape(pending, expired, skip, typed);
    if (first < 128) return decodeByte(first, eraseCharacter);
    const C1Control c1 = c1ControlAt(pending, expired, typed);
    if (c1.partial) return waitForMore();
    if (c1.length > 0) return decodeC1(pending, c1, expired, skip, typed);
    return decodeCharacter(pending, expired, typed);
}

}  // namespace console
