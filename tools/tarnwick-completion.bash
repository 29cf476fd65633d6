# bash completion for tarnwick: commands, their options, option values and file names.
# Installed as share/bash-completion/completions/tarnwick; source it to try it from the tree.

_tarnwick() {
    local cur prev command
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="compile schedule verify disasm route memory host-tile schema help"
    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
        return
    fi
    command=${COMP_WORDS[1]}

    case $prev in
    --rows)
        mapfile -t COMPREPLY < <(compgen -W "bin json both" -- "$cur")
        return
        ;;
    --kind)
        mapfile -t COMPREPLY < <(compgen -W "exchange code" -- "$cur")
        return
        ;;
    --placement)
        mapfile -t COMPREPLY < <(compgen -W "planned in-order" -- "$cur")
        return
        ;;
    --out)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --html)
        # compile: a directory inside --out; schedule: a file.
        if [[ $command == compile ]]; then
            return
        fi
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --trace | --svg | --file)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --phase)
        # The phase names of the description on the command line, when python3 can read it.
        local description=${COMP_WORDS[2]}
        if [[ -f $description ]] && command -v python3 > /dev/null; then
            local names
            names=$(python3 -c 'import json,sys
try:
    print(" ".join(p["name"] for p in json.load(open(sys.argv[1])).get("phases") or []))
except Exception:
    pass' "$description" 2> /dev/null)
            mapfile -t COMPREPLY < <(compgen -W "$names" -- "$cur")
        fi
        return
        ;;
    --tiles | --tile | --base)
        return
        ;;
    esac

    local options
    case $command in
    compile) options="--out --html --no-verify --rows --placement --strict --quiet --timings --help" ;;
    schedule) options="--phase --listing --tiles --trace --svg --html --json --placement --strict --quiet --timings --help" ;;
    verify) options="--phase --json --placement --strict --quiet --timings --help" ;;
    memory) options="--tile --json --strict --quiet --timings --help" ;;
    disasm) options="--file --base --kind --help" ;;
    route | host-tile) options="--json --help" ;;
    *) options="--help" ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    elif [[ $command =~ ^(compile|schedule|verify|memory)$ ]]; then
        mapfile -t COMPREPLY < <(compgen -f -X '!*.json' -- "$cur"; compgen -d -- "$cur")
    fi
}
complete -o filenames -F _tarnwick tarnwick
