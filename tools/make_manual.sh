#!/usr/bin/env bash
# Renders the manual, docs/manual.html with figures and tables made by the product's own code, to
# docs/MQF-9D.pdf. Run after a build (bash build.sh), and commit the PDF:
#   bash tools/make_manual.sh
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for p in weasyprint poppler-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for tool in build/tools/mqf9d-figures build/tools/mqf9d-render; do
    [[ -x $tool ]] || { echo "make_manual.sh: $tool is missing: run bash build.sh first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build/tools/mqf9d-figures "$work/figures" >/dev/null
build/tools/mqf9d-render --out "$work/figures/programs" >/dev/null
build/tools/mqf9d-render --plot "$work/figures/setting-vocal.png" --lowcut 100 --hicut 10
build/tools/mqf9d-render --plot "$work/figures/setting-load.png" --lowcut 100 --hicut 10 --load 600
build/tools/mqf9d-render --plot "$work/figures/setting-mid.png" --lowcut 250 --hicut 5
build/tools/mqf9d-render --plot "$work/figures/setting-narrow.png" --lowcut 2000 --hicut 2

sed -e "/<!-- corner table -->/r $work/figures/corners.html" -e "/<!-- corner table -->/d" docs/manual.html >"$work/manual.html"
weasyprint "$work/manual.html" "$work/MQF-9D.pdf"
mv "$work/MQF-9D.pdf" docs/MQF-9D.pdf
echo "docs/MQF-9D.pdf: $(pdfinfo docs/MQF-9D.pdf | grep Pages)"
