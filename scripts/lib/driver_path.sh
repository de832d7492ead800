# The Windows bridge path for real, under Wine: the test driver
# (tests/bridge_driver) publishes the bridge's device interface through
# Wine's PnP manager, so tervane.exe, with no TERVANE_BRIDGE, finds it with
# SetupAPI, opens it with CreateFileA and drives it with DeviceIoControl. The
# driver forwards each call to sim-board-server, which serves the simulated
# board on a loopback port.
#
# Wine runs in a prefix of its own, build/windows/wine-driver: while the root
# device names the driver, Wine loads it at the start of every session of
# that prefix. Its server and system processes outlive every program and hold
# open whatever streams they inherit, so every Wine call here has all three
# on /dev/null or a file, and a time limit.
#
# driver_path_setup: builds what it needs, makes the prefix and installs the
#   driver. driver_path_cleanup stops the board and the prefix's Wine; call it
#   on every exit path.
# board_start BOARD: serves the simulated board FILE[,key=value...] (FILE
#   under $driver_scratch) to every later open of the bridge.
# driver_path_run VAR ARGS...: runs a Windows program on the driver path in
#   $driver_scratch and leaves its output, ending in "exit status N", in VAR.
# bridge_remove: takes the device away, as when no bridge is attached.

driver_prefix=$PWD/build/windows/wine-driver
driver_scratch=$PWD/build/windows/driver-checks
driver_service=tervbridge
driver_device_key='HKLM\System\CurrentControlSet\Enum\ROOT\TERVBRIDGE'
board_server=$PWD/build/debug/tools/sim-board-server
board_pid=

# Wine shows the Linux root as drive Z:.
windows_path() {
    local path=${1//\//\\}
    printf 'Z:%s' "$path"
}

driver_wine() {
    WINEPREFIX=$driver_prefix timeout 120 wine "$@" </dev/null >/dev/null 2>&1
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

# driver_setup_step WHAT COMMAND...: one step of the setup, named when it fails.
driver_setup_step() {
    "${@:2}" || { echo "driver path: setup: $1: FAILED"; return 1; }
}

driver_path_setup() {
    # The board server is a Linux program, built as scripts/test builds it.
    need_tools g++:g++ /usr/include/gtest/gtest.h:libgtest-dev
    cmake --preset debug >/dev/null
    cmake --build --preset debug -j2 --target sim-board-server
    unset TERVANE_BRIDGE
    rm -rf "$driver_prefix" "$driver_scratch"
    mkdir -p "$driver_prefix" "$driver_scratch"
    driver_setup_step "making the Wine prefix" driver_session_start
    cp build/windows/tests/bridge_driver/tervbridge.sys "$driver_prefix/drive_c/windows/system32/drivers/"
    driver_setup_step "creating the driver's service" driver_wine sc create "$driver_service" type= kernel \
        start= demand binpath= 'C:\windows\system32\drivers\tervbridge.sys'
    # The root device that Wine's PnP manager makes a PDO for when the driver loads.
    local device="$driver_device_key\\0000" value name type data
    for value in "Service REG_SZ $driver_service" "ClassGUID REG_SZ {4D36E97D-E325-11CE-BFC1-08002BE10318}" \
        'HardwareID REG_MULTI_SZ ROOT\TERVBRIDGE' "ConfigFlags REG_DWORD 0"; do
        read -r name type data <<<"$value"
        driver_setup_step "adding the root device" driver_wine reg add "$device" /v "$name" /t "$type" /d "$data" /f
    done
    driver_setup_step "starting the driver" driver_wine net start "$driver_service"
}

board_stop() {
    if [[ -n $board_pid ]]; then
        kill "$board_pid" 2>/dev/null || true
        wait "$board_pid" 2>/dev/null || true
        board_pid=
    fi
}

board_start() {
    board_stop
    local port_file=$driver_scratch/board.port port=
    : >"$port_file"
    (cd "$driver_scratch" && exec "$board_server" --idle 300 "$1") </dev/null >"$port_file" \
        2>"$driver_scratch/board.err" &
    board_pid=$!
    for _ in $(seq 100); do
        read -r port <"$port_file" || true
        [[ -n $port ]] && break
        sleep 0.1
    done
    [[ -n $port ]] || { echo "driver path: sim-board-server $1: FAILED: $(cat "$driver_scratch/board.err")"; return 1; }
    # The driver reads the port at every open of the bridge.
    driver_setup_step "giving the driver the board's port" driver_wine reg add "HKLM\\System\\CurrentControlSet\\Services\\$driver_service" \
        /v BoardPort /t REG_DWORD /d "$port" /f
}

driver_path_run() {
    local -n into=$1
    shift
    local program=$1 raw
    shift
    raw=$(cd "$driver_scratch" && WINEPREFIX=$driver_prefix WINEDEBUG=-all timeout 300 wine cmd /v:on /c \
        "$(windows_path "$program") $* & echo exit status !ERRORLEVEL!" </dev/null 2>&1) || true
    into=$(printf '%s' "$raw" | tr -d '\r')
}

# The interface's "Linked" value is volatile: without the root device, a new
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
