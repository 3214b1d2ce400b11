# bash completion for tarnex: commands, options, .d64 images, and the names
# of the files on the disk for cat, get, rm, mv, lock, unlock and retype, read
# with the tool itself, and the file types for put --type and retype.
# Commands and options come from the program's own help, so they follow it.

# The names on the disk IMAGE, one a line, from `tarnex dir --json`.
_tarnex_disk_names()
{
    local line name re='"name": "((\\.|[^"\\])*)"'
    while IFS= read -r line; do
        [[ $line =~ $re ]] || continue
        name=${BASH_REMATCH[1]}
        name=${name//\\\"/\"}
        name=${name//\\\\/\\}
        printf '%s\n' "$name"
    done < <("$1" dir --json -- "$2" 2>/dev/null)
}

_tarnex()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n = || return
    else
        cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    fi
    local tarnex=${words[0]/#\~/$HOME}
    local command="" operands=() i word ended=0
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if ((!ended)) && [[ $word == --as || $word == --wait || $word == --bind || $word == --port || $word == --token ||
            $word == --type || $word == --interleave || $word == --tracks || $word == --bam || $word == --charset ]]; then
            ((i++))
        elif ((!ended)) && [[ $word == -- ]]; then
            ended=1
        elif ((!ended)) && [[ $word == -?* ]]; then
            :
        elif [[ -z $command ]]; then
            command=$word
        else
            operands+=("$word")
        fi
    done
    COMPREPLY=()
    local types="prg seq usr del"
    if [[ $prev == --type ]] && ((!ended)); then
        COMPREPLY=($(compgen -W "$types" -- "$cur"))
        return
    fi
    [[ $prev == --as || $prev == --wait || $prev == --bind || $prev == --port || $prev == --token || $prev == --interleave || $prev == --charset ]] && ((!ended)) && return
    if ((!ended)) && [[ $prev == --tracks || $prev == --bam ]]; then
        local values="35 40"
        [[ $prev == --bam ]] && values="speeddos dolphindos"
        COMPREPLY=($(compgen -W "$values" -- "$cur"))
        return
    fi

    if ((!ended)) && [[ $cur == -* ]]; then
        local help options
        if [[ -n $command ]]; then help=$("$tarnex" "$command" --help 2>/dev/null); else help=$("$tarnex" --help 2>/dev/null); fi
        options=$(sed -n 's/^ *\(-[-a-zA-Z]*\)\(=[A-Z]*\)\{0,1\}\(, \(--[-a-z]*\)\)\{0,1\}[ =].*/\1 \4/p' <<<"$help")
        [[ -z $command ]] && options+=" --version --help-all"
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi
    if [[ -z $command ]]; then
        local commands
        commands=$("$tarnex" --help 2>/dev/null | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi

    local n=${#operands[@]} disk=0 files=0 dirs=0
    case $command in
    cat) ((n == 1)) && disk=1 ;;
    get) ((n == 1)) && disk=1; ((n == 2)) && files=1 ;;
    rm | lock | unlock) ((n >= 1)) && disk=1 ;;
    mv) ((n == 1)) && disk=1 ;;
    retype)
        ((n == 1)) && disk=1
        ((n == 2)) && COMPREPLY=($(compgen -W "$types" -- "$cur")) && return
        ;;
    undelete) ((n == 2)) && COMPREPLY=($(compgen -W "prg seq usr del" -- "$cur")) && return ;;
    put) ((n >= 1)) && files=1 ;;
    extract) ((n == 1)) && dirs=1 ;;
    mount) ((n == 1)) && dirs=1 ;;
    esac
    # serve takes any number of images and folders.
    if ((n == 0)) || [[ $command == serve ]]; then
        if declare -F _filedir >/dev/null; then
            _filedir d64
        else
            COMPREPLY=($(compgen -f -X '!*.[dD]64' -- "$cur") $(compgen -d -- "$cur"))
        fi
    elif ((disk)); then
        local image=${operands[0]/#\~/$HOME} name names=()
        image=${image//\\ / }
        mapfile -t names < <(_tarnex_disk_names "$tarnex" "$image")
        for name in "${names[@]}"; do
            [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
        done
    elif ((files)); then
        declare -F _filedir >/dev/null && _filedir || COMPREPLY=($(compgen -f -- "$cur"))
    elif ((dirs)); then
        declare -F _filedir >/dev/null && _filedir -d || COMPREPLY=($(compgen -d -- "$cur"))
    fi
}
complete -F _tarnex tarnex
