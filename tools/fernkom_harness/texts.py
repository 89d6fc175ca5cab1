"""The program's own texts, byte for byte, and the lines the drivers type at its prompts.

Screen texts are what the terminal shows (the code page 437 glyphs as UTF-8); stream texts are
what standard output receives when it is a file or a pipe (the code page 437 bytes themselves).
"""

HOST = "127.0.0.1"
HOST_PROMPT = b"IP-Adresse des Hostes (z.B. 192.168.0.2)? "
PORT_PROMPT = b"Portnummer (z.B. 23=UNIX-Telnet-Sitzung, 80=WWW-Server)? "
SOCKET_CREATED = b"Socket erzeugt"
CONNECTED = b"Verbunden"
READY_STREAM = b"Bereit f\x81r Eingaben"
READY_SHOWN = "Bereit für Eingaben".encode()
PARTNER_CLOSED = b"Verbindung vom Partner geschlossen"
SESSION_ENDED = b"Telnet-Sitzung beendet."
KEY_WAIT = b"Hit any key to return to system"

CTRL_BRACKET = b"\x1d"  # ends the session
CURSOR_SHOWN = b"\x1b[?25h"  # the last thing the program writes to a terminal it hands back

# The program asks a terminal of 25 rows where the cursor is (80x24 terminals are not asked).
CURSOR_QUERY = b"\x1b[6n"
CURSOR_ANSWER = b"\x1b[1;1R"


def host_line(host=HOST):
    return host.encode() + b"\r"


def port_line(port):
    """The port as typed: hexadecimal, because ports above 32767 do not fit the integer field
    as decimals."""
    return ("&H%X\r" % port).encode()


def stream_dialogue(port, host=HOST):
    """What standard output receives before the first received byte when the host and port
    lines were typed: each prompt, the typed line once, the connect messages."""
    typed_port = port_line(port)[:-1]
    return (HOST_PROMPT + host.encode() + b"\r\n" + PORT_PROMPT + typed_port + b"\r\n"
            + SOCKET_CREATED + b"\r\n" + CONNECTED + b"\r\n" + READY_STREAM + b"\r\n")
