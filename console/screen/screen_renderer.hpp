// Draws the text screen model onto a terminal: from the model's changes into one buffer of
// ECMA-48/xterm control sequences and UTF-8 glyphs. Writes nothing itself.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/screen/text_screen.hpp"

namespace console {

// The code page 437 glyph of every code as UTF-8; 0 and 255 are blanks.
extern const std::array<std::string_view, 256> GLYPH_UTF8;

// What the real terminal shows, as far as the renderer knows.
struct ShownState {
    int terminalColumns = 80;  // the terminal's size: model cells beyond it are not drawn
    int terminalRows = 25;
    int cursorRow = 0;         // 0: unknown, the next move is explicit
    int cursorColumn = 0;
    bool modesSet = false;     // scroll region, autowrap off, cursor hidden have been sent
    bool cursorVisible = true; // as found at start-up
    CursorShape cursorShape = CursorShape::Underline;
    bool shapeSet = false;     // a cursor shape was sent since start-up
};

// Appends what makes the terminal show the model's changes, and takes them from the model.
void renderChanges(TextScreen& screen, ShownState& shown, std::string& frame);
// Marks the whole model as changed and the screen modes as unset: after SIGWINCH or SIGCONT.
void requestRepaint(TextScreen& screen, ShownState& shown);
// The sequence that hands the terminal back: region reset, autowrap on, default cursor shape,
// cursor shown. The cursor is placed at the model cursor first.
void renderRestore(const TextScreen& screen, ShownState& shown, std::string& frame);
// The same without a cursor move, for the crash handler.
std::string_view screenResetSequence();

}  // namespace console
