# Sourced by the install tests. It makes the folder $work, removed at exit
# with the simulators started in it, and a password for this run only in
# $VREX_PASSWORD, which reaches vrexsim and the hosts through the environment.
work=$(mktemp -d)
VREX_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
export VREX_PASSWORD
trap 'stop_sims; rm -rf "$work"' EXIT

# start_sim VREXSIM MODEL NAME [OPTIONS...] starts
# a simulated storage system on a loopback port the kernel picks, in $work,
# with the password of $VREX_PASSWORD, and sets $port to its first port. It
# runs in the caller's shell (not in $(...)), so that the EXIT trap knows
# every child.
sim_pids=""
start_sim() {
  vrexsim=$1; model=$2; name=$3; shift 3
  "$vrexsim" --model "$model" --user root --password-env VREX_PASSWORD "$@" \
      >"$work/$name.ports" 2>"$work/$name.err" &
  sim_pids="$sim_pids $!"
  i=0
  while [ ! -s "$work/$name.ports" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
  port=$(sed -n 's/.*"\(http\|https\|daemon\)":\([0-9]*\).*/\2/p' "$work/$name.ports")
  if [ -z "$port" ]; then
    echo "vrexsim did not start:" >&2
    cat "$work/$name.err" >&2
    return 1
  fi
}
stop_sims() {
  for p in $sim_pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
