#!/usr/bin/env bash
# Writes the showcase's two embedded videos with the ffmpeg program: a moving test pattern with
# its frame number burnt in, H.264 at 640x360 and 30 fps, 3 s as "video_square" and 1 s as
# "video_short". Single-threaded and bit-exact, so a run gives the same bytes again.
#
#     bash examples/make_showcase_videos.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/showcase/assets"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
mkdir -p "$out"

make_clip() {  # seconds file
  ffmpeg -v error -nostdin -y -threads 1 \
    -f lavfi -i "testsrc2=size=640x360:rate=30:duration=$1" \
    -vf "drawtext=fontfile=$font:text='%{frame_num}':start_number=0:x=24:y=24:fontsize=64:fontcolor=white:box=1:boxcolor=black@0.6" \
    -c:v libx264 -preset veryslow -crf 36 -pix_fmt yuv420p -g 15 -x264-params threads=1 \
    -fflags +bitexact -flags:v +bitexact -map_metadata -1 -movflags +faststart \
    "$out/$2"
}

make_clip 3 video_square.mp4
make_clip 1 video_short.mp4
ls -l "$out"/video_*.mp4
