#!/bin/sh
# Installs what the build, the tests and the benchmarks need on Debian
# (python3 runs the generator of the code-page tables; omniORB is the stock
# peer of the interop tests and the marshalling comparison: its library, IDL
# compiler and naming service, and its service and example IDL files that
# dova-idl is tested on; clang and its libFuzzer runtime build the fuzz
# targets).
set -e
# Packages are installed as root: anyone else goes through sudo (a root
# shell needs no sudo installed).
if [ "$(id -u)" -ne 0 ]; then
  exec sudo sh "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq cmake g++ make pkg-config python3 googletest libgtest-dev libgmock-dev libbenchmark-dev \
  omniorb omniidl libomniorb4-dev omniorb-nameserver omniorb-idl omniorb-doc clang-14 libclang-rt-14-dev >/dev/null
