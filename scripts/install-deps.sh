#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, as root. The package lists are
# fetched (apt-get update) only when a package is missing, so a machine that has everything
# installs nothing and needs no network. The clang runtime (sanitizers, libFuzzer) is the
# package that matches the installed clang's major version, whatever the Debian release.
# Without root or apt-get it only names what is missing.
set -euo pipefail

packages=(cmake g++ make pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev
    libftdi1-dev libusb-1.0-0-dev binutils binutils-multiarch srecord sigrok-cli clang
    g++-mingw-w64-x86-64 wine64 dpkg-dev libpq-dev postgresql tmux)

updated=0

# The packages of the arguments that are not installed, one a line.
missing() {
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null |
            grep -q 'install ok installed'; then
            echo "$package"
        fi
    done
}

can_install() {
    [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null
}

install() {
    local need
    need=$(missing "$@")
    [ -n "$need" ] || return 0
    if ! can_install; then
        echo "install-deps: not installed (run as root to install):" $need >&2
        return 0
    fi
    update_once
    # shellcheck disable=SC2086 # one package name a word
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
}

update_once() {
    if [ "$updated" = 0 ]; then
        apt-get update -qq
        updated=1
    fi
}

# libclang-rt-N-dev where Debian has it (LLVM 14 on), else the older libclang-common-N-dev
# that carried the runtime; none when clang is not there. Sets runtime (not a subshell, so
# that a list fetch done here counts as the one fetch).
clang_runtime() {
    local major
    runtime=
    major=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
    [ -n "$major" ] || return 0
    runtime=libclang-rt-$major-dev
    if [ -n "$(missing "$runtime")" ] && can_install; then
        update_once
        if [ -z "$(apt-cache show "$runtime" 2>/dev/null | head -n 1)" ]; then
            runtime=libclang-common-$major-dev
        fi
    fi
}

install "${packages[@]}"
clang_runtime
if [ -n "$runtime" ]; then
    install "$runtime"
fi
