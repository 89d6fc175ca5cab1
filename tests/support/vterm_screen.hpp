// A terminal emulator in the test process: the bytes a program writes to its terminal go in,
// the cells, the cursor and the bell come out, so a test can read back what a user would see.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace support {

struct TerminalPosition {
    int row = 1;  // 1-based
    int column = 1;
};

// What the terminal takes its bytes as.
enum class TerminalInput {
    Utf8,
    // libvterm's own 8-bit mode: 0x80 to 0x9F are C1 controls (0x9B is CSI). It has no
    // Latin-1 set and draws a byte from 0xA0 up as the ASCII character of its low seven bits.
    EightBit,
    // A Latin-1 terminal: 0x80 to 0x9F act as the C1 controls they are, 0xA0 to 0xFF are
    // Latin-1 characters (handed to libvterm in their 7-bit and UTF-8 forms).
    Latin1,
};

class VtermScreen {
public:
    VtermScreen(int rows, int columns, TerminalInput input = TerminalInput::Utf8);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    int rows() const { return rows_; }
    int columns() const { return columns_; }

    void feed(std::string_view bytes);
    // A resize of the terminal window: libvterm keeps what fits.
    void resize(int rows, int columns);

    // The cell's code points as UTF-8; an empty cell is " ". Rows and columns are 1-based;
    // outside the terminal the answer is empty.
    std::string cellText(int row, int column) const;
    // Columns a cell takes: 1, or 2 for a wide character (its right half answers 0).
    int cellWidth(int row, int column) const;
    // The row's cells joined; trimmed drops the blanks at its end.
    std::string rowText(int row, bool trimmed = true) const;
    // All rows, trimmed, each ended by a line feed.
    std::string screenText() const;
    bool contains(std::string_view text) const;

    TerminalPosition cursor() const;
    bool cursorVisible() const { return cursorVisible_; }
    int cursorShape() const { return cursorShape_; }  // VTERM_PROP_CURSORSHAPE_*; 0: default
    int bells() const { return bells_; }
    bool bellRang() const { return bells_ > 0; }
    void clearBells() { bells_ = 0; }

    // The rows that scrolled off the top into the terminal's history, oldest first, each as
    // its trimmed text.
    const std::vector<std::string>& history() const { return history_; }

    // Bytes the terminal sends back (the answer to a cursor position query and the like),
    // taken so that a harness can hand them to the program.
    std::string takeReplies();

private:
    struct Callbacks;  // libvterm's callbacks, which note into the members below
    friend struct Callbacks;

    int rows_;
    int columns_;
    TerminalInput input_;
    VTerm* terminal_ = nullptr;
    VTermScreen* screen_ = nullptr;
    bool cursorVisible_ = true;
    int cursorShape_ = 0;
    int bells_ = 0;
    std::string replies_;
    std::vector<std::string> history_;
    std::string carry_;  // the start of a UTF-8 character whose rest has not come yet
};

}  // namespace support
