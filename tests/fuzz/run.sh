#!/usr/bin/env bash
# tests/fuzz/run.sh SECONDS [NAME...]: builds each libFuzzer target of the table below with clang,
# ASan and UBSan straight from its sources, and runs each for its share of SECONDS (all of them,
# or the ones named). A target starts from its corpus folder in the repo (DIR/corpus/NAME beside
# its source, where kept) and from what its seed writer (DIR/NAME_seed_writer.cpp, where there is
# one) makes. Everything lives in a temporary folder, kept (and named) only when a fault is found:
# the input that made it is there, to be added to the target's corpus once fixed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

# name            target source, from the root               -max_len  other sources, from the root
targets=(
  "hap_frame      tests/HAP/fuzz/hap_frame_fuzz.cpp           65536     HAP/DXT_Frame.cpp HAP/HAP_Frame.cpp HAP/hap_internal.cpp platform/hap/hap.cpp platform/dispatch.cpp platform/cpu_count.cpp utils/buffer.cpp utils/byte_order.cpp utils/console.cpp utils/file_io.cpp"
  "input_format   tests/host/fuzz/input_format_fuzz.cpp       4096      host/input_format.cpp"
  "sound_header   tests/host/fuzz/sound_header_fuzz.cpp       16384     host/sound_input.cpp host/input_format.cpp"
  "movie_table    tests/host/fuzz/movie_table_fuzz.cpp        65536     host/decode/movie_table.cpp"
  "frame_headers  tests/host/fuzz/frame_headers_fuzz.cpp      65536     host/decode/frame_headers.cpp HAP/DXT_Frame.cpp HAP/HAP_Frame.cpp HAP/hap_internal.cpp platform/hap/hap.cpp platform/dispatch.cpp platform/cpu_count.cpp utils/buffer.cpp utils/byte_order.cpp utils/console.cpp utils/file_io.cpp"
)

secs=${1:-30}
shift || true
if ! [[ $secs =~ ^[1-9][0-9]*$ ]]; then
  echo "tests/fuzz/run.sh: SECONDS must be a whole number of seconds, 1 or more (it is '$secs')" >&2
  exit 2
fi
chosen=()
for row in "${targets[@]}"; do
  read -r name _ <<<"$row"
  if (($# == 0)) || [[ " $* " == *" $name "* ]]; then chosen+=("$row"); fi
done
if ((${#chosen[@]} == 0)); then
  echo "tests/fuzz/run.sh: no target named $*" >&2
  exit 2
fi
share=$((secs / ${#chosen[@]}))
((share >= 1)) || share=1

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo_fuzz.XXXXXX")
flags=(-std=c++17 -g -O1 -ffp-contract=off -fno-omit-frame-pointer -I"$root")
libs=($(pkg-config --libs snappy) -pthread)
sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)

# Builds first, all at once: a target that does not build fails the run before any fuzzing.
pids=()
for row in "${chosen[@]}"; do
  read -r name source max_len sources <<<"$row"
  srcs=()
  for s in $sources; do srcs+=("$root/$s"); done
  mkdir -p "$work/$name/corpus"
  (
    clang++ "${flags[@]}" "${sanitize[@]}" -fsanitize=fuzzer "$root/$source" "${srcs[@]}" \
      "${libs[@]}" -o "$work/$name/fuzz"
    seeds="$(dirname "$root/$source")/${name}_seed_writer.cpp"
    if [[ -f $seeds ]]; then
      clang++ "${flags[@]}" "${sanitize[@]}" "$seeds" "${srcs[@]}" "${libs[@]}" \
        -o "$work/$name/seed_writer"
      "$work/$name/seed_writer" "$work/$name/corpus" >/dev/null
    fi
  ) >"$work/$name/build.log" 2>&1 &
  pids+=($!)
done
built=true
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    read -r name _ <<<"${chosen[$i]}"
    cat "$work/$name/build.log" >&2
    echo "fuzz $name: did not build" >&2
    built=false
  fi
done
if ! $built; then
  echo "fuzz: build failed, kept in $work" >&2
  exit 1
fi

faults=0
for row in "${chosen[@]}"; do
  read -r name source max_len _ <<<"$row"
  kept="$(dirname "$root/$source")/corpus/$name"
  dir=$work/$name
  # The repo's corpus is read, never written: new inputs go to the run's own folder.
  corpora=(corpus)
  if [[ -d $kept ]]; then corpora+=("$kept"); fi
  if (cd "$dir" && ./fuzz -max_total_time="$share" -max_len="$max_len" -timeout=20 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$dir/" "${corpora[@]}" \
        >"$dir/fuzz.log" 2>&1); then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log")
    seeds=$(sed -n 's/^INFO: seed corpus: files: \([0-9]*\).*/\1/p' "$dir/fuzz.log")
    echo "fuzz $name: no fault in ${share} s (${runs:-?} inputs from ${seeds:-no} seeds)"
  else
    tail -n 60 "$dir/fuzz.log"
    echo "fuzz $name: FAULT, the input and log are in $dir" >&2
    faults=$((faults + 1))
  fi
done
if ((faults)); then
  echo "fuzz: $faults of ${#chosen[@]} targets found a fault; kept in $work" >&2
  exit 1
fi
rm -rf "$work"
