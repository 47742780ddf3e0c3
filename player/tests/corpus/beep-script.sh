#!/bin/sh
# A beep script of our own, as people write them: decimal lengths, low frequencies as rests.
beep -f 659.25 -l 218.40 -D 21.7 -n -f 659.25 -l 218.40 -D 21.7 -n -f 10 -l 109.2 -n -f 659.25 -l 218.4
beep -f 523.25 -l 150 -r 2 -d 25.5 -n -f 1 -l 80 -n -f 783.99 -l 300.9
beep -f 392 -l 436.8 -n -f 0 -l 50 -n -f 196 -l 436.8 -D 100
