# SPDX-License-Identifier: Apache-2.0
# The Windows bridge path for real, under Wine: the test driver
# (tests/bridge_driver) publishes the bridge's device interface on each of
# its root devices through Wine's PnP manager, so tervane.exe finds them
# with SetupAPI, opens one with CreateFileA and drives it with
# DeviceIoControl. The driver forwards each call to the sim-board-server of
# that device, which serves a simulated board on a loopback port.
#
# Wine runs in a prefix of its own, build/windows/wine-driver: while the root
# devices name the driver, Wine loads it at the start of every session of
# that prefix. Its server and system processes outlive every program and hold
# open whatever streams they inherit, so every Wine call here has all three
# on /dev/null or a file, and a time limit.
#
# Bridges are numbered from 0; bridge N is the root device
# ROOT\TERVBRIDGE\NNNN (N in four digits: 0000, 0001, ...), and bridge 0 is
# the one a run without TERVANE_BRIDGE takes (member index 0).
#
# driver_path_setup [COUNT]: builds what it needs, makes the prefix and
#   installs the driver with COUNT bridges (default 3). driver_path_cleanup
#   stops the boards and the prefix's Wine; call it on every exit path.
# board_start BOARD [N]: serves the simulated board FILE[,key=value...] (FILE
#   under $driver_scratch) to every later open of bridge N (default 0).
#   board_stop [N] stops it (without N: every board).
# board_log N: the log of bridge N's current board server, one line per
#   connection with the control calls it made ("connection 1: 850 calls"),
#   written once the connection and its board are closed. board_wait_log N
#   LINES waits until it has that many lines (a run's close reaches the
#   server a little after the run ends).
# bridge_parameter N NAME [VALUE]: sets the REG_DWORD NAME of bridge N's
#   device parameters, which the driver reads at each open, or deletes it
#   without VALUE: BoardPort (board_start sets it) and BoardTimeoutMs (how
#   long the driver waits on the board server, 10 s when absent).
# bridge_instance_id N: bridge N's device instance ID, which selects it as
#   TERVANE_BRIDGE=driver:ID.
# driver_path_run VAR PROGRAM ARGS...: runs a Windows program on the driver
#   path in $driver_scratch and leaves its output, ending in "exit status N",
#   in VAR. driver_path_output PROGRAM ARGS... writes the same to standard
#   output, for runs in the background. Both pass TERVANE_BRIDGE on as set.
# bridge_remove: takes the devices away, as when no bridge is attached.
#
# Another script drives three boards with (from the repository's top,
# after cmake --build --preset windows):
#   . scripts/lib/tools.sh
#   . scripts/lib/driver_path.sh
#   trap driver_path_cleanup EXIT
#   driver_path_setup 3
#   for n in 0 1 2; do board_start "board$n.bin,bus=0,latency=0" "$n"; done
#   TERVANE_BRIDGE="driver:$(bridge_instance_id 1)" driver_path_run output "$PWD/build/windows/src/tervane.exe" -c -s fw.sfs

. scripts/lib/wine_cmd.sh

driver_prefix=$PWD/build/windows/wine-driver
driver_scratch=$PWD/build/windows/driver-checks
driver_service=tervbridge
driver_device_key='HKLM\System\CurrentControlSet\Enum\ROOT\TERVBRIDGE'
board_server=$PWD/build/debug/tools/sim-board-server
board_pids=()

# Wine shows the Linux root as drive Z:.
windows_path() {
    local path=${1//\//\\}
    printf 'Z:%s' "$path"
}

# Wine's own lines go to wine.log in the scratch folder, appended, so that a
# failed step can show them.
driver_wine() {
    WINEPREFIX=$driver_prefix timeout 120 wine "$@" </dev/null >>"$driver_scratch/wine.log" 2>&1
}

# A new session of the prefix's Wine, started with no stream of ours, so that
# the processes it leaves running hold none of them. The server outlives
# every check's gap, and goes away by itself two minutes after the last
# program even when this script is killed.
driver_session_start() {
    driver_session_stop
    WINEPREFIX=$driver_prefix timeout 60 wineserver -p120 </dev/null >/dev/null 2>&1 || true
    WINEDLLOVERRIDES="mscoree,mshtml=" driver_wine wineboot
}

# driver_setup_step WHAT COMMAND...: one step of the setup, tried up to three
# times (now and then Wine fails to start a program at all: "failed to map
# the shared user data"), named with Wine's last lines when it fails for good.
driver_setup_step() {
    local try
    for try in 1 2 3; do
        "${@:2}" && return 0
        echo "driver path: setup: $1: failed on try $try of 3"
        [[ $try == 3 ]] || sleep $((try * 4))
    done
    echo "driver path: setup: $1: FAILED; Wine's last lines:"
    tail -n 30 "$driver_scratch/wine.log" | sed 's/^/    /'
    return 1
}

bridge_instance_id() {
    printf 'ROOT\\TERVBRIDGE\\%04d' "$1"
}

# The prefix with the driver installed and COUNT root devices; stops at the
# first step that fails.
driver_install() {
    local count=$1
    rm -rf "$driver_prefix"
    mkdir -p "$driver_prefix"
    driver_setup_step "making the Wine prefix" driver_session_start || return 1
    cp build/windows/tests/bridge_driver/tervbridge.sys "$driver_prefix/drive_c/windows/system32/drivers/"
    driver_setup_step "creating the driver's service" driver_wine sc create "$driver_service" type= kernel \
        start= demand binpath= 'C:\windows\system32\drivers\tervbridge.sys' || return 1
    # The root devices that Wine's PnP manager makes a PDO for when the driver loads.
    local n value name type data
    for ((n = 0; n < count; n++)); do
        for value in "Service REG_SZ $driver_service" "ClassGUID REG_SZ {4D36E97D-E325-11CE-BFC1-08002BE10318}" \
            'HardwareID REG_MULTI_SZ ROOT\TERVBRIDGE' "ConfigFlags REG_DWORD 0"; do
            read -r name type data <<<"$value"
            driver_setup_step "adding root device $n" driver_wine reg add "HKLM\\System\\CurrentControlSet\\Enum\\$(bridge_instance_id "$n")" \
                /v "$name" /t "$type" /d "$data" /f || return 1
        done
    done
    driver_setup_step "starting the driver" driver_wine net start "$driver_service"
}

driver_path_setup() {
    local count=${1:-3}
    # The board server is a Linux program, built as scripts/test builds it.
    need_tools g++:g++ /usr/include/gtest/gtest.h:libgtest-dev
    cmake --preset debug >/dev/null
    cmake --build --preset debug -j2 --target sim-board-server
    unset TERVANE_BRIDGE
    rm -rf "$driver_scratch"
    mkdir -p "$driver_scratch"
    # A step that fails for good may leave the prefix's Wine stuck: once, the
    # whole install again in a new prefix.
    driver_install "$count" && return 0
    echo "driver path: setup: once more, in a new prefix"
    driver_session_stop
    driver_install "$count"
}

board_stop() {
    local n targets=("$@")
    [[ $# -gt 0 ]] || targets=("${!board_pids[@]}")
    for n in "${targets[@]}"; do
        [[ -n ${board_pids[n]:-} ]] || continue
        kill "${board_pids[n]}" 2>/dev/null || true
        wait "${board_pids[n]}" 2>/dev/null || true
        unset "board_pids[n]"
    done
}

board_log() {
    cat "$driver_scratch/board-$1.log"
}

board_wait_log() {
    for _ in $(seq 300); do
        [[ $(board_log "$1" | wc -l) -ge $2 ]] && return 0
        sleep 0.1
    done
    return 1
}

bridge_parameter() {
    local key="HKLM\\System\\CurrentControlSet\\Enum\\$(bridge_instance_id "$1")\\Device Parameters"
    if [[ $# -ge 3 ]]; then
        driver_setup_step "setting $2 of bridge $1" driver_wine reg add "$key" /v "$2" /t REG_DWORD /d "$3" /f
    else
        driver_setup_step "deleting $2 of bridge $1" driver_wine reg delete "$key" /v "$2" /f
    fi
}

board_start() {
    local n=${2:-0}
    board_stop "$n"
    local port_file=$driver_scratch/board-$n.port port=
    : >"$port_file"
    : >"$driver_scratch/board-$n.log"
    (cd "$driver_scratch" && exec "$board_server" --idle 300 --log "board-$n.log" "$1") </dev/null >"$port_file" \
        2>"$driver_scratch/board-$n.err" &
    board_pids[n]=$!
    for _ in $(seq 100); do
        read -r port <"$port_file" || true
        [[ -n $port ]] && break
        sleep 0.1
    done
    [[ -n $port ]] || { echo "driver path: sim-board-server $1: FAILED: $(cat "$driver_scratch/board-$n.err")"; return 1; }
    bridge_parameter "$n" BoardPort "$port"
}

driver_path_output() {
    local program=$1 raw
    shift
    raw=$(WINEPREFIX=$driver_prefix WINEDEBUG=-all wine_cmd "$driver_scratch" "$(windows_path "$program") $*")
    printf '%s' "$raw" | tr -d '\r'
}

driver_path_run() {
    local -n into=$1
    shift
    into=$(driver_path_output "$@")
}

# The interface's "Linked" value is volatile: without the root devices, a new
# session has no bridge.
bridge_remove() {
    driver_wine reg delete "$driver_device_key" /f
    driver_session_start
}

driver_session_stop() {
    WINEPREFIX=$driver_prefix timeout 60 wineserver -k </dev/null >/dev/null 2>&1 || true
    WINEPREFIX=$driver_prefix timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || true
}

driver_path_cleanup() {
    board_stop
    driver_session_stop
}
