#!/bin/sh
# Writes the manual page's section on each command of yw3108ctl, for help2man's --include: the
# commands as --help lists them, each with its own help (usage, examples, JSON fields) kept as
# it is laid out.
#   yw3108ctl-commands.sh TOOL > FILE
set -eu
tool=$1
echo '[COMMANDS IN DETAIL]'
"$tool" --help | sed -n '/^Commands:$/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p' | grep -vx help |
while read -r command; do
  printf '.SS %s\n.nf\n' "$command"
  # roff: a backslash is written \e, and a line may not start with a control character.
  "$tool" help "$command" | sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\\\&&/"
  printf '.fi\n'
done
