# Sourced by the bench scripts: with JOBS set, `pin` becomes a taskset prefix for the first JOBS
# of the processors the script may run on; otherwise it stays empty. $1 names the script in the
# message for a bad JOBS.
pin=()
if [[ -n ${JOBS:-} ]]; then
  if ! command -v taskset >/dev/null 2>&1; then
    echo "$1: JOBS needs taskset (util-linux), which is not installed" >&2
    exit 1
  fi
  cpus=()
  IFS=, read -ra ranges <<<"$(taskset -cp $$ | sed 's/.*: //')"
  for r in "${ranges[@]}"; do
    for ((c = ${r%-*}; c <= ${r#*-}; c++)); do cpus+=("$c"); done
  done
  if ! [[ $JOBS =~ ^[1-9][0-9]*$ ]] || ((JOBS > ${#cpus[@]})); then
    echo "$1: JOBS must be 1 to ${#cpus[@]} (it is '$JOBS')" >&2
    exit 2
  fi
  pin=(taskset -c "$(IFS=,; echo "${cpus[*]:0:JOBS}")")
fi
