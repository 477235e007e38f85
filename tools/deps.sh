#!/bin/sh
# Installs what the build, the tests and the benchmarks need on Debian.
set -e
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq cmake g++ make pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev >/dev/null
