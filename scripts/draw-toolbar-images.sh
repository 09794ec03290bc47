#!/usr/bin/env bash
# Draws the toolbar item's three images into resources/ with ImageMagick (Debian package
# imagemagick). The PNGs are committed; run this only to redraw them. They are drawn at twice
# their shown height and scaled down to 18 points when read.
set -euo pipefail
cd "$(dirname "$0")/../resources"

ink='#3b4a5c'

# A briefcase: a body with a lid line and a handle, wider than high.
convert -size 44x36 xc:none -fill none -stroke "$ink" -strokewidth 3 \
  -draw 'roundrectangle 3,10 40,33 4,4' \
  -draw 'roundrectangle 15,3 28,10 2,2' \
  -draw 'line 3,19 40,19' \
  -fill "$ink" -draw 'rectangle 19,17 24,22' \
  -strip PNG32:Briefcase.png

# The service's mark: a ring with an open side, like a "C".
convert -size 36x36 xc:none -fill none -stroke "$ink" -strokewidth 5 \
  -draw 'circle 18,18 18,5' \
  -channel A -fx 'i > 22 && abs(j - 17.5) < 6 ? 0 : a' +channel \
  -strip PNG32:Clio.png

# A gear: eight teeth round a ring.
convert -size 36x36 xc:none -fill "$ink" -stroke none \
  -draw 'translate 18,18 circle 0,0 0,12' \
  -draw 'translate 18,18 rectangle -3,-17 3,17' \
  -draw 'translate 18,18 rotate 45 rectangle -3,-17 3,17' \
  -draw 'translate 18,18 rotate 90 rectangle -3,-17 3,17' \
  -draw 'translate 18,18 rotate 135 rectangle -3,-17 3,17' \
  -channel A -fx 'hypot(i-17.5,j-17.5) < 5.5 ? 0 : a' +channel \
  -strip PNG32:Settings.png
