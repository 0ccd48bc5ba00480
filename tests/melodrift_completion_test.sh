#!/usr/bin/env bash
# melodrift's bash completion, as bash-completion runs it: for each command
# line typed so far, the words offered. Usage: melodrift_completion_test.sh
# COMPLETION_FILE MELODRIFT
set -uo pipefail
completion=$1
melodrift=$2
source /usr/share/bash-completion/bash_completion
source "$completion"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && touch song.wav song.flac song.rf64 song.mid notes.txt picture.png && mkdir folder

failures=0
# expect "WORDS OFFERED" WORD... : completes the last word of the line.
expect() {
  local wanted=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  # The line as typed: an "=" that bash split off stands between its words.
  COMP_LINE=""
  local word previous=""
  for word in "$@"; do
    if [[ -z "$COMP_LINE" || "$word" == "=" || "$previous" == "=" ]]; then
      COMP_LINE+=$word
    else
      COMP_LINE+=" $word"
    fi
    previous=$word
  done
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _melodrift "$melodrift" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local offered
  offered=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  offered=${offered% }
  if [[ "$offered" != "$wanted" ]]; then
    echo "FAIL: [$*] offers [$offered], wanted [$wanted]" >&2
    failures=$((failures + 1))
  fi
}

expect "--help --version devices play plot render scan tones" melodrift ""
expect "render" melodrift re
expect "--count --format --help --song" melodrift tones ""
expect "--format" melodrift tones --f
expect "csv json jsonl text" melodrift tones --format ""
expect "csv jsonl text" melodrift scan --format ""
expect "ideal pc" melodrift render --voice ""
expect "44100 48000 96000" melodrift render --rate ""
expect "flac midi mp3 ogg opus rf64 wav" melodrift render --type ""
# bash splits "--type=" at its "=": the value is completed all the same.
expect "flac midi mp3 ogg opus rf64 wav" melodrift render --type = ""
expect "rf64" melodrift render --type = r
expect "csv jsonl text" melodrift scan --format = ""
expect "folder song.flac song.mid song.rf64 song.wav" melodrift render -o ""
expect "folder picture.png" melodrift plot --song 3 -o ""
expect "png svg" melodrift plot --type ""
expect "" melodrift tones --song ""
expect "--format --from --help --jobs --to --tones" melodrift scan --format csv ""
# What the command lists is what is offered; here that is whatever it
# lists, and nothing when it lists nothing.
listed=$("$melodrift" devices 2>/dev/null | sort | tr '\n' ' ')
expect "${listed% }" melodrift play --device ""

((failures == 0)) && echo "all completions as wanted"
exit $((failures > 0))
