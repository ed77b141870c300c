#!/usr/bin/env bash
# Sends Scheme text to a running talvoro process and prints each reply:
#   bash scripts/send.sh FILE [PORT]   the whole file as one request
#   bash scripts/send.sh [- [PORT]]    standard input, each top-level form as
#                                      its own request once it is complete
# PORT is 7010, "primary process", unless given. A prompt is shown only when
# standard input is a terminal, so `rlwrap bash scripts/send.sh -` and an
# editor's inferior-process mode both work.
set -euo pipefail
export LC_ALL=C

file=${1:--}
port=${2:-7010}

connect() {
  if ! { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
    echo "send.sh: no talvoro process answers on port $port (start one with bash scripts/run.sh)" >&2
    exit 1
  fi
  IFS= read -r -d '' greeting <&3 || true
}

# One request out, its reply (ended by NUL) back and printed on its own line.
request() {
  local reply
  printf '%s\x17' "$1" >&3
  if ! IFS= read -r -d '' reply <&3; then
    echo "send.sh: the process on port $port closed the connection" >&2
    exit 1
  fi
  printf '%s\n' "$reply"
}

# A request that begins "(ipc" is answered only when it fails, so a constant
# request follows it: its "#t" ends the wait, and an error reply before it is
# the ipc request's own.
request_form() {
  if [[ $1 != "(ipc"* ]]; then request "$1"; return; fi
  printf '%s\x17#t\x17' "$1" >&3
  local reply
  while IFS= read -r -d '' reply <&3; do
    [ "$reply" = "#t" ] && return
    printf '%s\n' "$reply"
  done
  echo "send.sh: the process on port $port closed the connection" >&2
  exit 1
}

if [ "$file" != "-" ]; then
  connect
  request "$(cat "$file")"
  exit 0
fi

# Standard input: the text is scanned as the interpreter's reader reads it,
# so parentheses inside strings ("..." with backslash escapes), characters
# (#\( and the like) and comments (";" and "#!" to the end of the line) do
# not count. A form is complete when its parentheses balance, or, for an
# atom at top level, at the blank, parenthesis or comment after it; quote
# marks belong to the form that follows them.
connect
interactive=false
[ -t 0 ] && interactive=true
if $interactive; then printf '%s' "$greeting"; fi   # banner and prompt

pending=""      # text of the form being collected, from its first character
depth=0         # open parentheses of that form
in_string=false
escaped=false
in_comment=false
in_atom=false   # inside an atom at top level
started=false   # the form has a datum character (not only quote marks)

send_pending() {   # send_pending TEXT: sends a complete form and resets the scan
  request_form "$1"
  pending="" depth=0 in_atom=false started=false
}

prompt() { if $interactive; then printf '[talvoro]: '; fi; }

scan_line() {
  local line=$1 i c next n=${#1}
  for ((i = 0; i < n; i++)); do
    c=${line:i:1}
    if $in_comment; then
      [ "$c" = $'\n' ] && in_comment=false
      continue
    fi
    if $in_string; then
      pending+=$c
      if $escaped; then escaped=false
      elif [ "$c" = '\' ]; then escaped=true
      elif [ "$c" = '"' ]; then
        in_string=false
        if [ "$depth" -eq 0 ]; then send_pending "$pending"; fi
      fi
      continue
    fi
    # An atom at top level ends at a delimiter, which starts the next form.
    if $in_atom; then
      case $c in
        ' ' | $'\t' | $'\n' | $'\r' | '(' | ')' | ';' | '"') send_pending "$pending" ;;
        *) pending+=$c; continue ;;
      esac
    fi
    case $c in
      ' ' | $'\t' | $'\n' | $'\r')
        if [ -n "$pending" ]; then pending+=$c; fi ;;
      ';')
        in_comment=true ;;
      '"')
        pending+=$c; started=true; in_string=true ;;
      '(')
        pending+=$c; started=true; depth=$((depth + 1)) ;;
      ')')
        pending+=$c; started=true; depth=$((depth - 1))
        # A stray ")" goes as it is: the interpreter reports it.
        if [ "$depth" -le 0 ]; then send_pending "$pending"; fi ;;
      "'" | '`' | ',')
        pending+=$c ;;
      '#')
        next=${line:i+1:1}
        if [ "$next" = '!' ]; then
          in_comment=true
        elif [ "$next" = '\' ]; then
          # A character: the one after "#\" is taken as it is.
          pending+="#\\${line:i+2:1}"; started=true; i=$((i + 2))
          if [ "$depth" -eq 0 ]; then in_atom=true; fi
        elif [ "$next" = '(' ]; then
          pending+="#("; started=true; depth=$((depth + 1)); i=$((i + 1))
        else
          pending+=$c; started=true
          if [ "$depth" -eq 0 ]; then in_atom=true; fi
        fi ;;
      *)
        pending+=$c; started=true
        if [ "$depth" -eq 0 ]; then in_atom=true; fi ;;
    esac
  done
}

# The greeting ends with the process's own prompt, so the first is not repeated.
while IFS= read -r line || [ -n "$line" ]; do
  scan_line "$line"$'\n'
  if [ -z "$pending" ]; then prompt; fi
done
# What is left at the end of the input goes as it is, so that an unfinished
# form gets the interpreter's own error instead of vanishing.
if $started || [ -n "${pending//[[:space:]]/}" ]; then
  request_form "$pending"
fi
if $interactive; then echo; fi
