# SPDX-License-Identifier: Apache-2.0
# Checks of the packages that scripts/package made, for the package stage of
# scripts/test: the Debian package's fields and files, its programs and man
# pages run from a temporary root (dpkg -x), and the Windows .zip's files,
# with tervane-info.exe run from it under Wine. check_packages prints one
# "package:" line per check and returns non-zero when any failed.

package_programs=(sfsimage tervane tervane-gang tervane-info)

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
    package_check "the .deb's dependencies" "adduser libc6 libgcc-s1 libstdc++6" \
        "$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/^ *([^ ]+).*/\1/' | LC_ALL=C sort | paste -sd' ')"
    check_postinst "$deb" "$root.control"

    rm -rf "$root" && mkdir -p "$root"
    dpkg -x "$deb" "$root"
    expected=$(for program in "${package_programs[@]}"; do
        echo "usr/bin/$program"
        echo "usr/share/man/man1/$program.1.gz"
    done
    echo usr/lib/udev/rules.d/60-tervane.rules
    echo usr/share/doc/tervane/README.md)
    package_check "the .deb's files" "$(LC_ALL=C sort <<<"$expected")" "$(package_files "$root")"

    package_check "the installed tervane -h" "Usage:
exit status 0" "$( (set +e; "$root/usr/bin/tervane" -h </dev/null | grep -x 'Usage:'; echo "exit status ${PIPESTATUS[0]}"))"
    for program in tervane-info tervane-gang sfsimage; do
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

# The post-install script, run twice against stand-ins for getent, addgroup
# and udevadm that keep the groups in a file: it makes each missing group once,
# a second run changes nothing and succeeds too, and each run names the groups
# to join.
check_postinst() {
    local deb=$1 control=$2 runs
    rm -rf "$control" && mkdir -p "$control/bin"
    dpkg-deb -e "$deb" "$control/DEBIAN"
    printf 'gpio\n' >"$control/groups"
    cat >"$control/bin/getent" <<STANDIN
#!/bin/sh
grep -qx "\$2" "$control/groups"
STANDIN
    cat >"$control/bin/addgroup" <<STANDIN
#!/bin/sh
for word; do last=\$word; done
echo "addgroup \$*" >>"$control/calls"
echo "\$last" >>"$control/groups"
STANDIN
    printf '#!/bin/sh\n' >"$control/bin/udevadm"
    chmod +x "$control/bin/"*
    runs=$(set +e; for run in 1 2; do
        PATH=$control/bin:$PATH "$control/DEBIAN/postinst" configure | grep -o 'usermod -aG i2c,gpio'
        echo "run $run: exit status ${PIPESTATUS[0]}"
    done)
    package_check "the post-install script makes the missing group once" "addgroup --quiet --system i2c
usermod -aG i2c,gpio
run 1: exit status 0
usermod -aG i2c,gpio
run 2: exit status 0" "$(cat "$control/calls"; echo "$runs")"
}

check_zip() {
    local zip=$1 unpacked=$2 version=$3 top program expected
    rm -rf "$unpacked" && mkdir -p "$unpacked"
    (cd "$unpacked" && cmake -E tar xf "$zip")
    top=$unpacked/tervane-$version-win64
    expected=$(for program in "${package_programs[@]}"; do
        echo "bin/$program.exe"
        echo "doc/$program.txt"
    done
    echo doc/README.md)
    package_check "the .zip's files" "$(LC_ALL=C sort <<<"$expected")" "$(package_files "$top")"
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
