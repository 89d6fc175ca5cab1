/*
 * Runs a libvterm terminal in memory and turns its cells into UTF-8 text. Bytes enter through
 * feed, which recodes Latin-1 input and keeps back an unfinished UTF-8 character before libvterm
 * parses the rest. While it parses, libvterm calls the static functions of Callbacks, which get
 * the VtermScreen as their user pointer and note properties, bells, scrolled-off rows and replies
 * in its members. The text queries read libvterm's current cells instead, so they show the state
 * after the last feed or resize.
 */
#include "tests/support/vterm_screen.hpp"

#if FERNKOM_HAVE_VTERM

#include <vterm.h>

#include <utility>

#include <cstdint>
#include <stdexcept>

namespace support {
namespace {

// Picks the length by the size of the code point and puts six bits in each continuation byte:
// 0x20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

}  // namespace

// Nested so that it can reach the private members. Each user pointer must be the VtermScreen given
// at registration, as the casts are unchecked.
struct VtermScreen::Callbacks {
    static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<VtermScreen*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean != 0;
        if (prop == VTERM_PROP_CURSORSHAPE) self->cursorShape_ = value->number;
        return 1;
    }
    static int bell(void* user) {
        ++static_cast<VtermScreen*>(user)->bells_;
        return 1;
    }
    // A row that scrolled off the top into the terminal's history, kept as its trimmed text.
    static int pushLine(int columns, const VTermScreenCell* cells, void* user) {
        std::string text;
        for (int i = 0; i < columns; ++i) {
            const std::uint32_t point = cells[i].chars[0];
            // Skipped without a blank, unlike in cellText, so a wide character adds only its own
            // text to a history row.
            if (point == static_cast<std::uint32_t>(-1)) continue;  // right half of a wide one
            if (point == 0) {
                text += ' ';
                continue;
            }
            // A cell can hold a base character and combining marks; the list ends at the first 0
            // or at the array's end.
            for (int c = 0; c < VTERM_MAX_CHARS_PER_CELL && cells[i].chars[c] != 0; ++c)
                appendUtf8(text, cells[i].chars[c]);
        }
        // For an all-blank row the search gives npos, and npos + 1 is 0, so the whole text is
        // erased.
        text.erase(text.find_last_not_of(' ') + 1);
        static_cast<VtermScreen*>(user)->history_.push_back(std::move(text));
        return 1;
    }
    static void output(const char* bytes, std::size_t length, void* user) {
        static_cast<VtermScreen*>(user)->replies_.append(bytes, length);
    }
    // Entries are matched by position, so their order must follow libvterm's struct. It is static
    // because libvterm keeps the pointer, not a copy.
    static constexpr VTermScreenCallbacks SCREEN{
        nullptr,       // damage
        nullptr,       // moverect
        nullptr,       // movecursor
        &setTermProp,  // settermprop
        &bell,         // bell
        nullptr,       // resize
        &pushLine,     // sb_pushline
        nullptr,       // sb_popline: a terminal that grows takes nothing back from the history
    };
};

VtermScreen::VtermScreen(int rows, int columns, TerminalInput input)
    : rows_(rows), columns_(columns), input_(input) {
    terminal_ = vterm_new(rows, columns);
    if (terminal_ == nullptr) throw std::runtime_error("vterm_new failed");
    // Latin1 also runs in UTF-8 mode, since feed has recoded its bytes by then.
    vterm_set_utf8(terminal_, input == TerminalInput::EightBit ? 0 : 1);
    vterm_output_set_callback(terminal_, &Callbacks::output, this);
    screen_ = vterm_obtain_screen(terminal_);
    // Registered before the reset, so that the properties the reset sets reach the members.
    vterm_screen_set_callbacks(screen_, &Callbacks::SCREEN, this);
    vterm_screen_reset(screen_, 1);
    bells_ = 0;
}

// Frees the screen layer too, as it belongs to the terminal.
VtermScreen::~VtermScreen() { vterm_free(terminal_); }

// libvterm misreads a UTF-8 character split across two writes in some states, while a
// terminal reading a slow link gets such splits all the time: an incomplete character at the
// end of one piece is held back and goes in with the next.
void VtermScreen::feed(std::string_view input) {
    std::string latin1;
    if (input_ == TerminalInput::Latin1) {
        for (const char ch : input) {
            const auto b = static_cast<std::uint8_t>(ch);
            // For example, 0x9B (CSI) becomes ESC and 0x5B, which is '['.
            if (b >= 0x80 && b < 0xA0) {  // C1 control: ESC and its 7-bit form
                latin1 += '\033';
                latin1 += static_cast<char>(b - 0x40);
            } else if (b >= 0xA0) {
                appendUtf8(latin1, b);
            } else {
                latin1 += ch;
            }
        }
        // The view now points into latin1, which therefore has to live outside the if block.
        input = latin1;
    }
    // Takes the held-back bytes and leaves carry_ empty, so they go in once, ahead of the new
    // ones.
    std::string joined = std::exchange(carry_, std::string());
    joined.append(input);
    std::string_view bytes = joined;
    std::size_t lead = bytes.size();
    // Looks back at most three bytes for the last lead byte, as a four-byte character can lack at
    // most its last one. After E2 82, the second step finds E2, which needs 3 bytes but has 2, so
    // both wait; with AC there too, nothing is held back. Recoded Latin-1 is always complete and
    // skips this.
    for (std::size_t back = 1; input_ != TerminalInput::Latin1 && back <= 3 && back <= bytes.size();
         ++back) {
        const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (length > back) lead = bytes.size() - back;
        break;
    }
    carry_ = std::string(bytes.substr(lead));
    bytes = bytes.substr(0, lead);
    std::size_t done = 0;
    // vterm_input_write takes everything it is given; the loop only guards a short count.
    for (int round = 0; done < bytes.size() && round < 1000; ++round)
        done += vterm_input_write(terminal_, bytes.data() + done, bytes.size() - done);
    vterm_screen_flush_damage(screen_);
}

void VtermScreen::resize(int rows, int columns) {
    vterm_set_size(terminal_, rows, columns);
    // The bounds checks and row loops rely on these matching libvterm's size.
    rows_ = rows;
    columns_ = columns;
}

std::string VtermScreen::cellText(int row, int column) const {
    if (row < 1 || row > rows_ || column < 1 || column > columns_) return {};
    VTermScreenCell cell{};
    // libvterm counts rows and columns from 0.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    // The right half of a wide character also reads as a blank, so each column inside the terminal
    // adds some text to rowText.
    if (cell.chars[0] == 0 || cell.chars[0] == static_cast<std::uint32_t>(-1)) return " ";
    std::string text;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
        appendUtf8(text, cell.chars[i]);
    return text;
}

int VtermScreen::cellWidth(int row, int column) const {
    if (row < 1 || row > rows_ || column < 1 || column > columns_) return 0;
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) return 0;
    return cell.width;
}

std::string VtermScreen::rowText(int row, bool trimmed) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) text += cellText(row, column);
    if (trimmed) text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string VtermScreen::screenText() const {
    std::string text;
    for (int row = 1; row <= rows_; ++row) {
        text += rowText(row);
        text += '\n';
    }
    return text;
}

// Searches untrimmed rows, so text ending in blanks can match; text that runs over a row's end is
// not found.
bool VtermScreen::contains(std::string_view text) const {
    for (int row = 1; row <= rows_; ++row)
        if (rowText(row, false).find(text) != std::string::npos) return true;
    return false;
}

TerminalPosition VtermScreen::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &pos);
    return {pos.row + 1, pos.col + 1};
}

// The swap empties the store, so each reply is handed out once.
std::string VtermScreen::takeReplies() {
    std::string replies;
    replies.swap(replies_);
    return replies;
}

}  // namespace support

#endif  // FERNKOM_HAVE_VTERM
