#!/bin/sh
# Signs Windows programs in place with Authenticode (osslsigncode) when YW3108_SIGN_CERT and
# YW3108_SIGN_KEY name a certificate (PEM, with its chain) and its unencrypted private key;
# without them it leaves the files as they are. The signing time is SOURCE_DATE_EPOCH when set,
# so that two builds of one commit sign alike; no time-stamp server is asked (the build has no
# network), so a signature holds as long as its certificate.
#
#   sign.sh FILE...
set -eu
[ -n "${YW3108_SIGN_CERT:-}" ] || [ -n "${YW3108_SIGN_KEY:-}" ] || exit 0
: "${YW3108_SIGN_CERT:?YW3108_SIGN_KEY is set without YW3108_SIGN_CERT}"
: "${YW3108_SIGN_KEY:?YW3108_SIGN_CERT is set without YW3108_SIGN_KEY}"
time_option=""
[ -z "${SOURCE_DATE_EPOCH:-}" ] || time_option="-time $SOURCE_DATE_EPOCH"
for file in "$@"; do
  # shellcheck disable=SC2086 # time_option is an option and its value, or nothing
  osslsigncode sign -certs "$YW3108_SIGN_CERT" -key "$YW3108_SIGN_KEY" -h sha256 \
    -n "YW3108 Evaluation Software" $time_option -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
done
