# need_tools TOOL:PACKAGE ...: each TOOL is a command name or an absolute path.
# Installs what is missing with apt-get when running as root; otherwise stops
# with the one apt-get line that brings it.
need_tools() {
    local missing=() pair tool package
    for pair in "$@"; do
        tool=${pair%%:*}
        package=${pair#*:}
        if [[ $tool == /* ]]; then
            [[ -e $tool ]] && continue
        else
            command -v "$tool" >/dev/null 2>&1 && continue
        fi
        missing+=("$package")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    if [[ $(id -u) -eq 0 ]]; then
        echo "Installing: ${missing[*]}"
        DEBIAN_FRONTEND=noninteractive apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "Missing tools. Install them with:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}
