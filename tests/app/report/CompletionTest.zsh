#!/usr/bin/env zsh
# SPDX-License-Identifier: GPL-3.0-or-later
# Loads the zsh completion through compinit in an interactive zsh on a pseudo-terminal, types the start of a line
# and a tab, and compares the line the completion left with the one expected.
# usage: CompletionTest.zsh COMPLETION_DIR TOKAVANE
dir=$1
tokavane=$2
zmodload zsh/zpty zsh/datetime || exit 1
failed=0

# Types `line` and a tab into an interactive zsh that loaded the completion with compinit, then prints the line
# as the completion left it.
completed() {
    zpty t zsh -f -i
    zpty -w t "PS1=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
    zpty -w t 'show() { print -rn -- "${(l:2::<:)}${BUFFER}${(l:2::>:)}" > /dev/tty; zle send-break }; zle -N show; bindkey "^X" show'
    zpty -w -n t "$1"$'\t\C-x'
    local out="" chunk
    local -F deadline=$(( EPOCHREALTIME + 20 ))
    while [[ $out != *'<<'*'>>'* ]] && (( EPOCHREALTIME < deadline )); do
        if zpty -r -t t chunk 2>/dev/null; then
            out+=$chunk
        else
            sleep 0.05
        fi
    done
    zpty -d t
    out=${out##*<<}
    print -r -- ${out%%>>*}
}

expect() {
    local got=$(completed "$1")
    if [[ $got != "$2" ]]; then
        print -r -- "FAIL: '$1' completes to '$got', not '$2'"
        failed=1
    fi
}

expect 'tokavane rep' 'tokavane report '
expect 'tokavane report --ti' 'tokavane report --timezone '
expect 'tokavane report --by mo' 'tokavane report --by month '
expect 'tokavane report --json --rem' 'tokavane report --json --remember '
# Every option --help lists is completed.
for option in $("$tokavane" report --help | grep -o -E '^  (-h, )?--[a-z]+' | grep -o -E -- '--[a-z]+'); do
    expect "tokavane report ${option[1,4]}" "tokavane report $option "
done
(( failed )) || print "zsh completion: ok"
exit $failed
