#!/usr/bin/python3
# A stand-in card processor for the tests. It appends "<pid> <request>" to the log file named
# by its first argument and answers each request line with "ACK <request>", except:
#   a request containing HANG is never answered; EXIT ends the program without an answer;
#   QUIT is answered, then the program ends with status 4;
#   CLOSE closes stdin, answers and waits; NOISE first writes two progress lines to stderr;
#   EXTRA answers with two lines.
# With "silent-start" as its second argument it never answers the start request "I1"; with
# "hung-start" it hangs there, deaf to its stdin; with "slow-start" it answers the first "I1" in
# the log 5 s late, and later ones at once. When its stdin closes it logs "<pid> END" and ends.
import os
import sys
import time

log_path = sys.argv[1]
start_mode = sys.argv[2] if len(sys.argv) > 2 else ""
requests = sys.stdin.buffer
answers = sys.stdout.buffer


def answer(text):
    answers.write(text + b"\n")
    answers.flush()


def note(text):
    with open(log_path, "ab") as log:
        log.write(b"%d %s\n" % (os.getpid(), text))


while True:
    line = requests.readline()
    if not line:
        note(b"END")
        break
    request = line.rstrip(b"\n")
    note(request)
    if start_mode == "slow-start" and request.startswith(b'"I1"'):
        with open(log_path, "rb") as log:
            if log.read().count(b' "I1"') == 1:
                time.sleep(5)
    if start_mode == "hung-start" and request.startswith(b'"I1"'):
        time.sleep(3600)
    if start_mode == "silent-start" and request.startswith(b'"I1"'):
        continue
    if b"HANG" in request:
        time.sleep(3600)
    if b"EXIT" in request:
        sys.exit(3)
    if b"CLOSE" in request:
        os.close(0)
        answer(b"ACK " + request)
        time.sleep(3600)
    if b"NOISE" in request:
        sys.stderr.buffer.write(b"Dialing\nApproved\n")
        sys.stderr.flush()
    if b"EXTRA" in request:
        answer(b"ACK " + request + b"\nSTALE")  # one write: both lines arrive together
    else:
        answer(b"ACK " + request)
    if b"QUIT" in request:
        sys.exit(4)
