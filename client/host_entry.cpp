#include "client/client.hpp"
#include "client/messages.hpp"
#include "console/input/prompted_input.hpp"
#include "console/screen/screen_output.hpp"
#include "console/text_operations.hpp"

namespace client {
namespace {

bool isLetter(const console::Text& typed, char lower, char upper) {
    return console::compareText(typed, console::Text(1, lower)) == 0 ||
           console::compareText(typed, console::Text(1, upper)) == 0;
}

// One piece between dots: its number, rounded, must be a byte code. A piece that is no
// number is 0, so it gives a 0 byte; out of range stops the program with the report.
console::Text byteOfPiece(const console::Text& piece) {
    return console::charFromCode(console::roundToInt16(console::parseNumber(piece)));
}

// Every piece before a dot and the rest after the last dot give one byte each, so only a
// text with exactly three dots yields a complete address.
console::Text buildAddress(console::Text typed) {
    const console::Text dot = ".";
    console::Text address;
    int position = console::findText(typed, dot);
    while (position != 0) {
        address = console::joinText(address, byteOfPiece(console::leftText(typed, position - 1)));
        typed = console::midText(typed, position + 1);
        position = console::findText(typed, dot);
    }
    return console::joinText(address, byteOfPiece(typed));
}

}  // namespace

console::Text enterHostAddress(Client& client) {
    for (;;) {
        const console::Text typed = console::inputText(client.console, MSG_HOST_PROMPT);
        if (isLetter(typed, 's', 'S')) {
            closeSocket(client);  // ends the program itself when the service refuses
            console::printLine(client.console, MSG_CLOSE_DONE);
        } else if (isLetter(typed, 'r', 'R')) {
            shutdownService(client);
            console::printLine(client.console, MSG_SHUTDOWN_DONE);
        } else {
            console::Text address = buildAddress(typed);
            if (console::textLength(address) == 4) return address;
            // Any other count of pieces: the prompt again, without a word.
        }
    }
}

}  // namespace client
