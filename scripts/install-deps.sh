#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is
# missing, and says which and what for before it does.
#   install-deps.sh            everything: library, simulator, demo, tests
#   install-deps.sh library    only what the library alone needs
set -euo pipefail
groups=(
  "building:cmake gcc g++ make pkg-config binutils"
  "the library (TLS and XML):libssl-dev libxml2-dev"
)
if [ "${1:-all}" != library ]; then
  groups+=(
    "vrexsim, the simulated storage system:nlohmann-json3-dev libpugixml-dev libcli11-dev openssl"
    "the tests (GoogleTest, HTTP client, nginx as a TLS proxy, certificates, scripts, gdb to open crash dumps):libgtest-dev libgmock-dev libcurl4-openssl-dev nginx-light ca-certificates python3 gdb"
    "the benchmarks and tools:libbenchmark-dev libcpp-httplib-dev"
  )
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for g in "${groups[@]}"; do
  purpose=${g%%:*}
  wanted=()
  for p in ${g#*:}; do installed "$p" || wanted+=("$p"); done
  if [ ${#wanted[@]} -gt 0 ]; then
    echo "installing for $purpose: ${wanted[*]}"
    missing+=("${wanted[@]}")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
# Packages with services (nginx) must not start them here: the tests start
# their own instances on loopback ports with configurations they write.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod +x "$policy"
  made_policy=1
fi
trap '[ $made_policy -eq 1 ] && $SUDO rm -f "$policy"' EXIT
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
