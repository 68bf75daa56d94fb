#!/usr/bin/env bash
# Builds one image set on many machines with GNU parallel (Debian's `parallel`): the
# image list is cut into shares of IMAGES-PER-JOB, each job tiles its share into its own
# part database in the set's folder (on any machine parallel reaches over SSH), and the
# parts are then imported into the set in order, so the set lists the images as one
# `tilvane-cli tile` over the whole list would.
#
#   scripts/tile_many_machines.sh SET.idb IMAGE-LIST [IMAGES-PER-JOB [TILE OPTIONS...]]
#
# IMAGE-LIST holds one image path a line. The set's folder and the images must be seen
# at the same paths by every machine (a shared folder), and tilvane-cli must be installed
# on each. Environment: SSHLOGINS (parallel's --sshlogin, comma-separated; default ":",
# this machine only), JOBS_PER_MACHINE (default 1: each `tile` already uses the
# machine's cores), TILVANE_CLI (default: tilvane-cli on the PATH).
set -euo pipefail

[ $# -ge 2 ] || { sed -n '8p' "$0" >&2; exit 2; }
set_path=$1 list=$2 per_job=${3:-10}
shift $(($# < 3 ? $# : 3))
cli=${TILVANE_CLI:-tilvane-cli}
mkdir -p "$(dirname "$set_path")"
out=$(cd "$(dirname "$set_path")" && pwd)
set_path=$out/$(basename "$set_path")

# {#} numbers the jobs in the order of the list; {} is the job's share of images.
parallel --sshlogin "${SSHLOGINS:-:}" --jobs "${JOBS_PER_MACHINE:-1}" -N "$per_job" --halt now,fail=1 \
  "$cli" tile --set "$out/part-{#}.idb" "$@" {} :::: "$list"

mapfile -t parts < <(ls "$out"/part-*.idb | sort -V)
for part in "${parts[@]}"; do
  if [ ! -f "$set_path" ]; then
    mv "$part" "$set_path"
  else
    "$cli" set import "$set_path" "$part"
    rm "$part"
  fi
done
