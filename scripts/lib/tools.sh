# SPDX-License-Identifier: Apache-2.0
# Checking for the tools the scripts need, from Debian's packages.

# missing_packages TOOL:PACKAGE ...: prints the PACKAGE of each TOOL that is
# not there, one a line. A TOOL is a command name, a path that is the same on
# every machine, or empty (":PACKAGE"): then the package itself must be
# installed, as dpkg knows it.
missing_packages() {
    local pair tool package
    for pair in "$@"; do
        tool=${pair%%:*}
        package=${pair#*:}
        if [[ -z $tool ]]; then
            [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) == installed ]] && continue
        elif [[ $tool == /* ]]; then
            [[ -e $tool ]] && continue
        else
            command -v "$tool" >/dev/null 2>&1 && continue
        fi
        echo "$package"
    done
}

# install_packages PACKAGE ...: installs them with apt-get when running as
# root; otherwise stops with the one apt-get line that brings them.
install_packages() {
    [[ $# -eq 0 ]] && return 0
    if [[ $(id -u) -eq 0 ]]; then
        echo "Installing: $*"
        DEBIAN_FRONTEND=noninteractive apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
    else
        echo "Missing tools. Install them with:" >&2
        echo "  sudo apt-get install $*" >&2
        exit 1
    fi
}

# need_tools TOOL:PACKAGE ...: installs what is missing (as root), or stops
# with the one apt-get line that brings it.
need_tools() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    install_packages "${missing[@]}"
}

# The Debian package of libFuzzer's runtime for the clang that is installed,
# or that installing clang would bring.
fuzz_runtime_package() {
    local major
    if command -v clang++ >/dev/null 2>&1; then
        major=$(clang++ -dumpversion | cut -d. -f1)
    else
        major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p')
        major=${major%%$'\n'*}
    fi
    if [[ -z $major ]]; then
        echo "cannot tell which clang apt-get would install; install clang first" >&2
        return 1
    fi
    echo "libclang-rt-$major-dev"
}
