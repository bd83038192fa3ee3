#!/bin/sh
# Brevan in its run directory, where its defaults (./Kavrel, ./Kavrel.mmse.ini,
# ./Kavrel.vad.ini) and the paths inside the shipped settings files point.
# Relative paths given to --binary, --mmse and --vad (-b, -m, -v) are taken
# from the caller's directory, as a user expects.
run_dir=$(CDPATH= cd -- "$(dirname -- "$(readlink -f -- "$0")")/../lib/kavrel-brevan" && pwd) || exit 1
here=$(pwd)
absolute() {
  case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$here" "$1" ;;
  esac
}
count=$#
while [ "$count" -gt 0 ]; do
  arg=$1
  shift
  count=$((count - 1))
  case $arg in
    --binary | --mmse | --vad | -b | -m | -v)
      if [ "$count" -gt 0 ]; then
        value=$1
        shift
        count=$((count - 1))
        set -- "$@" "$arg" "$(absolute "$value")"
      else
        set -- "$@" "$arg"
      fi
      ;;
    --binary=* | --mmse=* | --vad=*)
      set -- "$@" "${arg%%=*}=$(absolute "${arg#*=}")"
      ;;
    *)
      set -- "$@" "$arg"
      ;;
  esac
done
cd "$run_dir" || exit 1
exec ./Brevan "$@"
