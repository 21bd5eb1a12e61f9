# bash completion for dotart-cli
_dotart_cli()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -o|--output)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
        --files-from|--report|--palette)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        --size)
            mapfile -t COMPREPLY < <(compgen -W "full small" -- "$cur")
            return ;;
        --dither)
            mapfile -t COMPREPLY < <(compgen -W "none ordered floyd-steinberg" -- "$cur")
            return ;;
        -e|--effect)
            mapfile -t COMPREPLY < <(compgen -W "invert grayscale blur sharpen channel-invert 反転 グレースケール ぼかし シャープ カラフル反転" -- "$cur")
            return ;;
        -p|--pixel-size|-c|--colors|--brightness|--contrast|--saturation|-j|--jobs|--max-memory|--shard)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-o --output -p --pixel-size -c --colors
            --brightness --contrast --saturation -e --effect --size --dither --auto-orient
            --save-palette --palette --shared-palette --keep-alpha --fast --files-from --null
            -r --recursive --skip-existing --report --shard --no-config -j --jobs
            --max-memory -q --quiet -h --help --version" -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _dotart_cli dotart-cli
