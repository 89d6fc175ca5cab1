// The console's whole state, one instance per run, created at start-up and passed by
// reference to every console operation.
#pragma once

#include <cstdint>
#include <string>

#include "console/console_device.hpp"
#include "console/keyboard_buffer.hpp"
#include "console/output_buffer.hpp"
#include "console/screen_renderer.hpp"
#include "console/text_screen.hpp"

namespace console {

struct Console {
    explicit Console(ConsoleDevice& d) : device(d) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    ConsoleDevice& device;
    TextScreen screen;          // the model of the text screen
    ShownState shown;           // what the real terminal shows, as far as we know
    std::string frame;          // bytes for the screen terminal, not yet written
    OutputBuffer stream;        // bytes for standard output in stream mode, not yet written
    KeyboardBuffer keyboard;    // typed bytes not yet turned into keys
    bool inputIsConsole = false;
    bool outputIsConsole = false;
    bool hasScreen = false;     // there is a terminal to draw on
    std::uint16_t stopCode = 0; // 0 while running; decides the key-wait step
    std::uint64_t lastFlushMs = 0;
};

// Thrown by the end sequence once the console is handed back; main returns 0 on it, so
// every way out leaves through the same door with exit code 0.
struct ProgramEnd {};

// Thrown from a wait when SIGTERM or SIGHUP arrived: the driver closes an open socket and
// ends the program without a word.
struct TerminationRequest {};

}  // namespace console
