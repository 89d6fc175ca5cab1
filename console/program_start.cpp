#include "console/program_start.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "console/run_time_error.hpp"
#include "console/screen/glyph_table.hpp"
#include "console/screen/screen_renderer.hpp"
#include "console/screen/text_screen.hpp"
#include "console/stream/stream_encoder.hpp"
#include "console/terminal/character_set.hpp"
#include "console/terminal/typed_charset.hpp"

namespace console {
namespace {

// What one pass may add to the stream buffer beyond the flush threshold before it is written:
// the encoded form of a received chunk or a printed line, with room to spare.
constexpr std::size_t STREAM_BUFFER_SLACK = 64 * 1024;

// Reads the display: the model's geometry, and where output starts on the terminal.
void openScreen(Console& c) {
    c.screen = TextScreen{};
    int width = 80, height = 25;
    bool matching = false;
    std::optional<CursorPosition> start;
    if (c.hasScreen) {
        const TerminalSize size = c.device.screenSize();
        width = size.columns == 40 ? 40 : 80;
        height = size.rows == 43 || size.rows == 50 ? size.rows : 25;
        if (size.columns > 0 && size.rows > 0) {
            c.shown.terminalColumns = size.columns;
            c.shown.terminalRows = size.rows;
        }
        matching = size.columns == width && size.rows == height;
        if (matching) start = c.device.queryCursor(c.keyboard.pending);
    }
    c.screen = makeScreen(width, height, start ? start->row : 1, start ? start->column : 1);
    if (!start) {
        // Another size (or no answer): the first output blanks the terminal and starts at 1,1.
        c.screen.clearAtFirst = true;
    } else if (c.screen.cursorRow == c.screen.height) {
        c.screen.cursorRow = static_cast<std::uint8_t>(regionBottom(c.screen));
        c.screen.scrollAtFirst = true;
    }
    c.screen.cursorColumn = std::min<std::uint8_t>(c.screen.cursorColumn, c.screen.width);
    c.stream.on = !c.outputIsConsole;
    // The stream buffer at its full size at once: grown by doubling it would pass the flush
    // threshold and hold its old and its new memory together for a moment. Pages not written
    // stay out of the resident memory.
    if (c.stream.on) {
        c.stream.bytes.reserve(FLUSH_THRESHOLD + STREAM_BUFFER_SLACK);
        c.stream.held = allocating(
            ERROR_OUT_OF_MEMORY, [] { return std::make_unique<std::uint8_t[]>(heldBufferSize()); });
    }
    if (c.hasScreen) keepGoneRows(c.screen);  // what scrolls off goes to the terminal's history
    c.device.setScreenReset(screenResetSequence(*c.shown.glyphs));
}

// A terminal of another character set than UTF-8 gets its own glyph bytes, and its typed
// bytes are read in that set.
void chooseCharacterSet(Console& c) {
    const std::string characterSet = c.device.characterSet();
    if (isUtf8(characterSet)) return;
    c.glyphTable = makeGlyphTable(characterSet);
    c.shown.glyphs = &c.glyphTable;
    c.typedCharset = makeTypedCharset(characterSet);
    c.keyboard.typedCharset = &c.typedCharset;
}

}  // namespace

void startConsole(Console& c) {
    c.inputIsConsole = c.device.inputIsTerminal();
    c.outputIsConsole = c.device.outputIsTerminal();
    c.hasScreen = c.device.hasScreen();
    c.keyboard.eraseCharacter = c.device.eraseCharacter();
    if (c.inputIsConsole) c.device.enterRawMode();
    chooseCharacterSet(c);
    openScreen(c);
    c.lastFlushMs = c.device.nowMs();
}

}  // namespace console
