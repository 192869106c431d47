#!/bin/sh
# One interactive run of zelvo-render --dialog on a real terminal, driven through tmux: the
# window is drawn with the disabled controls dimmed, keys change the controls, Ok renders with
# the choice; Enter on the codec menu confirms too; a last run gives up with Esc and renders
# nothing.
# usage: dialog_tmux_test.sh ZELVO_RENDER SCRATCH_PREFIX (the files go in a new folder
# SCRATCH_PREFIX.XXXXXX, removed at the end)
set -eu
prog=$1
mkdir -p "$(dirname "$2")"
dir=$(mktemp -d "$2.XXXXXX")
unset TMUX
sock=zelvo-dialog-$$
T="tmux -L $sock -f /dev/null"
# The server goes, and so do its socket and the files, whatever way the script ends.
trap '$T kill-server >/dev/null 2>&1 || true; rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$sock"; rm -rf "$dir"' EXIT

fail() {
  echo "FAIL: $*"
  echo "--- screen:"
  $T capture-pane -p -t dlg 2>/dev/null || true
  echo "--- stderr:"
  head -c 4000 "$dir/stderr" 2>/dev/null || true
  exit 1
}

# Waits until the screen shows the fixed string $1.
wait_for() {
  i=0
  while ! $T capture-pane -p -t dlg | grep -qF -- "$1"; do
    i=$((i + 1))
    [ $i -lt 200 ] || fail "the screen never showed '$1'"
    sleep 0.1
  done
}

# Waits until the program has ended and left its exit status in $dir/status.
wait_status() {
  i=0
  while [ ! -s "$dir/status" ]; do
    i=$((i + 1))
    [ $i -lt 300 ] || fail "zelvo-render did not finish"
    sleep 0.1
  done
}

# The byte at offset $1 of the saved options record, in decimal.
byte_at() { od -An -tu1 -j "$1" -N1 "$dir/opts" | tr -d ' '; }

# The program runs at most 100 s (in the foreground of its terminal, which it reads), and the
# session ends by itself a minute after it: nothing outlives a killed test for long.
start() {
  rm -f "$dir/status"
  $T new-session -d -s dlg -x 100 -y 30 \
    "timeout --foreground -k 5 100 '$prog' --dialog --size 64x32 --frames 2 --save-options '$dir/opts' '$dir/out.mov' 2>'$dir/stderr'; echo \$? >'$dir/status'; sleep 60"
}

# ---- a run confirmed with Ok
start
wait_for "Zelvo HAP Encoder 1.7.2.4"
screen=$($T capture-pane -p -t dlg)
for text in "Codec :" "[ HAP " "[x] Use snappy compression" "Chunks count :" "[8" "[-|+]" \
            "Speed/Quality :" "Normal" "[x] Encode multiple frames simultaneously" "[ Cancel ]" "[ Ok ]"; do
  echo "$screen" | grep -qF -- "$text" || fail "the window lacks '$text'"
done
esc=$(printf '\033')
$T capture-pane -p -e -t dlg | grep -q "${esc}\[2mSpeed/Quality" && fail "the quality controls are dimmed for Hap"

# The codec menu has the focus: two items down is Hap Q, which has no speed/quality setting.
$T send-keys -t dlg Down Down
wait_for "[ HAPQ "
$T capture-pane -p -e -t dlg | grep -q "${esc}\[2mSpeed/Quality" || fail "the quality controls are not dimmed for Hap Q"

# Into the chunk field: letters are dropped, two digits kept, 77 becomes 64 when leaving.
$T send-keys -t dlg Tab Tab BSpace a 7 7 7
wait_for "[77_"
$T send-keys -t dlg Tab
wait_for "[64"

# Back to the Snappy box and untick it: the chunk controls are dimmed.
$T send-keys -t dlg BTab BTab Space
wait_for "[ ] Use snappy compression"
$T capture-pane -p -e -t dlg | grep -q "${esc}\[2mChunks count :" || fail "the chunk controls are not dimmed"

# Tab skips the disabled controls to the frame-threading box; untick it, then Tab, Tab, Enter on Ok.
$T send-keys -t dlg Tab Space
wait_for "[ ] Encode multiple frames simultaneously"
$T send-keys -t dlg Tab Tab Enter
wait_status
[ "$(cat "$dir/status")" = 0 ] || fail "zelvo-render failed: $(cat "$dir/status")"
wait_for "Rendered 2 frames"
grep -qF "Mov HAPQ ; No Snappy" "$dir/stderr" || fail "the render did not use the choice"
[ "$(byte_at 8)" = 2 ] || fail "codec $(byte_at 8), not Hap Q"
[ "$(byte_at 14)" = 0 ] || fail "Snappy still on"
[ "$(byte_at 16)" = 64 ] || fail "chunk count $(byte_at 16), not 64"
[ "$(byte_at 20)" = 2 ] || fail "quality $(byte_at 20), not Normal"
[ "$(byte_at 24)" = 2 ] || fail "frame threading $(byte_at 24), not Disabled"
$T kill-session -t dlg

# ---- Enter confirms from the codec menu; it does not step the codec
rm -f "$dir/out.mov" "$dir/opts"
start
wait_for "Enter: Ok"
# Hap Alpha, untick Snappy, then Tab round to the menu again and Enter.
$T send-keys -t dlg Down Tab Space
wait_for "[ ] Use snappy compression"
$T send-keys -t dlg Tab Tab Tab Tab Tab Enter
wait_status
[ "$(cat "$dir/status")" = 0 ] || fail "zelvo-render failed: $(cat "$dir/status")"
[ "$(byte_at 8)" = 1 ] || fail "codec $(byte_at 8), not Hap Alpha"
[ "$(byte_at 14)" = 0 ] || fail "Snappy ticked again"
$T kill-session -t dlg

# ---- a run given up with Esc: nothing rendered
rm -f "$dir/out.mov" "$dir/opts"
start
wait_for "Zelvo HAP Encoder 1.7.2.4"
$T send-keys -t dlg Down Escape
wait_status
[ "$(cat "$dir/status")" != 0 ] || fail "a dialog given up still rendered"
grep -qF "settings dialog was closed without a choice" "$dir/stderr" || fail "no message for the abandoned dialog"
[ ! -e "$dir/out.mov" ] || fail "a movie was written"
echo "PASS"
