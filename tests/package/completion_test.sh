#!/usr/bin/env bash
# The bash completion against the program: it offers exactly the options `fernkom --help`
# lists, FILE after --log, HOST from the known hosts and nothing for PORT or SECONDS; with
# bash-completion loaded (where it is installed) and with plain bash.
#
#     bash tests/package/completion_test.sh build/fernkom fernkom.bash-completion
set -euo pipefail
binary="$1"
completion="$2"
framework=/usr/share/bash-completion/bash_completion
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
touch "$work/abc.log" "$work/abd.txt"
mkdir "$work/home"
printf '127.0.0.1 fernkomtesthost\n' >"$work/hosts"

# The words completion offers for the line, one per line, sorted: the line as bash hands it
# to a completion function (= a word of its own, an empty last word after a blank).
offered() {
    local with="$1" line="$2"
    env -i PATH="$PATH" HOME="$work/home" HOSTFILE="$work/hosts" bash --norc --noprofile -c '
        [ "$1" = yes ] && source "$2"
        source "$3"
        line="$4"
        read -ra tokens <<<"$line"
        COMP_WORDS=()
        for token in "${tokens[@]}"; do
            while [[ $token == *=* ]]; do
                COMP_WORDS+=("${token%%=*}" "=")
                token=${token#*=}
            done
            [[ -n $token ]] && COMP_WORDS+=("$token")
        done
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="$line"
        COMP_POINT=${#line}
        COMPREPLY=()
        _fernkom fernkom "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"
    ' completion "$with" "$framework" "$completion" "$line" | sed '/^$/d' | sort
}

# "  -l, --log=FILE  ..." gives -l and --log=.
help_options="$("$binary" --help |
    sed -n 's/^  \(-[[:alnum:]]\), \(--[[:alnum:]-]*=\{0,1\}\).*/\1\n\2/p' | sort)"
if [ -z "$help_options" ]; then
    echo "completion: no options found in the help" >&2
    exit 1
fi

failures=0
expect() {
    local with="$1" line="$2" want="$3" got
    got="$(offered "$with" "$line")"
    if [ "$got" != "$want" ]; then
        echo "FAIL (bash-completion: $with) '$line': offered [$(echo $got)], want [$(echo $want)]" >&2
        failures=$((failures + 1))
    fi
}

modes=(no)
[ -f "$framework" ] && modes+=(yes)
for with in "${modes[@]}"; do
    expect "$with" "fernkom -" "$help_options"
    expect "$with" "fernkom 127.0.0.1 --" "$(grep -- '^--' <<<"$help_options")"
    expect "$with" "fernkom --wa" "--wait="
    expect "$with" "fernkom --log=$work/ab" "$work/abc.log
$work/abd.txt"
    expect "$with" "fernkom -C -l $work/abc" "$work/abc.log"
    expect "$with" "fernkom -w " ""
    expect "$with" "fernkom --wait=" ""
    expect "$with" "fernkom fernkomt" "fernkomtesthost"
    expect "$with" "fernkom -t --log=$work/abc.log -w 5 fernkomt" "fernkomtesthost"
    expect "$with" "fernkom -Cl x fernkomt" "fernkomtesthost"
    expect "$with" "fernkom 127.0.0.1 fernkomt" ""          # PORT
    expect "$with" "fernkom -- -x fernkomt" ""              # -x is HOST after --
    expect "$with" "fernkom -- -" ""
done
if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "completion: ${#modes[@]} way(s) of loading, every case as expected"
