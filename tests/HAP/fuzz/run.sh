#!/usr/bin/env bash
# tests/HAP/fuzz/run.sh SECONDS: builds the Hap frame fuzz target with clang's libFuzzer, ASan and
# UBSan straight from the sources, seeds a corpus with frames of every codec and runs it for
# SECONDS. Everything lives in a temporary directory, kept (and named) only when a fault is found.
set -euo pipefail
secs=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/hap_fuzz.XXXXXX")

srcs=("$root/HAP/DXT_Frame.cpp" "$root/HAP/HAP_Frame.cpp" "$root/HAP/hap_internal.cpp"
      "$root/platform/hap/hap.cpp" "$root/platform/dispatch.cpp" "$root/platform/cpu_count.cpp"
      "$root/utils/buffer.cpp" "$root/utils/byte_order.cpp" "$root/utils/console.cpp"
      "$root/utils/file_io.cpp")
flags=(-std=c++17 -g -O1 -ffp-contract=off -fno-omit-frame-pointer -I"$root")
libs=($(pkg-config --libs snappy) -pthread)

clang++ "${flags[@]}" -fsanitize=address,undefined -fno-sanitize-recover=undefined \
  "$here/hap_seed_writer.cpp" "${srcs[@]}" "${libs[@]}" -o "$work/seed_writer"
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$here/hap_frame_fuzz.cpp" "${srcs[@]}" "${libs[@]}" -o "$work/hap_frame_fuzz"

mkdir -p "$work/corpus"
"$work/seed_writer" "$work/corpus"

if (cd "$work" && ./hap_frame_fuzz -max_total_time="$secs" -max_len=65536 -timeout=20 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/" corpus \
      > "$work/fuzz.log" 2>&1); then
  tail -n 12 "$work/fuzz.log"
  rm -rf "$work"
  echo "hap fuzz: no fault in ${secs} s"
else
  tail -n 60 "$work/fuzz.log"
  echo "hap fuzz: FAULT, artifacts and log kept in $work" >&2
  exit 1
fi
