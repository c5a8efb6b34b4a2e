#!/usr/bin/env bash
# The demo is `uldar demo`: it starts two simulated storage systems (one of
# each family) on ports the kernel chooses, registers them in a fresh folder,
# loads the library, shows the device cache being built and then what it
# holds, unloads the library and stops the simulators.
set -euo pipefail
build=${1:-build}
exec "$build/cli/uldar" demo
