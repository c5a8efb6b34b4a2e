#!/usr/bin/env bash
# Installs the Debian packages `make bench` needs beyond the build's, when any
# is missing: Google Benchmark, libcurl for the baselines, gnuplot for the plot.
set -euo pipefail
pkgs=(libbenchmark-dev libcurl4-openssl-dev gnuplot-nox python3)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
