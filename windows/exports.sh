#!/usr/bin/env bash
# Fails unless torvane.dll exports exactly the five functions of namespace torvane.
set -euo pipefail
dll=$1/src/server/torvane.dll
table=$(i686-w64-mingw32-objdump -p "$dll")
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF==0 {exit} on {print $NF}' \
        <<<"$table" | sort)
expected=$(printf '%s\n' _ZN7torvane6webrunEPvS0_ _ZN7torvane6delwebEPv _ZN7torvane6webiniEv \
  '_ZN7torvane6addmsgISt8functionIFbS1_IFvRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEEESt3mapIS7_S7_St4lessIS7_ESaISt4pairIKS7_S7_EEEEEEEvPvRT_' \
  '_ZN7torvane7respmsgISt8functionIFvRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPvjEEEEvS9_RT_' | sort)
if [[ $names != "$expected" ]]; then
  echo "torvane.dll exports:"; echo "$names"; echo "expected:"; echo "$expected"
  exit 1
fi
echo "$names" | sed 's/^/  /'
