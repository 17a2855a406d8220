#!/usr/bin/env bash
# Development-time: renders the SVG sources in ui/art into the committed
# images (the application icon, the placeholder and the carousel slides).
set -euo pipefail
cd "$(dirname "$0")/.."
art=ui/art; out=ui/static/assets
rsvg-convert -w 512 -h 512 "$art/icon.svg" -o icons/icon.png
cp icons/icon.png "$out/nuvramusic-icon.png"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
rsvg-convert -w 512 -h 512 "$art/nuvraclub-logo.svg" -o "$tmp/logo.png"
cwebp -quiet -q 80 "$tmp/logo.png" -o "$out/nuvraclub-logo.webp"
for n in mix radio new; do
  rsvg-convert -w 1600 -h 600 "$art/promo-$n.svg" -o "$tmp/$n.png"
  cwebp -quiet -q 82 "$tmp/$n.png" -o "$out/promos/promo-$n.webp"
done
rsvg-convert -w 600 -h 200 "$art/promo-partner.svg" -o "$tmp/partner.png"
cwebp -quiet -q 85 "$tmp/partner.png" -o "$out/promos/partner-logo.webp"
