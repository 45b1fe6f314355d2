#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need, when missing;
# with the argument "libraries" only what building the two driver libraries needs (`make
# install`), with "fuzz" also clang-14 and its libFuzzer runtime, for `make fuzz`.
set -euo pipefail
packages=(build-essential cmake pkg-config unixodbc unixodbc-dev odbcinst libsqlite3-dev uuid-dev flex
          bison libssl-dev)
if [ "${1:-}" != libraries ]; then
    packages+=(sqlite3 libgtest-dev libgmock-dev libbenchmark-dev python3-pyodbc)
    # The clients the README's examples use, so that e2e.readme runs every one of them.
    packages+=(python3-pandas php-cli php-odbc libdbd-odbc-perl r-cran-rodbc)
fi
if [ "${1:-}" = fuzz ]; then
    packages+=(clang-14 libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "missing packages: ${missing[*]} (run as root to install them)" >&2
        exit 1
    fi
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
