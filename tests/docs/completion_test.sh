#!/bin/bash
# The bash completion of tilvane-cli: the script parses, loads into a plain bash and
# registers itself, and completes commands, subcommands, options, option values and set
# files. Prints "completion: ok" when every case holds.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -u
script=$1
bash -n "$script" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && mkdir maps && touch county.idb ortho.tif

failures=0
# expect "WORDS..." WANTED [UNWANTED]: completing the last word of WORDS offers WANTED
# (and not UNWANTED).
expect() {
    local words=$1 wanted=$2 unwanted=${3:-}
    local offered
    offered=$(bash --norc --noprofile -c '
        source "$1" || exit 1
        complete -p tilvane-cli >/dev/null || exit 1
        read -r -a COMP_WORDS <<<"$2"
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _tilvane_cli
        printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$words" 2>/dev/null)
    if ! grep -qxF -- "$wanted" <<<"$offered" || { [ -n "$unwanted" ] && grep -qxF -- "$unwanted" <<<"$offered"; }; then
        echo "completing '$words': wanted '$wanted'${unwanted:+, not '$unwanted'}; offered: $(echo $offered)"
        failures=$((failures + 1))
    fi
}

expect "tilvane-cli co" convert
expect "tilvane-cli set " check
expect "tilvane-cli set check county.idb --del" --delete-orphans
expect "tilvane-cli convert ortho.tif out.tif --comp" --compress
expect "tilvane-cli convert in.tif out.tif --compress " deflate
expect "tilvane-cli convert in.tif out.tif --tiled " 512
expect "tilvane-cli tile --resample " average
expect "tilvane-cli tile --format " tif
expect "tilvane-cli tile --q" --quality
expect "tilvane-cli tile --set " county.idb ortho.tif
expect "tilvane-cli set render county.idb --pix" --pixel-size
expect "tilvane-cli set render county.idb or" ortho.tif
expect "tilvane-cli info or" ortho.tif
expect "tilvane-cli latlon --" --zone --json

[ "$failures" -eq 0 ] && echo "completion: ok"
exit $((failures > 0))
