// The program's own texts as the tests expect them, written out here and not taken from the
// program, so that a changed text fails a test; and the waits that the tests share.
#pragma once

#include <string>

namespace support {

// The questions as the program passes them to prompted input, and the prompts as they are
// shown: the question, "?" and a blank.
inline const std::string HOST_QUESTION = "IP-Adresse des Hostes (z.B. 192.168.0.2)";
inline const std::string PORT_QUESTION = "Portnummer (z.B. 23=UNIX-Telnet-Sitzung, 80=WWW-Server)";
inline const std::string HOST_PROMPT = HOST_QUESTION + "? ";
inline const std::string PORT_PROMPT = PORT_QUESTION + "? ";

// Message lines in code page 437, as standard output receives them.
inline const std::string SOCKET_CREATED = "Socket erzeugt";
inline const std::string CONNECTED = "Verbunden";
inline const std::string READY = "Bereit f\x81r Eingaben";
inline const std::string PARTNER_CLOSED = "Verbindung vom Partner geschlossen";
inline const std::string SESSION_ENDED = "Telnet-Sitzung beendet.";
inline const std::string REDO = "Redo from start";
inline const std::string KEY_WAIT_TEXT = "Hit any key to return to system";
// The three lines of a connect that succeeded, as standard output receives them.
inline const std::string CONNECT_LINES =
    SOCKET_CREATED + "\r\n" + CONNECTED + "\r\n" + READY + "\r\n";
// The one message with a letter outside ASCII, as a UTF-8 terminal shows it.
inline const std::string READY_SHOWN = "Bereit f\xC3\xBCr Eingaben";

// A wait for something that comes at once unless the program is broken; only a failing test
// waits this long, so it is generous for a loaded machine and the sanitizer build.
inline constexpr int WAIT_MS = 10000;
// Bursts of megabytes through the real binary, also in the sanitizer build.
inline constexpr int BURST_WAIT_MS = 60000;
// Tens of megabytes.
inline constexpr int BULK_WAIT_MS = 120000;

}  // namespace support
