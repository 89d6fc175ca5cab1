"""The payloads, written once to tmpfs, the same bytes for every client, and what fernkom's
stream mode must make of each (computed by the harness's stream-rules oracle, never by
fernkom)."""

import os

from fernkom_harness import payloads, texts
from fernkom_harness.stream_rules import StreamRules


class Payload:
    def __init__(self, directory, name, data, stream):
        self.name = name
        self.kind = name.split("-")[-1]  # text or random
        self.size = len(data)
        self.path = os.path.join(directory, name + ".bin")
        with open(self.path, "wb") as f:
            f.write(data)
        self.lf = data.count(b"\n")
        self.data = data if stream else None
        if stream:
            rules = StreamRules()
            rules.receive(data)
            self.form = rules.take()
            # The end of a session the partner closed, after the last received byte.
            rules.line(texts.PARTNER_CLOSED)
            rules.line(texts.SESSION_ENDED)
            self.tail = rules.take()
            # cat copies the expected output: the limit for writing the same bytes.
            self.form_path = os.path.join(directory, name + ".form")
            with open(self.form_path, "wb") as f:
                f.write(self.form)

    def fernkom_head(self, port):
        return texts.stream_dialogue(port)


def prepare(directory, stream_mb, screen_mb, log):
    log("payloads: %d MB text + %d MB random (stream), %d MB text (pty, tmux)"
        % (stream_mb, stream_mb, screen_mb))
    made = {}
    specs = [("stream-text", payloads.text_lines, stream_mb, 1, True),
             ("stream-random", payloads.random_bytes, stream_mb, 2, True),
             ("screen-text", payloads.text_lines, screen_mb, 3, False)]
    for name, maker, mb, seed, stream in specs:
        made[name] = Payload(directory, name, maker(mb * 1000 * 1000, seed), stream)
    return made
