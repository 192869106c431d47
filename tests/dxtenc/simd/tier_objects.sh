#!/usr/bin/env bash
# Checks the engine's SIMD tier objects for instructions outside their tier and for anything the
# linker could share with baseline code or run at load time.
# Usage: tier_objects.sh TIER=OBJ[:OBJ...] ...   (TIER: avx, avx_fma3, avx2, avx2_fma3)
# Prints one line per fault (the first 200: a unit built for the wrong tier could give one for
# every instruction) and fails when there is any.
set -uo pipefail

faults=0
fault() {
  faults=$((faults + 1))
  if ((faults <= 200)); then
    echo "FAULT [$1] $2: $3"
  elif ((faults == 201)); then
    echo "(more faults: counted, not shown)"
  fi
}

check_object() {
  local tier=$1 obj=$2
  if [[ ! -f $obj ]]; then fault missing "$obj" "no such object"; return; fi

  local fma_ok=0 avx2_ok=1
  case $tier in
    avx) avx2_ok=0 ;;
    avx_fma3) avx2_ok=0; fma_ok=1 ;;
    avx2) ;;
    avx2_fma3) fma_ok=1 ;;
    *) fault tier "$obj" "unknown tier $tier"; return ;;
  esac

  # One line per instruction: "mnemonic operands" (AT&T syntax).
  local listing
  listing=$(objdump -d --no-show-raw-insn "$obj" | awk -F'\t' '/^ *[0-9a-f]+:\t/ { print $2 }')
  local count
  count=$(grep -c . <<<"$listing")

  while IFS= read -r line; do
    [[ -z $line ]] && continue
    local mn=${line%% *} ops=""
    [[ $line == *" "* ]] && ops=${line#* }
    if [[ $ops == *%zmm* ]]; then fault zmm "$obj" "$line"; fi
    if [[ $mn =~ ^vfn?m(add|sub) ]] && ((!fma_ok)); then fault fma "$obj" "$line"; fi
    if ((!avx2_ok)); then
      local bad=0
      case $mn in
        vptest | vpermilps | vpermilpd | vperm2f128) ;;
        vp*) [[ $ops == *%ymm* ]] && bad=1 ;;
      esac
      [[ $mn =~ ^(vpermd|vpermq|vpermps|vpermpd|vperm2i128|vinserti128|vextracti128)$ ]] && bad=1
      [[ $mn =~ ^vpbroadcast ]] && bad=1
      [[ $mn =~ ^vbroadcasts[sd]$ && $ops == %xmm* ]] && bad=1
      [[ $mn =~ ^vp?gather ]] && bad=1
      [[ $mn =~ ^vps(ll|rl|ra)v ]] && bad=1
      ((bad)) && fault avx2 "$obj" "$line"
    fi
  done <<<"$listing"

  # Sections run at load time.
  if objdump -h "$obj" | grep -Eq '\.(init_array|ctors|preinit_array)'; then
    fault init_array "$obj" "static initialiser section"
  fi

  # Symbols: no weak definition (the linker could pick a tier copy for baseline code), and no
  # defined global other than the zi_* entry points.
  while read -r _ type name; do
    case $type in
      W | w | V | v | u) fault weak "$obj" "$type $name" ;;
      [A-Z]) [[ $name == zi_* ]] || fault global "$obj" "$type $name" ;;
    esac
  done < <(nm --defined-only "$obj" | awk 'NF == 3')

  echo "checked $obj ($tier): $count instructions"
}

if (($# == 0)); then echo "usage: $0 TIER=OBJ[:OBJ...] ..."; exit 2; fi
for arg in "$@"; do
  tier=${arg%%=*}
  IFS=: read -ra objs <<<"${arg#*=}"
  if ((${#objs[@]} == 0)); then fault missing "$tier" "no objects"; fi
  for obj in "${objs[@]}"; do check_object "$tier" "$obj"; done
done
if ((faults)); then echo "$faults fault(s)"; exit 1; fi
echo "all tier objects clean"
