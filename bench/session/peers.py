"""The programs the benchmark runs: fernkom and its peers nc (netcat-openbsd), socat and cat,
and tmux for the pane measure. A peer that is missing is reported and its column left empty;
`--install` installs the benchmark's packages first (bash tools/setup.sh bench)."""

import os
import platform
import shutil
import subprocess

from fernkom_harness.texts import HOST

TOOLS = ["fernkom", "nc", "socat", "cat"]
NET_TOOLS = ["fernkom", "nc", "socat"]


def find_nc():
    if shutil.which("nc.openbsd"):
        return shutil.which("nc.openbsd")
    nc = shutil.which("nc")
    if nc and "OpenBSD" in tool_version([nc, "-h"], "OpenBSD"):
        return nc
    return None


class Peers:
    def __init__(self, fernkom):
        self.paths = {"fernkom": fernkom, "nc": find_nc(), "socat": shutil.which("socat"),
                      "cat": shutil.which("cat")}
        self.tmux = shutil.which("tmux")

    def available(self, tool):
        return self.paths.get(tool) is not None

    def missing(self):
        gone = [t for t in TOOLS if not self.available(t)]
        return gone + ([] if self.tmux else ["tmux"])

    def argv(self, tool, port=None, ends_at_close=False, path=None, log=None):
        """The command line of a client. ends_at_close: the peer ends by itself when the
        partner closes (nc -d, socat -t0), which changes nothing in how it writes what it
        received; fernkom always does. log: fernkom keeps its session log there (-l)."""
        if tool == "fernkom":
            return [self.paths["fernkom"]] + (["-l", log] if log else [])
        if tool == "nc":
            return [self.paths["nc"]] + (["-d"] if ends_at_close else []) + [HOST, str(port)]
        if tool == "socat":
            return ([self.paths["socat"]] + (["-t0"] if ends_at_close else [])
                    + ["-", "TCP:%s:%d" % (HOST, port)])
        if tool == "cat":
            return [self.paths["cat"]] + ([path] if path else [])
        raise ValueError(tool)

    def versions(self):
        nc, socat = self.paths["nc"], self.paths["socat"]
        return [tool_version([nc, "-h"], "OpenBSD netcat") if nc else "nc missing",
                tool_version([socat, "-V"], "socat version") if socat else "socat missing",
                tool_version([self.tmux, "-V"], "tmux") if self.tmux else "tmux missing"]


def install(root):
    subprocess.run(["bash", os.path.join(root, "tools", "setup.sh"), "bench"], check=True)


def ensure_fernkom(root, binary, log):
    """Builds build/fernkom (Release) when it is missing; another binary must exist."""
    if os.access(binary, os.X_OK):
        return
    build = os.path.join(root, "build")
    if os.path.dirname(binary) != build:
        raise SystemExit("no fernkom binary at " + binary)
    log("building fernkom (Release) in " + build)
    subprocess.run(["cmake", "-S", root, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], check=True)
    subprocess.run(["cmake", "--build", build, "-j8", "--target", "fernkom"], check=True)


def tool_version(argv, marker):
    try:
        out = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=5).stdout.decode(errors="replace")
    except Exception:
        return os.path.basename(argv[0])
    for line in out.splitlines():
        if marker.lower() in line.lower():
            return line.strip()
    return os.path.basename(argv[0])


def build_type(binary):
    cache = os.path.join(os.path.dirname(binary), "CMakeCache.txt")
    try:
        with open(cache) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    # An empty cache entry means the project's own default, Release.
                    return line.split("=", 1)[1].strip() or "Release (default)"
    except OSError:
        pass
    return "unknown"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.machine()
