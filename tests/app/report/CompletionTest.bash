#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Loads the bash completion with bash-completion's own functions and completes the command and the report's options.
# usage: CompletionTest.bash COMPLETION_FILE TOKAVANE
set -u
completion=$1
tokavane=$2
. /usr/share/bash-completion/bash_completion || { echo "bash-completion is not installed"; exit 1; }
. "$completion" || exit 1
# Outside a real completion there are no options to set.
compopt() { :; }
failed=0

# Completes the words (the last one being typed) and prints the candidates, one a line.
complete_line() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _tokavane tokavane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}"
}

expect() {
    local want=$1
    shift
    local got
    got=$(complete_line "$@")
    if [[ $'\n'$got$'\n' != *$'\n'$want$'\n'* ]]; then
        echo "FAIL: '$*' offers [${got//$'\n'/ }], not '$want'"
        failed=1
    fi
}

expect report tokavane re
expect --toggle tokavane --to
expect --timezone tokavane report --ti
expect --offline tokavane report --json --of
expect week tokavane report --by w
expect Europe/ tokavane report --timezone Eur
expect Europe/Berlin tokavane report --timezone Europe/Ber
# Every option --help lists is offered.
for option in $("$tokavane" report --help | grep -o -E '^  (-h, )?--[a-z]+' | grep -o -E -- '--[a-z]+'); do
    expect "$option" tokavane report "${option:0:4}"
done
[ $failed -eq 0 ] && echo "bash completion: ok"
exit $failed
