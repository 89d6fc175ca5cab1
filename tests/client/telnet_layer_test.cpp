// The telnet layer in process: received bytes in, the data and the answers out, whatever way
// the bytes are split across receives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/telnet_layer.hpp"

namespace clienttest {
namespace {

// These tests feed received bytes and typed keys straight into the telnet layer, with no socket
// and no relay loop. Each piece handed to takeAll is one takeReceived call on the same layer, so a
// command cut between two pieces must be finished from what the layer remembers. The plain data is
// gathered from the output buffer and the answers from the layer's own queue, and both are
// compared as exact byte strings. Tests that depend on an agreed option negotiate it first through
// the layer they then use.
struct Taken {
    std::string data;
    std::string answers;
};

// Feeds the pieces one receive each.
Taken takeAll(client::TelnetLayer& layer, const std::vector<std::string>& pieces) {
    Taken taken;
    for (const std::string& piece : pieces) {
        // One byte larger than the piece, so an empty piece still gets real storage, and a result
        // one byte too long stays inside the buffer and is reported by the check below.
        std::vector<std::uint8_t> data(piece.size() + 1);
        const std::size_t n = client::takeReceived(
            layer, reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), data.data());
        // Decoding may drop bytes but must not add to them. With 'a', IAC and then IAC, 'b' as
        // pieces, the second piece completes the 255 and gives two bytes for its two.
        EXPECT_LE(n, piece.size());
        taken.data.append(reinterpret_cast<const char*>(data.data()), n);
    }
    // Emptying the queue keeps the answers of one call out of the next one on the same layer. The
    // tests that negotiate first and look at the answers afterwards rely on this.
    taken.answers = std::exchange(layer.answers, {});
    return taken;
}

// A new layer for every call, so no option state passes from one case to another. The size 80 by
// 25 is the one NAWS_80_25 expects.
Taken takeAll(const std::vector<std::string>& pieces) {
    client::TelnetLayer layer = client::makeTelnetLayer(80, 25);
    return takeAll(layer, pieces);
}

// Appending byte by byte keeps zeros, which a plain string literal would end at. The cast keeps
// the low eight bits, so 255 becomes the byte \xff.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values) s += static_cast<char>(v);
    return s;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

// Each element of received is one receive; data and answers are the totals over all of them.
struct LayerCase {
    const char* name;
    std::vector<std::string> received;
    std::string data;
    std::string answers;
};

// Agreement first, then the size as two 16-bit numbers, high byte first: 0, 80 is 80 columns and
// 0, 25 is 25 rows. It has to stand before LAYER_CASES, which copies it during initialization in
// order of definition.
const std::string NAWS_80_25 = bytes({IAC, WILL, 31, IAC, SB, 31, 0, 80, 0, 25, IAC, SE});

// The two directions of an option are separate: WILL 1 is accepted while DO 1 is refused, and for
// 24 it is the other way round. An answer marks a change of state, so a second WILL 1 stays
// silent. A refused offer changes no state and therefore gets its refusal again each time.
const LayerCase LAYER_CASES[] = {
    {"plain text passes", {"login: "}, "login: ", ""},
    {"IAC IAC is one 255", {bytes({'a', IAC, IAC, 'b'})}, bytes({'a', 255, 'b'}), ""},
    {"IAC IAC split across receives",
     {bytes({'a', IAC}), bytes({IAC, 'b'})},
     bytes({'a', 255, 'b'}),
     ""},
    {"CR NUL is a CR", {std::string("a\r\0b", 4)}, "a\rb", ""},
    {"CR NUL split across receives", {"a\r", std::string("\0b", 2)}, "a\rb", ""},
    {"CR LF stays two bytes", {"a\r\nb"}, "a\r\nb", ""},
    {"a NUL not after CR is data", {std::string("\0a\0", 3)}, std::string("\0a\0", 3), ""},
    {"CR NUL with a command between", {std::string("\r\xff\xf1\0x", 5)}, "\rx", ""},
    {"plain commands are taken out",
     {bytes({'a', IAC, 241, IAC, 242, IAC, 249, IAC, 246, IAC, SE, 'b'})},
     "ab",
     ""},
    {"IAC and a byte that is no command: both taken out", {bytes({'a', IAC, 'x', 'b'})}, "ab", ""},
    {"accepted offers",
     {bytes({IAC, WILL, 1, IAC, WILL, 3, IAC, WILL, 0})},
     "",
     bytes({IAC, DO, 1, IAC, DO, 3, IAC, DO, 0})},
    {"accepted requests",
     {bytes({IAC, DO, 3, IAC, DO, 0, IAC, DO, 24})},
     "",
     bytes({IAC, WILL, 3, IAC, WILL, 0, IAC, WILL, 24})},
    {"DO NAWS tells the model's size", {bytes({IAC, DO, 31})}, "", NAWS_80_25},
    {"unknown and unwanted options refused",
     {bytes({IAC, WILL, 200, IAC, DO, 200, IAC, DO, 1, IAC, WILL, 24, IAC, DO, 34})},
     "",
     bytes({IAC, DONT, 200, IAC, WONT, 200, IAC, WONT, 1, IAC, DONT, 24, IAC, WONT, 34})},
    {"a request for the state in effect is not answered",
     {bytes({IAC, WILL, 1, IAC, WILL, 1, IAC, DO, 3, IAC, DO, 3, IAC, WONT, 5, IAC, DONT, 5})},
     "",
     bytes({IAC, DO, 1, IAC, WILL, 3})},
    {"a refusal repeated is refused every time",
     {bytes({IAC, WILL, 200, IAC, WILL, 200})},
     "",
     bytes({IAC, DONT, 200, IAC, DONT, 200})},
    {"an option turned off is acknowledged once",
     {bytes({IAC, WILL, 1, IAC, WONT, 1, IAC, WONT, 1, IAC, DO, 0, IAC, DONT, 0, IAC, DONT, 0})},
     "",
     bytes({IAC, DO, 1, IAC, DONT, 1, IAC, WILL, 0, IAC, WONT, 0})},
    {"negotiation split at every byte",
     {bytes({'x', IAC}), bytes({WILL}), bytes({1}), bytes({IAC}), bytes({DO}), bytes({31, 'y'})},
     "xy",
     bytes({IAC, DO, 1}) + NAWS_80_25},
    {"terminal type asked after DO TTYPE",
     {bytes({IAC, DO, 24, IAC, SB, 24, 1, IAC, SE, 'a'})},
     "a",
     bytes({IAC, WILL, 24, IAC, SB, 24, 0, 'D', 'U', 'M', 'B', IAC, SE})},
    {"terminal type asked split across receives",
     {bytes({IAC, DO, 24, IAC, SB}), bytes({24, 1, IAC}), bytes({SE})},
     "",
     bytes({IAC, WILL, 24, IAC, SB, 24, 0, 'D', 'U', 'M', 'B', IAC, SE})},
    {"terminal type asked without DO TTYPE: no answer",
     {bytes({IAC, SB, 24, 1, IAC, SE, 'a'})},
     "a",
     ""},
    {"a subnegotiation is skipped whole, IAC IAC and data bytes in it included",
     {bytes({'a', IAC, SB, 200, 'x', IAC, IAC, 13, 0, IAC, SE, 'b'})},
     "ab",
     ""},
    {"a subnegotiation without its SE ends at the next command",
     {bytes({'a', IAC, SB, 200, 'x', IAC, WILL, 1, 'b'})},
     "ab",
     bytes({IAC, DO, 1})},
};

TEST(TelnetLayer, CasesTable) {
    for (const LayerCase& c : LAYER_CASES) {
        SCOPED_TRACE(c.name);
        const Taken taken = takeAll(c.received);
        EXPECT_EQ(taken.data, c.data);
        EXPECT_EQ(taken.answers, c.answers);
    }
}

// A whole session's opening, cut at every position into two receives and into one receive
// per byte: always the same data and the same answers as in one piece.
TEST(TelnetLayer, AnySplitGivesTheSameResult) {
    // Mixes the constructs that a cut can damage: three-byte negotiations, a doubled 255, CR NUL,
    // an answered subnegotiation, a skipped one with a doubled 255 inside, and a plain command
    // just before the last text.
    const std::string opening =
        bytes({IAC, DO, 1, IAC, DO, 31, IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 24}) + "log" +
        bytes({IAC, IAC}) + std::string("in\r\0x\r\n", 7) +
        bytes({IAC, SB, 24, 1, IAC, SE, IAC, SB, 99, IAC, IAC, 1, IAC, SE, IAC, 241}) + "$ ";
    // The data is checked here against a literal, so the loops below cannot merely agree on a
    // wrong result: the doubled 255 leaves one \xff, CR NUL leaves CR, and CR LF keeps both bytes.
    const Taken whole = takeAll({opening});
    EXPECT_EQ(whole.data, "log\xffin\rx\r\n$ ");
    // Starting at 1 and stopping before size() leaves both pieces non-empty.
    for (std::size_t cut = 1; cut < opening.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Taken split = takeAll({opening.substr(0, cut), opening.substr(cut)});
        EXPECT_EQ(split.data, whole.data);
        EXPECT_EQ(split.answers, whole.answers);
    }
    std::vector<std::string> single;
    for (const char ch : opening) single.emplace_back(1, ch);
    const Taken byByte = takeAll(single);
    EXPECT_EQ(byByte.data, whole.data);
    EXPECT_EQ(byByte.answers, whole.answers);
}

// At the limit a subnegotiation is still read whole; past it, it is skipped to its IAC SE and
// not acted on, and what follows is data again. Neither leaks a byte.
TEST(TelnetLayer, SubnegotiationAtAndOverTheLimit) {
    const std::size_t limit = client::SUBNEGOTIATION_LIMIT;
    // The lengths count the content after undoubling: the bytes 24 and 1, then one 255 for each
    // pair sent.
    for (const std::size_t length : {limit - 1, limit, limit + 1, 3 * limit}) {
        SCOPED_TRACE(length);
        client::TelnetLayer layer = client::makeTelnetLayer(80, 25);
        // Without this agreement a terminal-type request gets no answer anyway, and the empty
        // answers below would prove nothing. The reply to it is discarded here.
        takeAll(layer, {bytes({IAC, DO, 24})});
        // A terminal-type request padded with 255s (each sent doubled) to the length.
        std::string sub = bytes({IAC, SB, 24, 1});
        for (std::size_t i = 2; i < length; ++i) sub += bytes({IAC, IAC});
        sub += bytes({IAC, SE}) + "after";
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < sub.size(); at += 200) pieces.push_back(sub.substr(at, 200));
        const Taken taken = takeAll(layer, pieces);
        EXPECT_EQ(taken.data, "after");
        EXPECT_EQ(taken.answers, "");  // a request with parameters is no terminal-type request
        // The count may go one past the limit, enough to tell an overlong subnegotiation from one
        // that just fits, and must stop there even at three times the limit.
        EXPECT_LE(layer.subLength, limit + 1);
    }
}

// The window size told is the screen model's, whatever it is.
TEST(TelnetLayer, WindowSizeIsTheModels) {
    // Width and height both differ from the usual 80 and 25, and from each other, so a fixed size
    // or a swapped pair would show.
    client::TelnetLayer layer = client::makeTelnetLayer(40, 50);
    EXPECT_EQ(takeAll(layer, {bytes({IAC, DO, 31})}).answers,
              bytes({IAC, WILL, 31, IAC, SB, 31, 0, 40, 0, 50, IAC, SE}));
}

struct KeyCase {
    const char* name;
    std::string key;
    bool crlf;
    bool binary;
    std::string sent;
};

// The CR LF choice wins over binary mode; without it, binary drops the NUL after CR. Enter is
// recognized by the whole key, since an extended key may carry 13 as its second byte.
const KeyCase KEY_CASES[] = {
    {"a letter", "a", false, false, "a"},
    {"255 is doubled", "\xff", false, false, "\xff\xff"},
    {"Enter is CR NUL", "\r", false, false, std::string("\r\0", 2)},
    {"Enter with CR LF", "\r", true, false, "\r\n"},
    {"Enter in binary", "\r", false, true, "\r"},
    {"Enter in binary with CR LF", "\r", true, true, "\r\n"},
    {"Ctrl+J stays LF", "\n", false, false, "\n"},
    {"an extended key whose second byte is 13 is not Enter", std::string("\0\r", 2), false, false,
     std::string("\0\r", 2)},
    {"NUL is sent as it is", std::string("\0", 1), false, false, std::string("\0", 1)},
};

TEST(TelnetLayer, KeysTable) {
    for (const KeyCase& c : KEY_CASES) {
        SCOPED_TRACE(c.name);
        client::TelnetLayer layer = client::makeTelnetLayer(80, 25);
        // DO 0 asks this side to send binary, which is the direction encodeKey looks at. WILL 0
        // would only concern the bytes received.
        if (c.binary) takeAll(layer, {bytes({IAC, DO, 0})});
        EXPECT_EQ(client::encodeKey(layer, c.key, c.crlf), c.sent);
    }
}

// Binary data from the server is taken as it comes: CR NUL stays two bytes once the server
// sends binary, and is a CR again when it stops.
TEST(TelnetLayer, BinaryFromTheServerKeepsCrNul) {
    // Both calls share this layer, so the second one starts in binary and shows that WONT 0 ends
    // it before the text in the same piece is read.
    client::TelnetLayer layer = client::makeTelnetLayer(80, 25);
    EXPECT_EQ(takeAll(layer, {bytes({IAC, WILL, 0}) + std::string("a\r\0b", 4)}).data,
              std::string("a\r\0b", 4));
    EXPECT_EQ(takeAll(layer, {bytes({IAC, WONT, 0}) + std::string("a\r\0b", 4)}).data, "a\rb");
}

}  // namespace
}  // namespace clienttest
