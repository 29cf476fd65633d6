#!/usr/bin/env bash
# Installs what building tarnwick needs on a fresh Debian machine (run as root): the library and
# the tool. With the first argument `tests`, also what only the tests need (GoogleTest, Google
# Benchmark, clang-19 for the fuzz targets, Python's jsonschema for the schema tests, and for the
# Python package pybind11 and Python's headers to build it, numpy and matplotlib to run it and
# pytest to test it). Further arguments name more Debian packages to install with them (the test
# command's browser test).
set -euo pipefail

packages=(cmake g++ make nlohmann-json3-dev libcli11-dev)
if [[ ${1:-} == tests ]]; then
    shift
    packages+=(libgtest-dev libbenchmark-dev clang-19 libclang-rt-19-dev python3 python3-jsonschema
               python3-dev pybind11-dev python3-numpy python3-matplotlib python3-pytest)
fi
packages+=("$@")
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" > /dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
