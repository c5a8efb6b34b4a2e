#!/usr/bin/env bash
# Installs what the fuzz build needs beyond the ordinary build: clang and its
# sanitizer and libFuzzer runtimes.
set -euo pipefail
bash "$(dirname "$0")/install-deps.sh"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
if installed clang && installed libclang-rt-dev; then exit 0; fi
echo "installing for the fuzz build (clang with its sanitizer and libFuzzer runtimes): clang libclang-rt-dev"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends clang libclang-rt-dev >/dev/null
