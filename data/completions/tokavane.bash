# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for tokavane

_tokavane()
{
    local cur prev words cword
    _init_completion || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == report ]]; then
            command=report
            break
        fi
    done

    if [[ $command != report ]]; then
        COMPREPLY=($(compgen -W 'report --toggle --help --version' -- "$cur"))
        return
    fi

    case $prev in
        --days)
            COMPREPLY=($(compgen -W '1 7 30 90 365' -- "$cur"))
            return
            ;;
        --since | --until)
            COMPREPLY=($(compgen -W "$(date +%Y-%m-%d)" -- "$cur"))
            return
            ;;
        --by)
            COMPREPLY=($(compgen -W 'day week month project session machine' -- "$cur"))
            return
            ;;
        --machines)
            COMPREPLY=($(compgen -W 'this all' -- "$cur"))
            return
            ;;
        --timezone)
            local zones=/usr/share/zoneinfo
            COMPREPLY=($(cd "$zones" 2>/dev/null && compgen -f -- "$cur" | grep -v -e '\.tab$' -e '^posix' -e '^right'))
            local j
            for j in "${!COMPREPLY[@]}"; do
                [[ -d $zones/${COMPREPLY[j]} ]] && COMPREPLY[j]+=/
            done
            compopt -o nospace
            return
            ;;
        --home)
            _filedir -d
            return
            ;;
    esac

    COMPREPLY=($(compgen -W '--json --days --since --until --by --machines --timezone --home --remember --offline --help' \
        -- "$cur"))
}
complete -F _tokavane tokavane
