#!/bin/sh
# Runs the shell script given by its path with Linux's shell: what a Windows test under Wine
# starts through cmd.exe (tests/support/MosquittoBrokerWindows.cpp).
exec /bin/sh "$1"
