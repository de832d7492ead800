# SPDX-License-Identifier: Apache-2.0
# Checks of the packages that scripts/package made, for the package stage of
# scripts/test: the Debian package's fields and files, lintian's verdict, its
# licence, changelog and hardened programs, its programs and man pages run
# from a temporary root (dpkg -x), the collector's service checked by
# systemd-analyze, and the Windows .zip's files, the
# hardening and imports of its programs, with tervane-info.exe run from it
# under Wine. check_packages prints one "package:" line per check and returns
# non-zero when any failed.

package_programs=(sfsimage tervane tervane-gang tervane-info)
# The record collector is a Linux program: in the .deb only.
deb_programs=("${package_programs[@]}" tervane-record)

package_check() {
    if [[ $3 == "$2" ]]; then
        echo "package: $1: passed"
    else
        echo "package: $1: FAILED"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") || true
        package_failures=$((package_failures + 1))
    fi
}

# The files under a folder, one a line, sorted, without the folder.
package_files() {
    (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
}

check_deb() {
    local deb=$1 root=$2 version=$3 program page expected rendered
    package_check "the .deb's name, version and architecture" "tervane $version $(dpkg --print-architecture)" \
        "$(dpkg-deb -f "$deb" Package Version Architecture | sed 's/^[^:]*: //' | paste -sd' ')"
    # Computed from the binaries: a C++ program links at least these.
    package_check "the .deb's dependencies" "adduser libc6 libcpp-httplib0.11 libcurl4 libgcc-s1 libpq5 libsqlite3-0 libstdc++6" \
        "$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/^ *([^ ]+).*/\1/' | LC_ALL=C sort | paste -sd' ')"
    check_postinst "$deb" "$root.control"
    package_check "the .deb's conffiles" "/etc/default/tervane-record" "$(dpkg-deb -I "$deb" conffiles)"
    # Errors and warnings at lintian's default level; the pedantic tags left
    # are listed, with why, in docs/packaging.md.
    package_check "lintian: no error or warning" "lintian: exit status 0" \
        "$( (set +e; lintian "$deb" 2>/dev/null; echo "lintian: exit status $?") | grep -E '^([EW]|lintian): ')"

    rm -rf "$root" && mkdir -p "$root"
    dpkg -x "$deb" "$root"
    expected=$(for program in "${deb_programs[@]}"; do
        echo "usr/bin/$program"
        echo "usr/share/man/man1/$program.1.gz"
    done
    echo etc/default/tervane-record
    echo usr/lib/systemd/system/tervane-record.service
    echo usr/lib/udev/rules.d/60-tervane.rules
    echo usr/share/doc/tervane/README.md.gz
    echo usr/share/doc/tervane/changelog.gz
    echo usr/share/doc/tervane/copyright)
    package_check "the .deb's files" "$(LC_ALL=C sort <<<"$expected")" "$(package_files "$root")"

    package_check "the copyright file's licence" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Files: *
Copyright: 2026 The tervane authors
License: Apache-2.0
License: Apache-2.0
 be found in \"/usr/share/common-licenses/Apache-2.0\"." \
        "$(grep -E '^(Format|Files|Copyright|License):|common-licenses' "$root/usr/share/doc/tervane/copyright")"
    check_changelog "$root/usr/share/doc/tervane/changelog.gz" "$version"
    for program in "${deb_programs[@]}"; do
        check_hardened_elf "$root/usr/bin/$program"
    done
    check_service "$root"

    package_check "the installed tervane -h" "Usage:
exit status 0" "$( (set +e; "$root/usr/bin/tervane" -h </dev/null | grep -x 'Usage:'; echo "exit status ${PIPESTATUS[0]}"))"
    for program in tervane-info tervane-gang sfsimage tervane-record; do
        package_check "the installed $program --version" "$program $version
exit status 0" "$( (set +e; "$root/usr/bin/$program" --version </dev/null; echo "exit status $?"))"
    done

    # A page renders when man formats it, with no warning, under its name.
    for page in "$root"/usr/share/man/man1/*; do
        program=$(basename "$page" .1.gz)
        rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>"$root.warnings") || true
        package_check "man -l $program.1.gz" "$program - " \
            "$(sed -n '/^NAME$/{n;s/^ *\(.* - \).*/\1/p;q}' <<<"$rendered")$(cat "$root.warnings")"
    done
}

# The post-install script, run three times against stand-ins for getent,
# addgroup, adduser and udevadm that keep the groups and users in files: a
# first install under sudo makes each missing group and the collector's user
# once and names the sudo user; an upgrade changes nothing, says nothing and
# succeeds too; a first install without sudo gives the line with $USER for
# the shell to fill in.
check_postinst() {
    local deb=$1 control=$2 runs
    rm -rf "$control" && mkdir -p "$control/bin"
    dpkg-deb -e "$deb" "$control/DEBIAN"
    printf 'gpio\n' >"$control/group"
    : >"$control/passwd"
    cat >"$control/bin/getent" <<STANDIN
#!/bin/sh
grep -qx "\$2" "$control/\$1"
STANDIN
    local command database
    for command in addgroup:group adduser:passwd; do
        database=${command#*:}
        command=${command%:*}
        cat >"$control/bin/$command" <<STANDIN
#!/bin/sh
for word; do last=\$word; done
echo "$command \$*" >>"$control/calls"
echo "\$last" >>"$control/$database"
STANDIN
    done
    printf '#!/bin/sh\n' >"$control/bin/udevadm"
    chmod +x "$control/bin/"*
    # run PREVIOUS [NAME=VALUE...]: configure after PREVIOUS (none: a first install).
    runs=$(set +e
        run() {
            local previous=$1
            shift
            env -u SUDO_USER PATH="$control/bin:$PATH" "$@" "$control/DEBIAN/postinst" configure ${previous:+"$previous"} |
                grep -o 'usermod -aG i2c,gpio.*'
            echo "exit status ${PIPESTATUS[0]}"
        }
        run "" SUDO_USER=alice
        run 1.0.0 SUDO_USER=alice
        run "")
    package_check "the post-install script makes the missing group and user once, names the user on a first install" \
        "addgroup --quiet --system i2c
adduser --quiet --system --group --home /var/lib/tervane-record --no-create-home tervane-record
usermod -aG i2c,gpio alice   (then log in again)
exit status 0
exit status 0
usermod -aG i2c,gpio \$USER   (then log in again)
exit status 0" "$(cat "$control/calls"; echo "$runs")"
}

# The collector's unit as systemd reads it, from the unpacked package: no
# warning, and its program found. The units it names come from the host's
# systemd, copied in beside it.
check_service() {
    local root=$1 units=$1.units verify
    rm -rf "$units" && mkdir -p "$units"
    cp -a "$root/." "$units/"
    mkdir -p "$units/usr/lib/systemd/system"
    cp -an /usr/lib/systemd/system/. "$units/usr/lib/systemd/system/"
    verify=$( (set +e; systemd-analyze verify --man=no --root="$units" tervane-record.service 2>&1
        echo "exit status $?"))
    package_check "systemd-analyze verify tervane-record.service" "exit status 0" "$verify"
}

# The Debian changelog: compressed without a name or time (gzip -9n), its
# newest entry for this version, and parsed by dpkg.
check_changelog() {
    local changelog=$1 version=$2
    # The gzip header: no flags (no name), no time, and the mark of -9.
    package_check "changelog.gz: gzip -9n, newest entry $version" "0 0 0 0 0 2
$version" "$(od -An -tu1 -j3 -N6 "$changelog" | xargs
        zcat "$changelog" | dpkg-parsechangelog -l - -S Version)"
}

# An installed program: a position-independent executable, bound at start
# with a read-only relocation table, with the stack protector and at least
# one fortified call.
check_hardened_elf() {
    local program=$1 dynamic segments symbols
    # Each read whole into a variable: a reader that stops at its first match
    # would end the writer of a pipe with SIGPIPE, a failure under pipefail.
    dynamic=$(readelf -d "$program")
    segments=$(readelf -lW "$program")
    symbols=$(nm -D "$program")
    package_check "${program##*/}: PIE, BIND_NOW, GNU_RELRO, stack protector, fortified calls" "PIE
BIND_NOW
GNU_RELRO
__stack_chk_fail
fortified" "$(grep -q 'Flags: .*PIE' <<<"$dynamic" && echo PIE
        grep -qE 'BIND_NOW|Flags: .*\bNOW\b' <<<"$dynamic" && echo BIND_NOW
        grep -qw GNU_RELRO <<<"$segments" && echo GNU_RELRO
        grep -qw __stack_chk_fail <<<"$symbols" && echo __stack_chk_fail
        [[ -n $(grep -E ' __[a-z_0-9]+_chk(@|$)' <<<"$symbols" | grep -v __stack_chk_fail) ]] && echo fortified)"
}

# A Windows program: ASLR with high entropy, DEP, the stack protector linked
# in, and no DLL but Windows' own.
check_hardened_pe() {
    local program=$1 headers dlls
    headers=$(x86_64-w64-mingw32-objdump -p "$program")
    package_check "${program##*/}: DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT" "DYNAMIC_BASE
HIGH_ENTROPY_VA
NX_COMPAT" "$(for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do grep -qw "$flag" <<<"$headers" && echo "$flag"; done)"
    dlls=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')
    package_check "${program##*/}: imports kernel32.dll and only system DLLs" "kernel32.dll" \
        "$(grep -x kernel32.dll <<<"$dlls"; grep -vxE "$windows_system_dlls" <<<"$dlls")"
}

# DLLs that every Windows has; a runtime of the compiler's (libstdc++,
# libgcc_s, libwinpthread, libssp) would have to come with the .zip.
windows_system_dlls='kernel32\.dll|msvcrt\.dll|winmm\.dll|winhttp\.dll|advapi32\.dll|setupapi\.dll|winusb\.dll|user32\.dll|ws2_32\.dll|bcrypt\.dll|cfgmgr32\.dll|ntdll\.dll|shell32\.dll|ole32\.dll|api-ms-win-[a-z0-9-]+\.dll'

check_zip() {
    local zip=$1 unpacked=$2 version=$3 top program expected
    rm -rf "$unpacked" && mkdir -p "$unpacked"
    (cd "$unpacked" && cmake -E tar xf "$zip")
    top=$unpacked/tervane-$version-win64
    expected=$(for program in "${package_programs[@]}"; do
        echo "bin/$program.exe"
        echo "doc/$program.txt"
    done
    echo doc/README.md
    echo doc/LICENSE
    echo doc/CHANGELOG.md)
    package_check "the .zip's files" "$(LC_ALL=C sort <<<"$expected")" "$(package_files "$top")"
    package_check "the .zip's LICENSE and CHANGELOG.md" "$(cat LICENSE CHANGELOG.md)" "$(cat "$top/doc/LICENSE" "$top/doc/CHANGELOG.md")"
    for program in "${package_programs[@]}"; do
        check_hardened_pe "$top/bin/$program.exe"
    done
    package_check "tervane-info.exe --version from the .zip, under Wine" "tervane-info $version
exit status 0" "$( (set +e; WINEPREFIX=$PWD/build/windows/wine cmake/wine-run "$top/bin/tervane-info.exe" --version
        echo "exit status $?"))"
}

# check_packages VERSION: the two packages in build/packages.
check_packages() {
    local version=$1 deb zip
    package_failures=0
    deb=$PWD/build/packages/tervane_${version}_$(dpkg --print-architecture).deb
    zip=$PWD/build/packages/tervane-$version-win64.zip
    check_deb "$deb" "$PWD/build/packages/deb-root" "$version"
    check_zip "$zip" "$PWD/build/packages/zip-root" "$version"
    [[ $package_failures -eq 0 ]]
}
