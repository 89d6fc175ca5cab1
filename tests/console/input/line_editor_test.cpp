// The line editor's state machine with scripted keys: edit line, edit position and insert
// mode after each sequence, the length limit, words, and what the other keys report.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console/input/line_editor.hpp"

namespace {

using console::EditOutcome;
using console::EditState;

// Exercises the line editor as a pure state machine: applyKey changes an EditState and returns an
// EditOutcome, with no console or screen involved. Keys are strings, either one byte or a zero
// followed by a number, and this helper builds the second kind. typeKeys runs a sequence and
// returns the final state, which the tests compare by line, position and insert mode. Later tests
// take such a state as a starting point for the length limit and for the outcome of single keys.
std::string extended(int number) { return std::string{'\0', static_cast<char>(number)}; }

const std::string HOME = extended(71), LEFT = extended(75), RIGHT = extended(77),
                  END = extended(79), INS = extended(82), DEL = extended(83),
                  CTRL_LEFT = extended(115), CTRL_RIGHT = extended(116), CTRL_END = extended(117);
const std::string BACKSPACE = "\b", TAB = "\t", ESC = "\033";

// Every key of a sequence: a multi-byte string that starts with 0 is one extended key,
// any other string is typed one character at a time.
EditState typeKeys(std::initializer_list<std::string> keys, EditState state = {}) {
    // The state is a copy, so a caller can start several sequences from one prepared state, as the
    // full-line test does.
    for (const std::string& key : keys) {
        // An extended key must arrive whole. Split up, Left (0, 75) would be a NUL followed by a
        // typed K.
        if (key.size() == 2 && key[0] == '\0') {
            console::applyKey(state, key);
            continue;
        }
        for (const char ch : key) console::applyKey(state, std::string(1, ch));
    }
    return state;
}

struct EditCase {
    const char* name;
    std::vector<std::string> keys;
    std::string line;
    std::size_t position;
    bool insert;
};

// typeKeys takes an initializer list, which cannot be made from a vector, so the keys go in one at
// a time with the state carried along.
EditState typeCase(const EditCase& c) {
    EditState state;
    for (const std::string& key : c.keys) state = typeKeys({key}, state);
    return state;
}

TEST(LineEditor, KeySequencesGiveLinePositionAndMode) {
    // Two rows traced: in "abcd", two Lefts give position 2, Backspace removes b and Del removes
    // c, leaving "ad" at 1. Among the twins, \x0B goes to the start, \x1C one right, \x12 turns
    // insert on, x makes "axbc", \x1D moves left and turns insert off, and \x0E goes to the end at
    // 4. Tab stops lie at multiples of 8, hence 5 blanks from position 3.
    const EditCase cases[] = {
        {"insert after moving left", {"ac", LEFT, INS, "b"}, "abc", 2, true},
        {"Left switches insert off again", {"ac", INS, LEFT, "b"}, "ab", 2, false},
        {"overtype after Home", {"abc", HOME, "x"}, "xbc", 1, false},
        {"Backspace at 0 deletes under the cursor", {"abc", HOME, BACKSPACE}, "bc", 0, false},
        {"Backspace deletes before the position", {"abc", LEFT, BACKSPACE}, "ac", 1, false},
        {"Backspace on an empty line", {BACKSPACE}, "", 0, false},
        {"Del at the end changes nothing", {"abc", DEL}, "abc", 3, false},
        {"Del deletes at the position", {"abc", HOME, DEL}, "bc", 0, false},
        {"Tab at 3 places 5 blanks", {"abc", TAB}, "abc     ", 8, false},
        {"Tab at 8 places 8 blanks",
         {"abcdefgh", TAB},
         std::string("abcdefgh") + std::string(8, ' '),
         16,
         false},
        {"Tab overtypes", {"abcdefghij", HOME, TAB}, "        ij", 8, false},
        {"Tab inserts and keeps insert mode", {"ab", HOME, INS, TAB}, "        ab", 8, true},
        {"Right at the end places a blank", {"23", RIGHT}, "23 ", 3, false},
        {"Right inside moves only", {"23", HOME, RIGHT}, "23", 1, false},
        {"Left at 0 stays", {"a", HOME, LEFT}, "a", 0, false},
        {"End", {"abc", HOME, END}, "abc", 3, false},
        {"Ctrl+End deletes to the end", {"abcdef", HOME, RIGHT, RIGHT, CTRL_END}, "ab", 2, false},
        {"Esc erases the line", {"abc", INS, ESC}, "", 0, false},
        {"Backspace and Del keep insert mode",
         {"abcd", LEFT, LEFT, INS, BACKSPACE, DEL},
         "ad",
         1,
         true},
        {"Ctrl+letter twins",
         {"abc", "\x0B", "\x1C", "\x12", "x", "\x1D", "\x0E"},
         "axbc",
         4,
         false},
        {"Ctrl+H, Ctrl+U, Ctrl+E", {"abc", "\x08", "\x15", "xyz", "\x0B", "\x05"}, "", 0, false},
        {"Ctrl+I is Tab", {"a", "\x09"}, "a       ", 8, false},
        {"Ctrl+Enter only switches insert off", {"ab", HOME, INS, "\n", "x"}, "xb", 1, false},
        {"control codes that are characters",
         {"\x01\x04\x0F\x10\x11\x13\x16\x1A\x7F"},
         "\x01\x04\x0F\x10\x11\x13\x16\x1A\x7F",
         9,
         false},
        {"Ins toggles twice", {"ab", HOME, INS, INS, "x"}, "xb", 1, false},
        {"F1 and Up change nothing", {"ab", extended(59), extended(72)}, "ab", 2, false},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EditState state = typeCase(c);
        EXPECT_EQ(state.line, c.line);
        EXPECT_EQ(state.position, c.position);
        EXPECT_EQ(state.insert, c.insert);
    }
}

TEST(LineEditor, WordsAreRunsOfAsciiLettersAndDigits) {
    struct WordCase {
        std::string_view line;
        // The starting position, then where Ctrl+Left and Ctrl+Right each lead from it.
        std::size_t from, left, right;
    };
    // Ctrl+Left goes to the nearest word start before the position, or to 0. Ctrl+Right goes to
    // the next word start, or just behind the last word when there is none: in "foo bar baz", 5
    // leads to 8, but 8 leads to 11.
    const WordCase cases[] = {
        {"foo bar baz", 11, 8, 11},
        {"foo bar baz", 8, 4, 11},
        {"foo bar baz", 5, 4, 8},  // inside a word: back to its start, on to the next one
        {"foo bar baz", 0, 0, 4},
        {"  ab", 2, 0, 4},  // nothing before it: 0; the end after the last word
        {"ab, cd", 2, 0, 4},
        {"x\x84y9", 0, 0, 2},  // a letter outside A-Z separates words
        {"1.2.3", 5, 4, 5},
        {"", 0, 0, 0},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " from " + std::to_string(c.from));
        EditState left{std::string(c.line), c.from, false};
        console::applyKey(left, CTRL_LEFT);
        EXPECT_EQ(left.position, c.left);
        // A second state from the same position, so the move to the left does not influence the
        // one to the right.
        EditState right{std::string(c.line), c.from, false};
        console::applyKey(right, CTRL_RIGHT);
        EXPECT_EQ(right.position, c.right);
    }
    // From 7 the two moves lead to 4 and 0; X overtypes f and leaves position 1, the next word
    // starts at 4, and Y overtypes b.
    const EditState moved = typeKeys({"foo bar", CTRL_LEFT, CTRL_LEFT, "X", CTRL_RIGHT, "Y"});
    EXPECT_EQ(moved.line, "Xoo Yar");
    // The Ctrl twins of the word keys, and insert mode switched off by both.
    EXPECT_EQ(typeKeys({"ab cd", INS, "\x02", "\x02", "\x06", "Z"}).line, "ab Zd");
}

TEST(LineEditor, FullLineRefusesGrowthButStillEdits) {
    EditState full;
    // 255 bytes is the longest line allowed, and with the position at its end every placed
    // character would lengthen it.
    full.line.assign(255, 'a');
    full.position = 255;
    const EditState before = full;
    // Each of these would append at the end: a letter, the blanks of Tab, or the single blank that
    // Right places there.
    for (const std::string& key : {std::string("b"), TAB, RIGHT}) {
        EditState s = full;
        EXPECT_EQ(console::applyKey(s, key), EditOutcome::Bell);
        EXPECT_EQ(s.line, before.line);
        EXPECT_EQ(s.position, 255u);
    }
    // In insert mode growth is refused at the start of the line as well, not only at its end.
    EditState inserting = typeKeys({HOME, INS}, full);
    EXPECT_EQ(console::applyKey(inserting, "b"), EditOutcome::Bell);
    EXPECT_EQ(inserting.line, before.line);

    // Overtyping keeps the length at 255, so it is allowed on a full line.
    EditState overtyped = typeKeys({HOME, "x"}, full);
    EXPECT_EQ(overtyped.line, "x" + std::string(254, 'a'));
    EditState shortened = typeKeys({BACKSPACE}, full);
    EXPECT_EQ(shortened.line.size(), 254u);
    EXPECT_EQ(shortened.position, 254u);
}

TEST(LineEditor, GroupIsPlacedWholeOrRefusedWhole) {
    EditState s;
    s.line.assign(250, 'a');
    s.position = 250;
    // 250 and 6 make 256, one too many. The group is not cut to the 5 bytes that would fit, and
    // the next call shows that exactly 5 are accepted.
    EXPECT_FALSE(console::placeGroup(s, "bcdefg"));  // 256 bytes: nothing of it is placed
    EXPECT_EQ(s.line.size(), 250u);
    EXPECT_EQ(s.position, 250u);
    EXPECT_TRUE(console::placeGroup(s, "bcdef"));
    EXPECT_EQ(s.line, std::string(250, 'a') + "bcdef");

    EditState tab;
    tab.line.assign(250, 'a');
    tab.position = 250;  // 6 blanks to the next stop would give 256 bytes
    EXPECT_EQ(console::applyKey(tab, TAB), EditOutcome::Bell);
    EXPECT_EQ(tab.line.size(), 250u);

    EditState overtype;  // overtyping inside the line needs no room
    overtype.line.assign(255, 'a');
    overtype.position = 10;
    // What counts is the resulting length, not the sum of 255 and 16: the group covers bytes 10 to
    // 25 of the existing line, so the length stays and the position becomes 26.
    EXPECT_TRUE(console::placeGroup(overtype, std::string(16, 'z')));
    EXPECT_EQ(overtype.line.size(), 255u);
    EXPECT_EQ(overtype.position, 26u);
}

TEST(LineEditor, KeysThatEndStopOrRingReportIt) {
    struct OutcomeCase {
        std::string key;
        EditOutcome outcome;
    };
    // Where two keys are named behind a row, the first name belongs to the row above: "Down, PgUp"
    // covers 80 and 73. Keys without a function fall into two groups, those that ring and those
    // ignored silently with Continue; neither may alter the line.
    const OutcomeCase cases[] = {
        {"\r", EditOutcome::Finish},
        {"\x03", EditOutcome::Break},
        {"\x14", EditOutcome::ToggleLabels},
        {"\x07", EditOutcome::Bell},
        {"\x0C", EditOutcome::Bell},
        {"\x1E", EditOutcome::Bell},
        {"\x1F", EditOutcome::Bell},
        {extended(72), EditOutcome::Bell},  // Up
        {extended(80), EditOutcome::Bell},
        {extended(73), EditOutcome::Bell},  // Down, PgUp
        {extended(81), EditOutcome::Bell},
        {extended(119), EditOutcome::Bell},  // PgDn, Ctrl+Home
        {extended(132), EditOutcome::Bell},
        {extended(118), EditOutcome::Bell},  // Ctrl+PgUp/PgDn
        {extended(15), EditOutcome::Bell},
        {extended(3), EditOutcome::Bell},  // Shift+Tab, Ctrl+2
        {extended(114), EditOutcome::Bell},
        {extended(45), EditOutcome::Bell},  // Ctrl+PrtSc, Alt+X
        {extended(16), EditOutcome::Bell},
        {extended(38), EditOutcome::Bell},  // Alt+Q, Alt+L
        {extended(120), EditOutcome::Bell},
        {extended(131), EditOutcome::Bell},  // Alt+1, Alt+=
        {extended(84), EditOutcome::Bell},
        {extended(113), EditOutcome::Bell},  // Shift+F1, Alt+F10
        {extended(135), EditOutcome::Bell},
        {extended(140), EditOutcome::Bell},  // Shift+F11, Alt+F12
        {extended(59), EditOutcome::Continue},
        {extended(68), EditOutcome::Continue},  // F1, F10
        {extended(133), EditOutcome::Continue},
        {extended(134), EditOutcome::Continue},
        {extended(1), EditOutcome::Continue},
        {extended(76), EditOutcome::Continue},  // dropped
        {extended(141), EditOutcome::Continue},
        {extended(28), EditOutcome::Continue},
    };
    for (const OutcomeCase& c : cases) {
        // The last byte identifies the key; going through unsigned char prints 132 and not a
        // negative number. Ctrl+C and extended key 3 both show as 3.
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.key.back())));
        // Position 1 with insert mode on is neither the start nor the end of "ab", so an unwanted
        // move or mode change becomes visible.
        EditState s = typeKeys({"ab", LEFT, INS});
        EXPECT_EQ(console::applyKey(s, c.key), c.outcome);
        // Break is the one outcome here that moves the position, so it skips the checks below,
        // which expect 1.
        if (c.outcome == EditOutcome::Break) {
            EXPECT_EQ(s.position, 2u);  // the cursor goes to the end of the typed text
            continue;
        }
        EXPECT_EQ(s.line, "ab");
        EXPECT_EQ(s.position, 1u);
        // Finish turns insert mode off, while ringing, ignored and label-toggling keys leave it
        // on.
        EXPECT_EQ(s.insert, c.outcome != EditOutcome::Finish);
    }
}

}  // namespace
