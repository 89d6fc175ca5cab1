#!/usr/bin/env bash
# The documents the package ships, as Debian's tools read them: the changelog made from
# CHANGELOG.md (every released version, the newest the program's), the copyright file made
# from LICENSE (its copyright line and its whole text) and the gzipped manual page.
#
#     bash tests/package/debian_docs_test.sh SOURCE_DIR DOCS_DIR VERSION
set -euo pipefail
source_dir="$1"
docs="$2"
version="$3"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

changelog="$(gzip -dc "$docs/changelog.gz")"
newest="$(dpkg-parsechangelog -l- -S Version <<<"$changelog")"
[ "$newest" = "$version" ] || fail "the changelog's newest version is '$newest', the program's '$version'"
released="$(sed -n 's/^## \[\([0-9.]*\)\] - [0-9-]*$/\1/p' "$source_dir/CHANGELOG.md")"
entries="$(dpkg-parsechangelog -l- --format rfc822 --all -S Version <<<"$changelog" | sed "/^$/d")"
[ "$entries" = "$released" ] || fail "changelog versions [$(echo $entries)], CHANGELOG.md has [$(echo $released)]"
long="$(awk 'length > 80' <<<"$changelog")"
[ -z "$long" ] || fail "changelog lines longer than 80 columns: $long"
# Every point of CHANGELOG.md reaches the changelog: its words in the same order.
words_of() { tr -s ' \n' '\n\n' | grep -v -e '^-*$' -e '^\*$'; }
for release in $released; do
    section="$(sed -n "/^## \[$release\]/,/^## \[/{/^- /,/^$/p}" "$source_dir/CHANGELOG.md")"
    if ! diff <(words_of <<<"$section") \
        <(dpkg-parsechangelog -l- --from "$release" --to "$release" -S Changes <<<"$changelog" |
            sed -n '/^ *- \|^      /p' | words_of) >/dev/null; then
        fail "the points of $release differ between CHANGELOG.md and the changelog"
    fi
done

copyright="$docs/copyright"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright: not the machine-readable format"
holder="$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")"
grep -qx "Copyright: $holder" "$copyright" || fail "copyright: not the holder of LICENSE ($holder)"
# The licence paragraph, its blank-line dots undone, is LICENSE's text below its copyright.
terms="$(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')"
[ "$terms" = "$(tail -n +5 "$source_dir/LICENSE")" ] || fail "copyright: the licence text differs from LICENSE"

cmp -s <(gzip -dc "$docs/fernkom.1.gz") "$source_dir/fernkom.1" || fail "fernkom.1.gz is not fernkom.1"
gzip -lv "$docs/fernkom.1.gz" "$docs/changelog.gz" >/dev/null || fail "not gzip files"

[ "$failures" -eq 0 ] || exit 1
echo "package documents: changelog ($(wc -w <<<"$entries") versions), copyright and manual as expected"
