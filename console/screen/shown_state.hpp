// What the real terminal shows, as far as the renderer knows: a part of the console's state
// record, data only. The renderer (screen_renderer.hpp) keeps it up to date.
#pragma once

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

}  // namespace console
