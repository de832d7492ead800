# SPDX-License-Identifier: Apache-2.0
# Fuzzing helpers for scripts/test and scripts/campaign.

# fuzz_toolchain_present: clang++ with libFuzzer's runtime.
fuzz_toolchain_present() {
    command -v clang++ >/dev/null 2>&1 || return 1
    compgen -G "$(clang++ --print-runtime-dir 2>/dev/null)/libclang_rt.fuzzer-*.a" >/dev/null
}

# build_fuzzers: the fuzz preset's build of the two targets.
build_fuzzers() {
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j2 --target image_fuzz protocol_fuzz
}

# make_fuzz_corpus SFSIMAGE DIR: seeds for both targets in DIR/image and DIR/protocol.
make_fuzz_corpus() {
    local sfsimage=$1 dir=$2
    rm -rf "$dir"
    mkdir -p "$dir/image" "$dir/protocol"
    "$sfsimage" build "$dir/image/dual.sfs" --generate 6k >/dev/null
    "$sfsimage" build "$dir/image/sparse-single.sfs" --generate 9k --sparse --single >/dev/null
    "$sfsimage" build "$dir/image/unpadded.sfs" --generate 5k --unpadded --fw-version none >/dev/null
    "$sfsimage" build "$dir/image/no-sfs-version.sfs" --generate 1k --sfs-version none --size-pages 8 --storage-boundary 6 >/dev/null
    # Protocol seeds: a selector byte, a parameter byte, then the register values read, little-endian.
    local c='\x43\x00\x00\x00' s='\x53\x00\x00\x00' idle='\x80\x00\x00\x00'
    printf "\\x00\\x01$c$s$s" >"$dir/protocol/download-one-block"
    printf "\\x00\\x04$c$s\\x54\\x00\\x00\\x00$s$s$s" >"$dir/protocol/download-with-resend"
    printf "\\x01\\x00$idle$idle$idle$idle$idle$idle$idle$idle" >"$dir/protocol/update-idle"
    printf '\x02\x00\x0d\xd0\xad\x8b\x04\x00\x00\x80\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00\x04\x00\x00\x00' \
        >"$dir/protocol/boot-and-version"
}

# run_fuzzer TARGET CORPUS SECONDS LOG: fuzzes for SECONDS; crash inputs land
# next to LOG. Prints the executions done; fails on a crash.
run_fuzzer() {
    local target=$1 corpus=$2 seconds=$3 log=$4
    local artifacts
    artifacts="$(dirname "$log")/$(basename "$target")-crash-"
    if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" \
        >"$log" 2>&1; then
        echo "$(basename "$target"): crashed; see $log" >&2
        tail -30 "$log" >&2
        return 1
    fi
    sed -n 's/^stat::number_of_executed_units: *//p' "$log"
}
