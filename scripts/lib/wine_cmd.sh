# SPDX-License-Identifier: Apache-2.0
# wine_cmd DIR COMMAND: runs COMMAND, a command line, with cmd.exe in DIR
# under the Wine of $WINEPREFIX, and writes what it printed, ending in the
# line "exit status N" (lines end in \r\n). Now and then Wine fails to start
# a program at all ("failed to map the shared user data"): then there is no
# such line, and the command gets one more try.
wine_cmd() {
    local dir=$1 command=$2 raw try
    for try in 1 2; do
        raw=$(cd "$dir" && timeout 300 wine cmd /v:on /c "$command & echo exit status !ERRORLEVEL!" </dev/null 2>&1) ||
            true
        grep -q '^exit status ' <<<"$raw" && break
    done
    printf '%s' "$raw"
}
