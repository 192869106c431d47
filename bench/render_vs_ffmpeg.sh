#!/usr/bin/env bash
# zelvo-render against ffmpeg's Hap encoder on the same raw frames: Hap at Fast quality, and Hap Q
# (which has one setting).
#
#   bench/render_vs_ffmpeg.sh [BUILD_DIR]      (default: build; a Release build)
#   FRAMES=48 SIZE=1920x1080 RUNS=5 JOBS=8 ZELVO_RENDER=path/to/zelvo-render bench/render_vs_ffmpeg.sh
#
# The frames: FRAMES frames of SIZE made once by ffmpeg (a zooming Mandelbrot set, softened like a
# lens and blended with moving colour gradients, plus a little temporal grain: smooth areas, fine
# detail and noise, as in a photograph), packed 8-bit ARGB, the input format of zelvo-render. Both
# encoders read the same file from the page cache, on every processor (or on JOBS of them, through
# taskset), with 8 Snappy chunks per frame (zelvo-render's default; `-chunks 8 -compressor snappy`
# for ffmpeg, whose encoder has no quality setting and only slice threads). Each time is the best
# of RUNS runs of the whole program, start to finished movie. PSNR is ffmpeg's psnr filter over R,
# G and B of the decoded movie against the source, averaged over the frames; the ratio is
# ffmpeg's time over zelvo-render's. The load average is printed before and after.
#
# A run that cannot measure fails (exit 1) with the reason rather than print figures: ffmpeg, its
# Hap encoder or zelvo-render missing, a run or a PSNR that fails, a time of zero. A bad FRAMES,
# RUNS or JOBS exits 2. The arithmetic is awk's and the shell's (no bc needed).
#
# The generated frames differ slightly from one run to the next (the PSNR of both encoders moves
# by about 0.2 dB): compare PSNR within one run.
#
# Measured figures, with the machine and its load: docs/details.md, "Whole renders against
# ffmpeg's Hap encoder".
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build = /* ]] || build="$root/$build"
render=${ZELVO_RENDER:-$build/bin/zelvo-render}
frames=${FRAMES:-48}
size=${SIZE:-1920x1080}
runs=${RUNS:-5}
for v in frames runs; do
  if ! [[ ${!v} =~ ^[1-9][0-9]*$ ]]; then
    echo "render_vs_ffmpeg: ${v^^} must be a whole number, 1 or more (it is '${!v}')" >&2
    exit 2
  fi
done

# With JOBS: the encoders run on the first JOBS processors.
source "$root/bench/pin_jobs.sh" render_vs_ffmpeg

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "render_vs_ffmpeg: ffmpeg is not installed (scripts/setup installs it): nothing measured" >&2
  exit 1
fi
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null || true)
if ! grep -q ' hap ' <<<"$encoders"; then
  echo "render_vs_ffmpeg: this ffmpeg has no Hap encoder: nothing measured" >&2
  exit 1
fi
if [[ ! -x $render ]]; then
  echo "render_vs_ffmpeg: no zelvo-render at $render (build it first, or set ZELVO_RENDER)" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src=$tmp/source.argb

echo "making $frames frames of $size ..."
if ! ffmpeg -v error -nostdin -f lavfi -i "mandelbrot=s=$size:r=25:start_scale=0.3:end_scale=0.002:end_pts=$frames,\
gblur=sigma=1.5,format=gbrp[m];gradients=s=$size:r=25:n=5:speed=0.03:seed=1,format=gbrp[g];\
[m][g]blend=all_mode=softlight,format=yuv444p,noise=c0s=5:c0f=t:c0_seed=7,format=argb" \
  -frames:v "$frames" -f rawvideo "$src" || [[ ! -s $src ]]; then
  echo "render_vs_ffmpeg: ffmpeg could not make the frames: nothing measured" >&2
  exit 1
fi

# Best wall time of $runs runs of the command given, in nanoseconds. A run that fails or a time
# of zero ends the script: a figure from it would mean nothing.
best_time() {
  local best="" t0 t1 t i
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    if ! "${pin[@]}" "$@" >"$tmp/run.log" 2>&1; then
      echo "render_vs_ffmpeg: a run failed, nothing measured: $*" >&2
      tail -n 5 "$tmp/run.log" >&2
      return 1
    fi
    t1=$(date +%s%N)
    t=$((t1 - t0))
    if [[ -z $best ]] || ((t < best)); then best=$t; fi
  done
  if ((best <= 0)); then
    echo "render_vs_ffmpeg: a time of zero for $1: nothing measured" >&2
    return 1
  fi
  echo "$best"
}

# PSNR over R, G and B of the movie against the source; fails when ffmpeg gives none.
psnr() {
  local value
  value=$(ffmpeg -v info -nostats -nostdin -i "$1" -f rawvideo -pix_fmt argb -s "$size" -r 25 -i "$src" \
    -lavfi "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR r:.* average:\([0-9.inf]*\).*/\1/p' | tail -1)
  if [[ -z $value ]]; then
    echo "render_vs_ffmpeg: no PSNR for $1: nothing measured" >&2
    return 1
  fi
  echo "$value"
}

echo "zelvo-render: $render"
echo "processors: ${JOBS:-$(nproc)} of $(nproc) ($(lscpu | sed -n 's/^Model name: *//p')), frames: $frames of $size, best of $runs"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-11s %10s %8s %10s %8s %7s %11s %11s\n' codec zelvo fps ffmpeg fps ratio "PSNR zelvo" "PSNR ffmpeg"
# Hap Q has no quality setting: --quality is given to Hap alone (Hap Q would only warn of it).
for pair in "hap hap Fast" "hap-q hap_q -"; do
  read -r ours theirs quality <<<"$pair"
  quality_args=()
  label=$ours
  if [[ $quality != - ]]; then
    quality_args=(--quality "${quality,,}")
    label="$quality $ours"
  fi
  t_ours=$(best_time "$render" --codec "$ours" "${quality_args[@]}" --size "$size" --input "$src" \
    "$tmp/zelvo.mov") || exit 1
  t_ff=$(best_time ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt argb -s "$size" -r 25 -i "$src" \
    -c:v hap -format "$theirs" -chunks 8 -compressor snappy "$tmp/ffmpeg.mov") || exit 1
  p_ours=$(psnr "$tmp/zelvo.mov") || exit 1
  p_ff=$(psnr "$tmp/ffmpeg.mov") || exit 1
  awk -v label="$label" -v frames="$frames" -v ours="$t_ours" -v ff="$t_ff" -v p_ours="$p_ours" \
    -v p_ff="$p_ff" 'BEGIN {
      printf "%-11s %9.3fs %8.1f %9.3fs %8.1f %6.2fx %8.2f dB %8.2f dB\n", label, ours / 1e9,
        frames * 1e9 / ours, ff / 1e9, frames * 1e9 / ff, ff / ours, p_ours, p_ff
    }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
