#!/usr/bin/env bash
# Installs what the browser test of the phase viewer needs on a fresh Debian machine (run as
# root): Debian's chromium, run headless, a font for its screenshots, and python3 to drive it.
# Only the test command calls this; building tarnwick needs none of it.
set -euo pipefail

packages=(chromium fonts-dejavu-core python3)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" > /dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
