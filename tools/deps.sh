#!/bin/sh
# Installs what the build, the tests and the benchmarks need on Debian
# (python3 runs the generator of the code-page tables; the stock ORB is the
# peer of the marshalling comparison).
set -e
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq cmake g++ make pkg-config python3 googletest libgtest-dev libgmock-dev libbenchmark-dev omniorb omniidl libomniorb4-dev >/dev/null
