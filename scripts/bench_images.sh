#!/usr/bin/env bash
# Times the main-image work three ways on the same eight generated 1500x1500 photos: Quorrel's
# image processor (Google Benchmark), Pillow and ImageMagick. The work: cover-resize each photo
# to 800x800 with Lanczos, draw a text watermark, write JPEG q90; then a 2x2 grid of 500 px
# cells with the white cross, JPEG q90 with optimised Huffman tables.
#
# Uses the build folder QUORREL_BUILD_DIR (default: build) and builds the benchmark there.
# Installs Debian's python3-pil and imagemagick when missing (they serve only this script).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${QUORREL_BUILD_DIR:-$ROOT/build}
REPS=${BENCH_REPS:-5}

# Debian's Python, where Debian's Pillow lives (another python3 may come first on the path).
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
need=()
"$PY" -c 'import PIL' 2>/dev/null || need+=(python3-pil)
[ -x /usr/bin/convert-im6.q16 ] || command -v magick >/dev/null 2>&1 || need+=(imagemagick)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing ${need[*]} ..."
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
# ImageMagick's own program, by its full name (a "convert" earlier on the path may be another).
if [ -x /usr/bin/convert-im6.q16 ]; then IM=(/usr/bin/convert-im6.q16); else IM=(magick); fi

FONT=$(fc-match -f '%{file}' 'Noto Sans CJK SC:style=Regular')
TEXT="Quorrel 水印"

if ! build_log=$(cmake --build "$BUILD_DIR" --target bench_image_pipeline -j4 2>&1); then
  echo "$build_log" >&2
  exit 1
fi
BENCH="$BUILD_DIR/bench/bench_image_pipeline"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/photos" "$WORK/pil" "$WORK/im"
"$BENCH" --make-photos "$WORK/photos" 2>/dev/null

# ---- Quorrel
QUORREL_BENCH_PHOTOS="$WORK/photos" "$BENCH" --benchmark_filter='BM_MainImagePipeline' \
  --benchmark_out="$WORK/ours.json" --benchmark_out_format=json >/dev/null 2>&1
OURS=$("$PY" -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]; print("%.3f" % (b["real_time"]/1000.0))' "$WORK/ours.json")

# ---- Pillow
PIL_T=$("$PY" - "$WORK/photos" "$WORK/pil" "$FONT" "$TEXT" "$REPS" <<'PY'
import os, sys, time, statistics
from PIL import Image, ImageDraw, ImageFont
photos_dir, out, font_file, text, reps = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
photos = [os.path.join(photos_dir, "photo_%d.jpg" % i) for i in range(8)]

def cover(im, tw, th):
    r, t = im.width / im.height, tw / th
    w, h = (int(th * r), th) if r > t else (tw, int(tw / r))
    im = im.resize((w, h), Image.LANCZOS)
    left, top = (w - tw) // 2, (h - th) // 2
    return im.crop((left, top, left + tw, top + th))

def work():
    outs = []
    for i, p in enumerate(photos):
        im = cover(Image.open(p).convert("RGB"), 800, 800)
        font = ImageFont.truetype(font_file, 40)
        layer = Image.new("RGBA", im.size, (0, 0, 0, 0))
        d = ImageDraw.Draw(layer)
        l, t, r, b = d.textbbox((0, 0), text, font=font)
        d.text((im.width - (r - l) - 10, im.height - (b - t) - 10), text, font=font, fill=(255, 255, 255, 178))
        im = Image.alpha_composite(im.convert("RGBA"), layer).convert("RGB")
        o = os.path.join(out, "main_%d.jpg" % i)
        im.save(o, "JPEG", quality=90)
        outs.append(o)
    grid = Image.new("RGB", (1000, 1000), (255, 255, 255))
    for k, xy in enumerate([(0, 0), (500, 0), (0, 500), (500, 500)]):
        grid.paste(cover(Image.open(outs[k]).convert("RGB"), 500, 500), xy)
    d = ImageDraw.Draw(grid)
    d.rectangle([495, 0, 505, 999], fill=(255, 255, 255))
    d.rectangle([0, 495, 999, 505], fill=(255, 255, 255))
    grid.save(os.path.join(out, "grid.jpg"), "JPEG", quality=90, optimize=True)

work()  # warm-up
times = []
for _ in range(reps):
    t0 = time.perf_counter()
    work()
    times.append(time.perf_counter() - t0)
print("%.3f" % statistics.median(times))
PY
)

# ---- ImageMagick
im_once() {
  local i
  for i in 0 1 2 3 4 5 6 7; do
    "${IM[@]}" "$WORK/photos/photo_$i.jpg" -filter Lanczos -resize '800x800^' -gravity center -extent 800x800 \
      -font "$FONT" -pointsize 40 -fill 'rgba(255,255,255,0.7)' -gravity southeast -annotate +10+10 "$TEXT" \
      -quality 90 "$WORK/im/main_$i.jpg"
  done
  "${IM[@]}" "$WORK/im/main_0.jpg" "$WORK/im/main_1.jpg" "$WORK/im/main_2.jpg" "$WORK/im/main_3.jpg" \
    -filter Lanczos -resize '500x500^' -gravity center -extent 500x500 +gravity \
    \( -clone 0,1 +append \) \( -clone 2,3 +append \) -delete 0-3 -append \
    -fill white -draw 'rectangle 495,0 505,999' -draw 'rectangle 0,495 999,505' \
    -quality 90 -define jpeg:optimize-coding=true "$WORK/im/grid.jpg"
}
im_once  # warm-up
IM_TIMES=()
for _ in $(seq 1 "$REPS"); do
  t0=$(date +%s.%N)
  im_once
  t1=$(date +%s.%N)
  IM_TIMES+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
done
IM_T=$(printf '%s\n' "${IM_TIMES[@]}" | sort -g | awk '{a[NR]=$1} END {printf "%.3f", (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}')

echo "Main-image work on 8 photos of 1500x1500 (cover 800 Lanczos + watermark + JPEG q90, then a 2x2 grid):"
printf '  Quorrel (libvips + Qt)  %6.3f s   (Google Benchmark, mean of its iterations)\n' "$OURS"
printf '  Pillow %-16s %6.3f s   (median of %s runs)\n' "$("$PY" -c 'import PIL; print(PIL.__version__)')" "$PIL_T" "$REPS"
printf '  ImageMagick %-11s %6.3f s   (median of %s runs)\n' "$("${IM[@]}" -version | head -1 | awk '{print $3}')" "$IM_T" "$REPS"
"$PY" -c 'import sys; o,p=float(sys.argv[1]),float(sys.argv[2]); print("  Quorrel / Pillow = %.2f (goal: 0.50 or less)" % (o/p))' "$OURS" "$PIL_T"
