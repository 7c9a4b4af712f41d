#!/bin/sh
# Writes a manual page for a program from what its --help prints, so the page never drifts from the
# program.  With COMMANDs, each "PROGRAM COMMAND --help" becomes a section of its own.
#
#   help-to-roff.sh --out FILE --summary TEXT [--version TEXT] [--see-also "NAME..."] -- PROGRAM [COMMAND...]
#
# Help text layout understood: "usage:" lines (and the indented lines under them) form the synopsis;
# an unindented line ending in ':' is a heading; an indented "TAG  description" line (two or more
# spaces between) is a list item, deeper indented lines under it continue its description; other
# indented lines are kept as they are; an unindented "Label: text" line starts a paragraph; the
# rest is running text.  A program whose --help fails or hangs still gets a page: its usage text if
# it printed one, else the summary, and a warning here.
set -eu

out= summary= version= see_also=
limit=${HELP_TIMEOUT:-10}
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --summary) summary=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --see-also) see_also=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "help-to-roff: unknown option '$1'" >&2; exit 2 ;;
  esac
done
if [ -z "$out" ] || [ $# -lt 1 ]; then
  echo "usage: help-to-roff.sh --out FILE --summary TEXT [--version TEXT] [--see-also NAMES] -- PROGRAM [COMMAND...]" >&2
  exit 2
fi
program=$1; shift
name=$(basename "$program")
if [ ! -x "$program" ] && ! command -v "$program" >/dev/null; then
  echo "help-to-roff: no program '$program'" >&2
  exit 1
fi
case $program in /*) ;; */*) program=$(pwd)/$program ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# help_of FILE ARGS...: the help text of "PROGRAM ARGS... --help" into FILE.
help_of() {
  dest=$1; shift
  status=0
  # A scratch directory, because the programs keep settings in the working directory; no display,
  # so a window program that does not know --help yet cannot show itself (the time limit ends it).
  (cd "$work" && LC_ALL=C QT_QPA_PLATFORM=offscreen timeout -k 2 "$limit" \
      "$program" "$@" --help </dev/null >"$work/stdout" 2>"$work/stderr") || status=$?
  if [ "$status" -eq 0 ] && [ -s "$work/stdout" ]; then
    expand "$work/stdout" >"$dest"
    return
  fi
  echo "help-to-roff: warning: '$name${1:+ $*} --help' exited with status $status" >&2
  # Keep a usage text printed along with the complaint, dropping the complaint itself.
  cat "$work/stdout" "$work/stderr" | expand | awk 'tolower($0) ~ /^usage:/ { on = 1 } on' >"$dest"
}

help_of "$work/main.txt"
: >"$work/commands.txt"
for command in "$@"; do
  help_of "$work/cmd.txt" "$command"
  # Commands are separated by a form feed line: help texts never hold one.
  printf '\f%s\n' "$command" >>"$work/commands.txt"
  cat "$work/cmd.txt" >>"$work/commands.txt"
done

date=$(date -u ${SOURCE_DATE_EPOCH:+-d "@$SOURCE_DATE_EPOCH"} +%Y-%m-%d)

awk -v name="$name" -v summary="$summary" -v version="$version" -v date="$date" \
    -v see_also="$see_also" -v main_file="$work/main.txt" -v commands_file="$work/commands.txt" '
# Roff escapes, one character at a time so every awk treats backslashes alike.
function esc(s,    r, i, c) {
  r = ""
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "\\") r = r "\\e"
    else if (c == "-") r = r "\\-"
    else r = r c
  }
  return r
}
function out(s) { buf = buf s "\n" }
function line_out(s) {
  if (s ~ /^[.\047]/) s = "\\&" s
  out(s)
}
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
function squeeze(s) { gsub(/[ \t]+/, " ", s); return trim(s) }
function indent_of(s) { match(s, /^ */); return RLENGTH }
# Option names bold, placeholders in capitals italic, the rest plain.
function fmt_word(w,    eq, pre, post, n, alt, i, r) {
  # Brackets around a word stay plain ("[--json]", "(IMAGE)"); alternatives are formatted one by one.
  if (match(w, /^[][(){}|]+/)) { pre = substr(w, 1, RLENGTH); w = substr(w, RLENGTH + 1) }
  if (match(w, /[][(){}|.,]+$/) && RSTART > 1) { post = substr(w, RSTART); w = substr(w, 1, RSTART - 1) }
  if (pre != "" || post != "") return esc(pre) fmt_word(w) esc(post)
  if (index(w, "|") > 1) {
    n = split(w, alt, "|")
    r = ""
    for (i = 1; i <= n; i++) r = r (i > 1 ? "|" : "") fmt_word(alt[i])
    return r
  }
  if (w ~ /^-/) {
    eq = index(w, "=")
    if (eq > 0) return "\\fB" esc(substr(w, 1, eq - 1)) "\\fR=" fmt_word(substr(w, eq + 1))
    return "\\fB" esc(w) "\\fR"
  }
  if (w ~ /^[A-Z][A-Z0-9_.:]*$/) return "\\fI" esc(w) "\\fR"
  return esc(w)
}
function fmt_tag(s,    n, w, i, r) {
  n = split(squeeze(s), w, " ")
  r = ""
  for (i = 1; i <= n; i++) r = r (i > 1 ? " " : "") fmt_word(w[i])
  return r
}
# A usage line: the leading command words bold, the arguments as in a tag.
function fmt_usage(s,    n, w, i, r, lead) {
  n = split(squeeze(s), w, " ")
  r = ""; lead = 1
  for (i = 1; i <= n; i++) {
    if (lead && w[i] ~ /^[a-z][a-z0-9_-]*$/) r = r (i > 1 ? " " : "") "\\fB" esc(w[i]) "\\fR"
    else { lead = 0; r = r (i > 1 ? " " : "") fmt_word(w[i]) }
  }
  return r
}
function is_usage_start(s) { return tolower(s) ~ /^usage:/ }
function is_heading(s) { return s ~ /^[^ ].*:$/ && length(s) <= 60 && s !~ /\. / }
function item_split(s,    t) {
  t = s; sub(/^ +/, "", t)
  if (match(t, /  +/) && RSTART > 1) {
    item_tag = substr(t, 1, RSTART - 1)
    item_desc = substr(t, RSTART + RLENGTH)
    return 1
  }
  return 0
}
function close_literal() { if (in_literal) { out(".fi"); out(".RE"); in_literal = 0 } }
# Renders lines[from..to] of a help text; headings become .SS (or bold lines inside a command).
function render(from, to, sub_level,    i, s, ind, in_usage, pending_pp) {
  in_item = 0; in_literal = 0; in_usage = 0; pending_pp = 0
  for (i = from; i <= to; i++) {
    s = lines[i]
    sub(/[ \t]+$/, "", s)
    if (s == "") { close_literal(); in_item = 0; in_usage = 0; pending_pp = 1; continue }
    ind = indent_of(s)
    if (is_usage_start(s)) {
      close_literal(); in_item = 0; in_usage = 1
      if (skip_usage) continue
      if (pending_pp) out(".PP")
      pending_pp = 0
      s = trim(s); sub(/^[^:]*:[ \t]*/, "", s)
      out(fmt_usage(s)); out(".br")
      continue
    }
    if (in_usage && ind > 0) {
      if (!skip_usage) { out(fmt_usage(s)); out(".br") }
      continue
    }
    # Text after the usage lines starts a paragraph of its own.
    if (in_usage) pending_pp = 1
    in_usage = 0
    if (ind == 0) {
      close_literal(); in_item = 0
      if (is_heading(s)) {
        if (sub_level) { out(".PP"); out("\\fB" esc(s) "\\fR") }
        else out(".SS " esc(substr(s, 1, length(s) - 1)))
        pending_pp = 0
        continue
      }
      # "Exit status: ...", "Ports: ...": a paragraph with its label in bold.
      if (match(s, /^[A-Z][A-Za-z ]*: /) && RLENGTH <= 24) {
        out(".PP")
        line_out("\\fB" esc(substr(s, 1, RLENGTH - 1)) "\\fR " esc(substr(s, RLENGTH + 1)))
        pending_pp = 0
        continue
      }
      if (pending_pp) out(".PP")
      pending_pp = 0
      line_out(esc(s))
      continue
    }
    if (in_item && ind > item_indent) { line_out(esc(squeeze(s))); continue }
    # A list item; inside a list, an entry whose tag leaves one space before its text is one too.
    if (item_split(s) || s ~ /^ +-/ || (in_item && ind == item_indent)) {
      close_literal()
      if (!item_split(s)) {
        item_tag = trim(s); item_desc = ""
        if (in_item && s !~ /^ +-/ && match(item_tag, / /)) {
          item_desc = substr(item_tag, RSTART + 1); item_tag = substr(item_tag, 1, RSTART - 1)
        }
      }
      out(".TP")
      out(fmt_tag(item_tag))
      if (item_desc != "") line_out(esc(squeeze(item_desc)))
      in_item = 1; item_indent = ind; pending_pp = 0
      continue
    }
    in_item = 0
    if (!in_literal) {
      if (pending_pp) out(".PP")
      out(".RS 4"); out(".nf"); in_literal = 1
    }
    pending_pp = 0
    line_out(esc(trim(s)))
  }
  close_literal()
}
function load(file,    s) {
  nlines = 0
  while ((getline s < file) > 0) lines[++nlines] = s
  close(file)
  join_usage()
}
# A usage line wrapped onto the next line is one line again; a line that starts with the program
# name (or "or:") is a usage of its own.
function join_usage(    i, n, in_usage, w) {
  n = 0; in_usage = 0
  for (i = 1; i <= nlines; i++) {
    if (is_usage_start(lines[i])) in_usage = 1
    else if (in_usage && lines[i] ~ /^ +[^ ]/) {
      split(trim(lines[i]), w, " ")
      if (w[1] != name && w[1] != "or:") { lines[n] = lines[n] " " trim(lines[i]); continue }
    } else in_usage = 0
    lines[++n] = lines[i]
  }
  nlines = n
}
BEGIN {
  out(".TH " toupper(esc(name)) " 1 \"" date "\" \"" esc(version) "\" \"User Commands\"")
  out(".SH NAME")
  line_out(esc(name) " \\- " esc(summary))

  load(main_file)
  has_usage = 0
  for (i = 1; i <= nlines; i++) if (is_usage_start(lines[i])) { has_usage = 1; break }
  if (has_usage) {
    out(".SH SYNOPSIS")
    in_usage = 0
    for (i = 1; i <= nlines; i++) {
      s = lines[i]
      if (is_usage_start(s)) { in_usage = 1; s = trim(s); sub(/^[^:]*:[ \t]*/, "", s) }
      else if (!(in_usage && s ~ /^ +[^ ]/)) { in_usage = 0; continue }
      out(fmt_usage(s)); out(".br")
    }
  }
  # The synopsis already holds the main usage lines; the description keeps everything else.
  skip_usage = 1
  head = buf; buf = ""
  render(1, nlines, 0)
  buf = head (buf != "" ? ".SH DESCRIPTION\n" : "") buf
  skip_usage = 0

  first = 1
  nc = 0
  while ((getline s < commands_file) > 0) {
    if (s ~ /^\f/) {
      if (nc) flush_command()
      nc = 1; command = substr(s, 2); nlines = 0
      continue
    }
    lines[++nlines] = s
  }
  if (nc) flush_command()

  if (see_also != "") {
    out(".SH SEE ALSO")
    n = split(see_also, refs, " ")
    for (i = 1; i <= n; i++) out(".BR " esc(refs[i]) " (1)" (i < n ? "," : ""))
  }
  printf "%s", buf
}
function flush_command() {
  join_usage()
  if (first) { out(".SH COMMANDS"); first = 0 }
  out(".SS " esc(command))
  render(1, nlines, 1)
}
' >"$work/page.1"

mkdir -p "$(dirname "$out")"
mv "$work/page.1" "$out"
