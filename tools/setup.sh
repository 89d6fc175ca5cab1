#!/usr/bin/env bash
# Installs the Debian packages a task needs, where they are missing.
#
#     bash tools/setup.sh [GROUP...]
#
# Groups: build (compiler, CMake, make; the default), test (build, the test and benchmark
# libraries, libvterm, tmux, groff, clang-format, python3, the packaging tools, busybox-static,
# whose telnetd the telnet tests talk to, strace, and what checks the package: lintian,
# man-db, bash-completion), fuzz (clang 16 and its sanitizer runtime), valgrind, bench (nc, socat,
# tmux and python3 for the session benchmark).
set -euo pipefail

packagesOf() {
    case "$1" in
    build) echo g++ cmake make ;;
    test) echo g++ cmake make googletest libgtest-dev libgmock-dev libbenchmark-dev pkg-config \
               libvterm-dev tmux groff-base dpkg-dev file python3 clang-format busybox-static \
               strace lintian man-db bash-completion ;;
    fuzz) echo clang-16 libclang-rt-16-dev cmake make ;;
    valgrind) echo valgrind python3 ;;
    bench) echo netcat-openbsd socat tmux python3 ;;
    *) return 1 ;;
    esac
}

groups=("$@")
[ "${#groups[@]}" -eq 0 ] && groups=(build)
packages=()
for group in "${groups[@]}"; do
    if ! list="$(packagesOf "$group")"; then
        echo "setup: unknown group '$group' (build, test, fuzz, valgrind, bench)" >&2
        exit 2
    fi
    read -r -a members <<<"$list"
    packages+=("${members[@]}")
done

missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] && exit 0
# One package named by two groups is installed once.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
echo "setup: installing ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
