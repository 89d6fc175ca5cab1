// The key poll, the waiting key read and the keyboard helpers on the scripted device: what a
// call returns, when it waits, and that keys neither get lost nor turn up twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_output.hpp"
#include "console/waits/console_waits.hpp"
#include "tests/support/console_rig.hpp"
#include "tests/support/fake_console_device.hpp"

namespace {

using console::KeyEvent;

std::string key(int keyNumber) { return std::string{'\0', static_cast<char>(keyNumber)}; }

class KeyPoll : public ::testing::Test {
protected:
    support::FakeConsoleDevice device;
    console::Console console{device};

    void startAtTerminal() { console::startConsole(console); }
    std::string poll() { return console::pollKey(console).key; }
    void startRedirected(bool outputTerminal = true) {
        support::startRedirected(console, device, {}, outputTerminal);
    }

    // What the relay loop does: poll, and wait when nothing came. Empty results are kept.
    std::vector<std::string> relayPolls(int passes) {
        std::vector<std::string> results;
        for (int pass = 0; pass < passes; ++pass) {
            results.push_back(poll());
            if (results.back().empty() && !device.script.empty())
                console::waitForActivity(console, -1);
        }
        return results;
    }
    std::vector<std::string> keysOf(const std::vector<std::string>& results) {
        std::vector<std::string> keys;
        for (const std::string& r : results)
            if (!r.empty()) keys.push_back(r);
        return keys;
    }
};

TEST_F(KeyPoll, NoKeyGivesTheEmptyStringAtOnce) {
    startAtTerminal();
    const std::uint64_t before = device.now;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(poll(), "");
    EXPECT_EQ(device.waits, 0);
    EXPECT_EQ(device.now, before);
}

TEST_F(KeyPoll, KeysTypedBetweenTwoCallsComeOneEachOldestFirst) {
    startAtTerminal();
    device.type("a\033OP\r");
    device.type("\x1d");
    EXPECT_EQ(poll(), "a");
    EXPECT_EQ(poll(), key(59));
    EXPECT_EQ(poll(), "\r");
    EXPECT_EQ(poll(), "\x1d");
    EXPECT_EQ(poll(), "");
    EXPECT_EQ(device.waits, 0);
}

TEST_F(KeyPoll, KeysWithoutAKeyStringAreUsedUpAndNeverComeBack) {
    startAtTerminal();
    // 253, Ctrl+Up, keypad 5 and Alt+Esc, then z.
    device.type("\xc2\xb2\033[1;5A\033[E\033\033z");
    EXPECT_EQ(relayPolls(7), (std::vector<std::string>{"", "", "", "", "z", "", ""}));
}

TEST_F(KeyPoll, CtrlBreakIsSkippedSoTheKeyBehindItComesInTheSameCall) {
    startAtTerminal();
    device.pendingSignals = console::SIGNAL_BREAK;
    device.type("a");
    EXPECT_EQ(poll(), "a");

    device.pendingSignals = console::SIGNAL_BREAK;
    EXPECT_EQ(poll(), "");
    EXPECT_EQ(poll(), "");
}

TEST_F(KeyPoll, TerminateDuringThePollIsPassedOn) {
    startAtTerminal();
    device.pendingSignals = console::SIGNAL_TERMINATE;
    EXPECT_THROW(console::pollKey(console), console::TerminationRequest);
}

TEST_F(KeyPoll, ASequenceSplitAcrossReadsGivesItsKey) {
    startAtTerminal();
    device.type("\033[");
    device.type("1;5", 10);
    device.type("D", 10);
    EXPECT_EQ(keysOf(relayPolls(6)), std::vector<std::string>{key(115)});
}

TEST_F(KeyPoll, EscAloneIsEscOnceTheTimeoutHasPassed) {
    startAtTerminal();
    device.type("\033");
    device.type("x", console::ESC_TIMEOUT_MS + 30);
    EXPECT_EQ(keysOf(relayPolls(6)), (std::vector<std::string>{"\033", "x"}));

    device.type("\033");
    device.type("x", console::ESC_TIMEOUT_MS / 2);  // in time: Alt+X
    EXPECT_EQ(keysOf(relayPolls(6)), std::vector<std::string>{key(45)});
}

TEST_F(KeyPoll, ASequenceThatNeverCompletesIsDroppedAndTheNextKeyComes) {
    startAtTerminal();
    device.type("\033[1;");
    device.type("b", 200);
    EXPECT_EQ(keysOf(relayPolls(6)), std::vector<std::string>{"b"});
}

// A string sequence arriving in pieces close together is skipped whole; one that never ends
// is given up once no byte has come for the escape timeout, and the key after it comes.
TEST_F(KeyPoll, AStringSequenceIsSkippedAcrossReadsAndGivenUpAfterTheTimeout) {
    startAtTerminal();
    device.type("\033]11;rgb:ff");
    device.type("ff/ffff/dd", 10);
    device.type("dd\033", 10);
    device.type("\\k", 10);
    EXPECT_EQ(keysOf(relayPolls(10)), std::vector<std::string>{"k"});

    device.type("\033]0;a title that never ends");
    device.type(std::string(100, 't'), 10);
    device.type("k", console::ESC_TIMEOUT_MS + 10);
    device.type("\033[A", 5);
    EXPECT_EQ(keysOf(relayPolls(10)), (std::vector<std::string>{"k", key(72)}));
    EXPECT_EQ(console.keyboard.pending.size() - console.keyboard.start, 0u);
}

TEST_F(KeyPoll, ALongPasteArrivesWholeThroughABoundedBuffer) {
    startAtTerminal();
    std::string paste;
    for (int i = 0; i < (1 << 20); ++i) paste += static_cast<char>('a' + i % 26);
    device.type(paste);
    std::string received;
    for (std::size_t i = 0; i < paste.size() + 1; ++i) {
        received += poll();
        ASSERT_LT(console.keyboard.pending.size(), 3 * console::KEYBOARD_READ_LIMIT);
    }
    EXPECT_EQ(received, paste);
}

TEST_F(KeyPoll, RedirectedInputGivesEveryByteAndItsEndEndsTheProgramSilently) {
    startRedirected();
    device.type(std::string("A\0\xfe", 3));
    EXPECT_EQ(poll(), "A");
    EXPECT_EQ(poll(), std::string(1, '\0'));
    EXPECT_EQ(poll(), "\xfe");
    EXPECT_EQ(console::pollKey(console).kind, KeyEvent::Kind::Ended);
    EXPECT_EQ(device.streamBytes, "");
    EXPECT_EQ(device.screenBytes, "");
    EXPECT_EQ(console.stopCode, 0);
}

// A pipe without a byte yet never makes the poll wait: the relay loop's idle wait watches it
// together with the socket, so what the partner sends is drawn meanwhile.
TEST_F(KeyPoll, RedirectedInputWithoutAByteGivesNothingAndTakesOneByteAtATime) {
    startRedirected();
    device.type("\033[A", 100);
    EXPECT_EQ(console::pollKey(console).kind, KeyEvent::Kind::Nothing);
    EXPECT_EQ(device.waits, 0);
    console::waitForActivity(console, -1);
    EXPECT_EQ(device.now, 1100u);
    EXPECT_EQ(poll(), "\033");
    EXPECT_EQ(device.script.front().bytes, "[A") << "the rest stays in the input";
}

TEST_F(KeyPoll, RedirectedReadErrorIsAnsweredNotReported) {
    startRedirected(false);
    device.endAfterScript = false;
    device.readError = console::ERROR_DEVICE_IO;
    const KeyEvent failed = console::pollKey(console);
    EXPECT_EQ(failed.kind, KeyEvent::Kind::Failed);
    EXPECT_EQ(failed.error, console::ERROR_DEVICE_IO);
    EXPECT_EQ(device.streamBytes, "") << "the caller reports it";
}

TEST_F(KeyPoll, ReadKeyWaitsSkipsKeylessSequencesAndKeeps253) {
    startAtTerminal();
    console::printText(console, "?");  // gathered output is written before the wait
    device.type("\033[1;5A\xc2\xb2", 20);
    device.type("\033", 20);
    KeyEvent first = console::readKey(console);
    EXPECT_NE(device.screenBytes.find('?'), std::string::npos);
    EXPECT_EQ(first.kind, KeyEvent::Kind::Key);
    EXPECT_EQ(first.key, "\xfd");
    const std::uint64_t before = device.now;
    KeyEvent esc = console::readKey(console);
    EXPECT_EQ(esc.key, "\033");
    EXPECT_GE(device.now - before, static_cast<std::uint64_t>(console::ESC_TIMEOUT_MS));

    device.type("", 20, console::SIGNAL_BREAK);
    EXPECT_EQ(console::readKey(console).kind, KeyEvent::Kind::Break);
}

TEST_F(KeyPoll, ReadKeyOnRedirectedInputGivesRawBytesThenTheEnd) {
    startRedirected();
    device.type(std::string("\0\n\xfd", 3));
    EXPECT_EQ(console::readKey(console).key, std::string(1, '\0'));
    EXPECT_EQ(console::readKey(console).key, "\n");
    EXPECT_EQ(console::readKey(console).key, "\xfd");
    EXPECT_EQ(console::readKey(console).kind, KeyEvent::Kind::Ended);
}

TEST_F(KeyPoll, DiscardDropsTypedAheadKeysButKeepsASequenceStillArriving) {
    startAtTerminal();
    EXPECT_TRUE(console::keySource(console).nothingTypedAhead(console));
    device.type("abc\033[");
    EXPECT_FALSE(console::keySource(console).nothingTypedAhead(console));
    console::discardTypeAhead(console);
    device.type("A");
    EXPECT_EQ(poll(), key(72));
    EXPECT_EQ(poll(), "");
}

TEST_F(KeyPoll, IdleWaitDoesNotWaitForBufferedKeysAndIsBoundedByAPendingEsc) {
    startAtTerminal();
    device.type("ab");
    EXPECT_EQ(poll(), "a");
    console::waitForActivity(console, -1);
    EXPECT_EQ(device.waits, 0) << "b is buffered";
    EXPECT_EQ(poll(), "b");

    device.type("\033");
    EXPECT_EQ(poll(), "");
    const std::uint64_t before = device.now;
    console::waitForActivity(console, -1);  // the fake would refuse an endless wait
    EXPECT_EQ(device.waits, 1);
    EXPECT_LE(device.now - before, static_cast<std::uint64_t>(console::ESC_TIMEOUT_MS));
    EXPECT_EQ(poll(), "\033");
}

}  // namespace

// The look for a Ctrl+] typed ahead during a stuck send, across reads that cut sequences: it
// must find the byte exactly where the key poll would give it as a key, and nowhere else.
TEST(KeyTypedAhead, FindsCtrlBracketExactlyWhereThePollWouldGiveIt) {
    const std::string pieces[] = {"abc",
                                  "\x1d",
                                  "\033[1;5A",
                                  "\033]11;rgb:0/0/0\a",
                                  "\033]2;",
                                  "\033P\x1d"
                                  "x",
                                  "\xc3\xbc",
                                  "\xc3\x1d",
                                  "\033",
                                  "\033[1;5\x1d",
                                  "\033\\",
                                  "\x18"};
    std::uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string typed;
        const int count = 1 + static_cast<int>(seed % 12);
        for (int i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            typed += pieces[(seed >> 16) % std::size(pieces)];
        }
        SCOPED_TRACE(::testing::PrintToString(typed));
        support::FakeConsoleDevice scanDevice;
        console::Console scanned{scanDevice};
        console::startConsole(scanned);
        // Typed in two reads, so that a sequence can be cut between them.
        const std::size_t cut = (seed >> 8) % (typed.size() + 1);
        scanDevice.type(typed.substr(0, cut));
        console::keySource(scanned).readHeldUp(scanned);
        bool found = console::keyTypedAhead(scanned, 29);
        scanDevice.type(typed.substr(cut));
        console::keySource(scanned).readHeldUp(scanned);
        found = found || console::keyTypedAhead(scanned, 29);

        support::FakeConsoleDevice pollDevice;
        console::Console polled{pollDevice};
        console::startConsole(polled);
        pollDevice.type(typed);
        bool given = false;
        for (std::size_t i = 0; i <= typed.size() && !given; ++i)
            given = console::pollKey(polled).key == "\x1d";
        EXPECT_EQ(found, given);
    }
}

// The poll for keys typed ahead gives what the key poll gives, only several keys a call:
// over pastes cut into reads at random places, with gaps that settle or keep an Esc, the keys
// come out the same and in order; each result stays within its limit unless it is one key, and
// the stop key always comes alone.
TEST(PollKeys, GivesWhatSuccessiveKeyPollsGiveSeveralAtATime) {
    const std::string pieces[] = {"abc def",
                                  "\r",
                                  "\x1d",
                                  std::string(1, '\0'),
                                  "\x7f\x08\x03",
                                  "\033[A",
                                  "\033OP",
                                  "\033[1;5A",
                                  "\033]11;rgb:0/0/0\a",
                                  "\033P\x1d"
                                  "x",
                                  "\xc3\xbc\xc2\xb2",
                                  "\xc3",
                                  "\033",
                                  "x"};
    std::uint32_t seed = 4711;
    const auto next = [&seed]() -> std::size_t {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 1000; ++round) {
        std::string typed;
        for (int i = 0, count = 1 + static_cast<int>(next() % 16); i < count; ++i)
            typed += pieces[next() % std::size(pieces)];
        std::vector<std::pair<std::string, int>> steps;  // bytes, gap before them
        for (std::size_t at = 0; at < typed.size();) {
            const std::size_t length = 1 + next() % 8;
            const int gaps[] = {0, 0, 10, console::ESC_TIMEOUT_MS + 10};
            steps.emplace_back(typed.substr(at, length), gaps[next() % 4]);
            at += length;
        }
        const std::size_t limit = 1 + next() % 8;
        SCOPED_TRACE(::testing::PrintToString(typed) + " limit " + std::to_string(limit));
        std::string keys[2];
        for (int many = 0; many < 2; ++many) {
            support::FakeConsoleDevice device;
            console::Console c{device};
            console::startConsole(c);
            for (const auto& [bytes, gap] : steps) device.type(bytes, gap);
            for (int pass = 0; pass < 1000; ++pass) {
                const KeyEvent got = many ? console::pollKeys(c, limit, 29) : console::pollKey(c);
                keys[many] += got.key;
                if (got.key.size() > limit) {
                    EXPECT_EQ(got.key.size(), 2u) << "one two-byte key";
                }
                if (got.key.find('\x1d') != std::string::npos) {
                    EXPECT_EQ(got.key, "\x1d");
                }
                if (!got.key.empty()) continue;
                if (device.script.empty() && c.keyboard.start == c.keyboard.pending.size()) break;
                console::waitForActivity(c, -1);
            }
        }
        EXPECT_EQ(keys[1], keys[0]);
    }
}
