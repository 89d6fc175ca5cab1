// What the end-to-end tests of a whole session share: the dialogue up to the relay loop on a
// pseudo-terminal against the loopback partner, the checks that the terminal was handed back,
// and the screen the program must leave, computed in-process by the same console and client
// code on the scripted devices.
#pragma once

#if FERNKOM_HAVE_VTERM

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "client/client.hpp"
#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_renderer.hpp"
#include "console/screen/text_screen.hpp"
#include "tests/support/dialogue.hpp"
#include "tests/support/fake_console_device.hpp"
#include "tests/support/fake_socket_service.hpp"
#include "tests/support/glyphs.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/pty_session.hpp"

namespace e2e {

using support::HOST_PROMPT;
using support::PORT_PROMPT;
using support::READY_SHOWN;
using support::WAIT_MS;
inline const std::string HOST_LINE = "127.0.0.1\r";

// Ports above 32767 do not fit the integer field as decimals; hexadecimal always does.
inline std::string portLine(std::uint16_t port) {
    char text[16];
    std::snprintf(text, sizeof text, "&H%X\r", static_cast<unsigned>(port));
    return text;
}

// Keys typed before the program has switched the terminal to raw mode would be echoed and
// translated by the terminal itself.
inline bool waitRawMode(support::PtySession& session, int timeoutMs = WAIT_MS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if ((session.terminalSettings().c_lflag & (ECHO | ICANON)) == 0) return true;
        if (!session.running()) return false;
        session.pump(10);
    }
    return false;
}

inline bool reachPortPrompt(support::PtySession& session) {
    if (!session.waitForText(HOST_PROMPT, WAIT_MS) || !session.type(HOST_LINE)) return false;
    return session.waitForText(PORT_PROMPT, WAIT_MS);
}

inline bool reachRelay(support::PtySession& session, support::LoopbackServer& server) {
    if (!reachPortPrompt(session) || !session.type(portLine(server.port()))) return false;
    return session.waitForText(READY_SHOWN, WAIT_MS) && server.waitConnected(WAIT_MS);
}

// The partner sends while the terminal's output is read: a program blocked on a full terminal
// stops reading its socket, so sending alone could wait for ever on a large burst.
inline bool sendWhilePumping(support::LoopbackServer& server, support::PtySession& session,
                             std::string_view bytes, int timeoutMs) {
    std::atomic<bool> done{false};
    bool sent = false;
    std::thread sender([&] {
        sent = server.send(bytes, timeoutMs);
        done = true;
    });
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs + 1000);
    while (!done && std::chrono::steady_clock::now() < deadline) session.pump(10);
    sender.join();  // send gives up by itself at its own timeout
    return sent;
}

// Waits for the partner to have count bytes while the terminal's output is read, for the same
// reason.
inline bool waitReceivedWhilePumping(support::LoopbackServer& server, support::PtySession& session,
                                     std::size_t count, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!server.waitReceived(count, 0)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        session.pump(10);
    }
    return true;
}

// The last screen mode sequences in the output must be the ones that hand the terminal back:
// the scroll region reset, autowrap on, the cursor shown.
inline std::string modeProblems(std::string_view output) {
    char region = 0, autowrap = 0, cursor = 0;  // 's' set, 'r' reset, 0 never sent
    for (std::size_t i = output.find('\033'); i != std::string_view::npos;
         i = output.find('\033', i + 1)) {
        if (i + 1 >= output.size() || output[i + 1] != '[') continue;
        std::size_t j = i + 2;
        const bool privateMode = j < output.size() && output[j] == '?';
        if (privateMode) ++j;
        const std::size_t parametersStart = j;
        while (j < output.size() && ((output[j] >= '0' && output[j] <= '9') || output[j] == ';'))
            ++j;
        if (j >= output.size()) break;
        const std::string_view parameters = output.substr(parametersStart, j - parametersStart);
        const char final = output[j];
        if (!privateMode && final == 'r') region = parameters.empty() ? 'r' : 's';
        if (privateMode && parameters == "7" && (final == 'h' || final == 'l'))
            autowrap = final == 'h' ? 'r' : 's';
        if (privateMode && parameters == "25" && (final == 'h' || final == 'l'))
            cursor = final == 'h' ? 'r' : 's';
    }
    std::string problems;
    if (region == 's') problems += "the scroll region is left set; ";
    if (autowrap == 's') problems += "autowrap is left off; ";
    if (cursor == 's') problems += "the cursor is left hidden; ";
    return problems;
}

// After the program ended: the settings from before its start, the screen modes reset.
inline void expectHandedBack(const support::PtySession& session) {
    EXPECT_EQ(support::settingsText(session.terminalSettings()),
              support::settingsText(session.initialSettings()));
    EXPECT_EQ(session.fileFlags(), session.initialFileFlags()) << "file-status flags changed";
    EXPECT_TRUE(session.screen().cursorVisible());
    EXPECT_EQ(modeProblems(session.output()), "");
}

// The model screen after a whole session at a terminal of columns x rows: the host and port
// lines typed, the partner's bytes, the partner's close (or, with byCtrlBracket, Ctrl+] typed
// once everything was received). Same console and client code, on the scripted devices; the
// split of the bytes into receives does not change what is shown.
inline console::TextScreen modelScreen(const std::string& portTyped, std::string_view received,
                                       int columns = 80, int rows = 24,
                                       bool byCtrlBracket = false) {
    support::FakeConsoleDevice device;
    device.size = console::TerminalSize{columns, rows};
    device.type(HOST_LINE + portTyped);
    if (byCtrlBracket) device.type("\x1d", 1);  // arrives at the first idle wait
    support::FakeSocketService service;
    service.callLimit = 100000000;
    for (int i = 0; i < 4; ++i) service.reply({});  // probe, socket, connect, no-wait
    for (std::size_t at = 0; at < received.size(); at += service::RECEIVE_LIMIT)
        service.reply(support::FakeSocketService::bytes(
            std::string(received.substr(at, service::RECEIVE_LIMIT))));
    if (byCtrlBracket)
        service.reply(support::FakeSocketService::nothingYet());  // the idle wait: Ctrl+] comes
    else
        service.reply(support::FakeSocketService::partnerClosed());
    console::Console c(device);
    try {
        console::startConsole(c);
        client::Client clientState(c, service);
        client::runClient(clientState);
    } catch (const console::ProgramEnd&) {
    }
    return c.screen;
}

// Empty when the terminal shows the model cell for cell (as far as both reach) with the cursor
// where the model has it; otherwise the first difference and what the terminal shows.
inline std::string screenDifference(const support::VtermScreen& shown,
                                    const console::TextScreen& model) {
    const int rows = std::min<int>(shown.rows(), model.height);
    const int columns = std::min<int>(shown.columns(), model.width);
    for (int row = 1; row <= rows; ++row)
        for (int column = 1; column <= columns; ++column) {
            const std::string_view expected = support::utf8Glyph(cellAt(model, row, column).code);
            const std::string actual = shown.cellText(row, column);
            if (actual != expected)
                return "row " + std::to_string(row) + " column " + std::to_string(column) +
                       ": shows '" + actual + "', the model has '" + std::string(expected) + "'\n" +
                       shown.screenText();
        }
    const int cursorColumn = std::min<int>(model.cursorColumn, columns);
    if (shown.cursor().row != model.cursorRow || shown.cursor().column != cursorColumn)
        return "cursor at " + std::to_string(shown.cursor().row) + "," +
               std::to_string(shown.cursor().column) + ", the model has " +
               std::to_string(model.cursorRow) + "," + std::to_string(cursorColumn);
    return {};
}

}  // namespace e2e

#endif  // FERNKOM_HAVE_VTERM
