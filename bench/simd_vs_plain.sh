#!/usr/bin/env bash
# How far the SIMD kernels' output strays from the plain kernels' on a photograph.
#
#   bench/simd_vs_plain.sh [SIMD_BUILD_DIR [PLAIN_BUILD_DIR]]   (default: build, build-scalar)
#
# Builds both (Release; the plain one with -DZELVO_SIMD=OFF, so only the plain kernels exist)
# with scripts/build, then renders the same one-frame 1920x1080 source with the zelvo-render of
# each, at the default settings (quality Normal, 8 Snappy chunks), in Hap, Hap Alpha, Hap Q,
# Hap Q Alpha, Hap Alpha-Only and Hap R. For each it prints the share of texture blocks (4x4
# pixels) whose bytes differ between the two movies and the PSNR of each movie against the
# source (decoded by zelvo-decode): R, G and B for the colour codecs, alpha for the alpha ones,
# and for Hap Alpha-Only its plane against the source's mean of R, G and B. Hap R comes from the
# BC7 kit, which takes its AVX2 kernels in the SIMD build and its scalar ones in the plain one.
#
# The source: the photograph engine_bench's Photo rows use (bench/fetch_photo.sh installs it;
# ZELVO_BENCH_PHOTO=FILE takes another image), scaled and cropped to 1920x1080 the same way,
# with an alpha channel made of its own light, blurred (a soft, natural matte).
#
# JOBS=N builds with N jobs and renders on N processors (taskset); the default is every processor.
# A run that cannot measure fails (exit 1) with the reason rather than print a table: ffmpeg or the
# photograph missing, a build, render, decode or comparison that fails. The arithmetic is awk's
# (no bc needed).
# Measured figures: docs/details.md, "SIMD kernels".
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
simd=${1:-build}
plain=${2:-build-scalar}
[[ $simd = /* ]] || simd="$root/$simd"
[[ $plain = /* ]] || plain="$root/$plain"
photo=${ZELVO_BENCH_PHOTO:-/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg}
size=1920x1080

# With JOBS: the encoders run on the first JOBS processors.
source "$root/bench/pin_jobs.sh" simd_vs_plain

command -v ffmpeg >/dev/null || { echo "simd_vs_plain: ffmpeg is not installed" >&2; exit 1; }
if [[ ! -r $photo ]]; then
  echo "simd_vs_plain: no photograph at $photo (bench/fetch_photo.sh installs it; or set ZELVO_BENCH_PHOTO)" >&2
  exit 1
fi

echo "building $simd (SIMD) and $plain (plain kernels only) ..."
if ! "$root/scripts/build" "${simd#"$root"/}" Release >/dev/null ||
   ! "$root/scripts/build" "${plain#"$root"/}" Release -DZELVO_SIMD=OFF >/dev/null; then
  echo "simd_vs_plain: a build failed: nothing measured" >&2
  exit 1
fi
for b in "$simd" "$plain"; do
  [[ -x $b/bin/zelvo-render ]] || { echo "simd_vs_plain: no $b/bin/zelvo-render" >&2; exit 1; }
done
compare=$simd/bin/hap_compare
decode=$simd/bin/zelvo-decode
[[ -x $compare ]] || { echo "simd_vs_plain: no $compare (a build with ZELVO_BENCH=ON makes it)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src=$tmp/source.argb
if ! ffmpeg -v error -nostdin -i "$photo" -frames:v 1 -filter_complex \
  "[0]scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,format=rgb24,split[c][l];\
[l]format=gray,gblur=sigma=6[m];[c][m]alphamerge,format=argb" -f rawvideo "$src" || [[ ! -s $src ]]; then
  echo "simd_vs_plain: ffmpeg could not make the source from $photo: nothing measured" >&2
  exit 1
fi

# render BUILD CODEC DEPTH OUT: one frame of the source, the frame's Hap bytes in OUT.hap.
render() {
  if ! "${pin[@]}" "$1/bin/zelvo-render" --codec "$2" --depth "$3" --size "$size" --fps 25 \
      --input "$src" "$4.mov" >"$tmp/run.log" 2>&1; then
    echo "simd_vs_plain: $2: the render of $1/bin/zelvo-render failed: nothing measured" >&2
    tail -n 5 "$tmp/run.log" >&2
    exit 1
  fi
  if ! ffmpeg -v error -nostdin -y -i "$4.mov" -map 0:v -c:v copy -f data "$4.hap" || [[ ! -s $4.hap ]]; then
    echo "simd_vs_plain: $2: ffmpeg could not take the frame out of $4.mov: nothing measured" >&2
    exit 1
  fi
}

# psnr MOVIE: "rgb X alpha Y luma Z", MOVIE's PSNR against the source.
psnr() {
  if ! "$decode" -o "$tmp/decoded.rgba" "$1" 2>"$tmp/run.log"; then
    echo "simd_vs_plain: zelvo-decode could not read $1: nothing measured" >&2
    cat "$tmp/run.log" >&2
    return 1
  fi
  local value
  if ! value=$("$compare" psnr "$size" "$src" "$tmp/decoded.rgba") || [[ -z $value ]]; then
    echo "simd_vs_plain: no PSNR for $1: nothing measured" >&2
    return 1
  fi
  echo "$value"
}

# pick "rgb X alpha Y luma Z" FIELDS...: the values of FIELDS, comma-separated.
pick() {
  local all=$1 out="" f
  shift
  for f in "$@"; do
    out+="${out:+, }$(tr ' ' '\n' <<<"$all" | sed -n "/^$f\$/{n;p}")"
  done
  echo "$out"
}

echo "photograph: $photo"
echo "processors: ${JOBS:-$(nproc)} of $(nproc) ($(lscpu | sed -n 's/^Model name: *//p')), load average $(cut -d' ' -f1-3 /proc/loadavg)"
row_format='| %-14s | %-10s | %-23s | %-10s | %-14s | %-14s |\n'
printf "$row_format" codec texture "blocks that differ" "PSNR of" "SIMD, dB" "plain, dB"
printf "$row_format" --- --- --- --- --- ---
for row in "hap 24 Hap" "hap-alpha 32 Hap_Alpha" "hap-q 24 Hap_Q" "hap-q-alpha 32 Hap_Q_Alpha" \
           "hap-alpha-only 24 Hap_Alpha-Only" "hap-r 32 Hap_R"; do
  read -r codec depth name <<<"$row"
  name=${name//_/ }
  render "$simd" "$codec" "$depth" "$tmp/simd"
  render "$plain" "$codec" "$depth" "$tmp/plain"
  # The SIMD build twice: what differs between the builds is the kernels, not the threads.
  render "$simd" "$codec" "$depth" "$tmp/again"
  cmp -s "$tmp/simd.hap" "$tmp/again.hap" || echo "simd_vs_plain: $codec: two SIMD renders differ" >&2
  p_simd=$(psnr "$tmp/simd.mov") || exit 1
  p_plain=$(psnr "$tmp/plain.mov") || exit 1
  if ! "$compare" blocks "$size" "$tmp/simd.hap" "$tmp/plain.hap" >"$tmp/blocks" || [[ ! -s $tmp/blocks ]]; then
    echo "simd_vs_plain: $codec: the two movies' blocks could not be compared: nothing measured" >&2
    exit 1
  fi
  while read -r _ _ format _ blocks _ differ; do
    case $codec/$format in
      hap-alpha-only/*) fields=(luma); what="plane" ;;
      */RGTC1) fields=(alpha); what="alpha" ;;
      */DXT5 | */BC7) fields=(rgb alpha); what="RGB, alpha" ;;
      *) fields=(rgb); what="RGB" ;;
    esac
    printf "$row_format" "$name" "$format" \
      "$(awk -v d="$differ" -v b="$blocks" 'BEGIN { printf "%d of %d (%.2f %%)", d, b, 100 * d / b }')" \
      "$what" "$(pick "$p_simd" "${fields[@]}")" "$(pick "$p_plain" "${fields[@]}")"
  done <"$tmp/blocks"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
