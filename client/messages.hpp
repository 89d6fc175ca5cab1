// Every text the terminal client shows, as code page 437 bytes ("\x81" is ü).
#pragma once

#include <string_view>

namespace client {

// A text split after a hex escape stays on one line, as it reads.
// clang-format off
inline constexpr std::string_view MSG_PROBE_FAILED_1 =
    "Sie m\x81" "ssen noch SOCKETS.EXE zusammen mit dem Packet Driver";
inline constexpr std::string_view MSG_PROBE_FAILED_2 = "Ihrer Netzwerkkarte laden";
inline constexpr std::string_view MSG_HOST_PROMPT = "IP-Adresse des Hostes (z.B. 192.168.0.2)";
inline constexpr std::string_view MSG_CLOSE_DONE = "SI_CLOSE ausgef\x81" "hrt";
inline constexpr std::string_view MSG_SHUTDOWN_DONE = "SI_SHUTDOWN ausgef\x81" "hrt";
inline constexpr std::string_view MSG_PORT_PROMPT =
    "Portnummer (z.B. 23=UNIX-Telnet-Sitzung, 80=WWW-Server)";
inline constexpr std::string_view MSG_SOCKET_FAILED = "Fehler beim Initialisieren";
inline constexpr std::string_view MSG_SOCKET_CREATED = "Socket erzeugt";
inline constexpr std::string_view MSG_CONNECT_FAILED = "Fehler beim Verbindungsaufbau";
inline constexpr std::string_view MSG_CONNECTED = "Verbunden";
inline constexpr std::string_view MSG_READY = "Bereit f\x81" "r Eingaben";
inline constexpr std::string_view MSG_PARTNER_CLOSED = "Verbindung vom Partner geschlossen";
inline constexpr std::string_view MSG_READ_FAILED = "Fehler beim Lesen";
inline constexpr std::string_view MSG_WRITE_FAILED = "Fehler beim Schreiben";
inline constexpr std::string_view MSG_SESSION_ENDED = "Telnet-Sitzung beendet.";
inline constexpr std::string_view MSG_CLOSE_FAILED = "Fehler beim Schliessen";

// The three labels of a code line differ on purpose; each is used where its message needs it.
inline constexpr std::string_view LABEL_CODE_COLON = "Code:";
inline constexpr std::string_view LABEL_CODE_COLON_BLANK = "Code: ";
inline constexpr std::string_view LABEL_CODE = "Code";
// clang-format on

}  // namespace client
