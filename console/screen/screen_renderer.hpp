// Draws the text screen model onto a terminal: from the model's changes into one buffer of
// ECMA-48/xterm control sequences and glyphs. Writes nothing itself.
#pragma once

#include <string>
#include <string_view>

#include "console/screen/glyph_table.hpp"
#include "console/screen/shown_state.hpp"
#include "console/screen/text_screen.hpp"

namespace console {

// The window that holds the model cursor: it starts at the model's row 1 and column 1 and
// moves down or right just far enough that the cursor cell is on the terminal.
ShownWindow windowFor(const TextScreen& screen, int terminalRows, int terminalColumns);

// A cell of the terminal, 1-based.
struct TerminalCell {
    int row = 1;
    int column = 1;
};

// Where the model cursor is on the terminal, through the window.
TerminalCell shownCursor(const TextScreen& screen, const ShownState& shown);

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
