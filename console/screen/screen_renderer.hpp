// Draws the text screen model onto a terminal: from the model's changes into one buffer of
// ECMA-48/xterm control sequences and glyphs. Writes nothing itself.
#pragma once

#include <string>
#include <string_view>

#include "console/screen/glyph_table.hpp"
#include "console/screen/text_screen.hpp"

namespace console {

// The part of the model a terminal smaller than the model shows: the model rows above and
// the model columns left of the terminal's first cell.
struct ShownWindow {
    int top = 0;
    int left = 0;
    constexpr bool operator==(const ShownWindow&) const = default;
};

// What the real terminal shows, as far as the renderer knows.
struct ShownState {
    int terminalColumns = 80;  // the terminal's size: model cells beyond it are not drawn
    int terminalRows = 25;
    ShownWindow window;    // where the shown part of the model starts
    int regionBottom = 0;  // the terminal's scroll region is rows 1 to this one
    int cursorRow = 0;     // 0: unknown, the next move is explicit
    int cursorColumn = 0;
    bool modesSet = false;      // scroll region, autowrap off, cursor hidden have been sent
    bool cursorVisible = true;  // as found at start-up
    CursorShape cursorShape = CursorShape::Underline;
    bool shapeSet = false;                         // a cursor shape was sent since start-up
    const GlyphTable* glyphs = &utf8GlyphTable();  // the bytes of each glyph on this terminal
    bool lineSetOn = false;    // the DEC graphics set is selected; every frame ends without it
    bool lastRowInked = true;  // the terminal row of the model's row H may hold glyphs
};

// The window that holds the model cursor: it starts at the model's row 1 and column 1 and
// moves down or right just far enough that the cursor cell is on the terminal.
ShownWindow windowFor(const TextScreen& screen, int terminalRows, int terminalColumns);

// Appends what makes the terminal show the model's changes, and takes them from the model.
void renderChanges(TextScreen& screen, ShownState& shown, std::string& frame);
// Marks the whole model as changed and the screen modes as unset: after SIGWINCH or SIGCONT.
void requestRepaint(TextScreen& screen, ShownState& shown);
// The sequence that hands the terminal back: region reset, autowrap on, default cursor shape,
// cursor shown, the ASCII set when the graphics set was used. The cursor is placed at the
// model cursor first.
void renderRestore(const TextScreen& screen, ShownState& shown, std::string& frame);
// The same without a cursor move, for the crash handler.
std::string_view screenResetSequence(const GlyphTable& glyphs = utf8GlyphTable());

}  // namespace console
