#!/usr/bin/env bash
# Checks the install and the Debian package of the build in build/ (CI runs it after the
# tests; tools/setup.sh test installs what it needs):
#
#     bash tools/package_check.sh
#
# - `cmake --install` into a temporary prefix: the program runs from there, the manual page,
#   the documents and the bash completion are in place;
# - the package (`cpack -G DEB`) holds no path of the build machine and lintian reports no
#   error and no warning on it;
# - a second build of the same commit in a build directory of its own gives the same
#   package, byte for byte;
# - as root where apt is: the package installed with apt as a user would, `fernkom
#   --version`, `man fernkom`, the completion file; then removed and purged, leaving nothing
#   of it behind. A failure half-way still removes it. Skipped where fernkom is already
#   installed from elsewhere, so that no installation of the machine is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh test
top="$PWD"
work="$(mktemp -d)"
installed_here=
cleanup() {
    if [ -n "$installed_here" ]; then
        echo "package: removing the package after a failure" >&2
        apt-get purge -y -qq fernkom >/dev/null 2>&1 || dpkg --purge fernkom >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The install into a prefix.
cmake --install build --prefix "$work/prefix" >/dev/null
version_line="$("$work/prefix/bin/fernkom" --version | head -n 1)"
echo "package: $version_line"
version="${version_line#fernkom }"
for file in share/man/man1/fernkom.1.gz share/doc/fernkom/copyright share/doc/fernkom/changelog.gz \
    share/bash-completion/completions/fernkom; do
    test -f "$work/prefix/$file" || { echo "package: $file not installed" >&2; exit 1; }
done

# The package.
(cd build && cpack -G DEB >/dev/null)
package="build/fernkom_${version}_$(dpkg --print-architecture).deb"
dpkg-deb -I "$package"
dpkg-deb -c "$package"
dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/bin/fernkom >"$work/fernkom"
if grep -qaF -e "$top" -e "$top/build" "$work/fernkom"; then
    echo "package: the program holds the build's path $top" >&2
    exit 1
fi
# Info tags are shown too; an error or a warning fails.
lintian --info --fail-on error,warning "$package" 2> >(grep -v 'running with root privileges' >&2)
echo "package: lintian reports no error and no warning"

# The same commit built again elsewhere gives the same bytes.
cmake -S . -B build-repro -DCMAKE_BUILD_TYPE=Release -DFERNKOM_TESTS=OFF -DFERNKOM_BENCH=OFF >/dev/null
cmake --build build-repro -j"$(nproc)" >/dev/null
(cd build-repro && cpack -G DEB >/dev/null)
again="build-repro/$(basename "$package")"
sha256sum "$package" "$again"
if ! cmp -s "$package" "$again"; then
    echo "package: two builds of the same commit differ" >&2
    exit 1
fi

# Installed and removed as a user would.
if [ "$(id -u)" -ne 0 ] || ! command -v apt >/dev/null; then
    echo "package: install test skipped (needs root and apt)"
    exit 0
fi
status="$(dpkg-query -W -f='${Status}' fernkom 2>/dev/null || true)"
if [ -n "$status" ] && [ "$status" != "unknown ok not-installed" ]; then
    echo "package: install test skipped (a fernkom package is installed on this machine)"
    exit 0
fi
installed_here=yes
apt_options=(-y -q -o DPkg::Lock::Timeout=120)
apt install "${apt_options[@]}" "./$package" 2> >(grep -v 'does not have a stable CLI' >&2)
test "$(command -v fernkom)" = /usr/bin/fernkom
test "$(fernkom --version | head -n 1)" = "$version_line"
if grep -rqs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/; then
    echo "package: man check skipped (dpkg leaves manual pages out on this machine)"
else
    manual="$(MANPAGER=cat MANWIDTH=80 man fernkom 2>/dev/null)"
    grep -q 'text-mode TCP terminal client' <<<"$manual"
    echo "package: man fernkom shows the manual"
fi
test -f /usr/share/bash-completion/completions/fernkom
dpkg -L fernkom >"$work/files"
apt remove "${apt_options[@]}" fernkom 2> >(grep -v 'does not have a stable CLI' >&2)
# With no configuration files the removal is already the purge: dpkg forgets the package,
# and apt then has nothing to purge. Anything dpkg still holds is purged.
status="$(dpkg-query -W -f='${Status}' fernkom 2>/dev/null || true)"
if [ -n "$status" ] && [ "$status" != "unknown ok not-installed" ]; then
    echo "package: after the removal dpkg holds '$status': purged" >&2
    apt purge "${apt_options[@]}" fernkom 2> >(grep -v 'does not have a stable CLI' >&2)
fi
installed_here=
status="$(dpkg-query -W -f='${Status}' fernkom 2>/dev/null || true)"
if [ -n "$status" ] && [ "$status" != "unknown ok not-installed" ]; then
    echo "package: dpkg still holds fernkom after the purge: $status" >&2
    exit 1
fi
# Of the package's paths only directories that other packages own may remain.
left=0
while read -r path; do
    if [ "$path" = /. ] || [ ! -e "$path" ]; then continue; fi
    if [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
    echo "package: left behind: $path" >&2
    left=1
done <"$work/files"
[ "$left" -eq 0 ]
echo "package: installed, run, shown by man and removed without a trace"
