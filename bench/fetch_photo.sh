#!/bin/sh
# Installs the photograph that engine_bench's "Photo" rows encode (a Debian package of
# wallpapers, about 11 MB) and prints its path. engine_bench converts it with ffmpeg when it
# starts; ZELVO_BENCH_PHOTO=FILE makes it use any other image instead.
set -eu
photo=/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg
if [ ! -r "$photo" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends lomiri-wallpapers-20.04 >/dev/null ||
    { apt-get update >/dev/null && apt-get install -y --no-install-recommends lomiri-wallpapers-20.04 >/dev/null; }
fi
command -v ffmpeg >/dev/null || apt-get install -y --no-install-recommends ffmpeg >/dev/null
echo "$photo"
