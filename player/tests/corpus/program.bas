10 REM A little program of our own: two voices of one tune, played in turn
20 CLS: PRINT "Playing: a tune in two parts"
30 T$ = "T150 O3 L8 MN"
40 A$ = "C D E F G4 G4"
50 A$ = A$ + " A A A A G2"
60 B$ = "F F F F E4 E4 D D D D C2"
70 PLAY T$ + A$
80 PLAY B$ ' the tempo, octave and length of line 70 carry over
90 FOR I = 1 TO 2
100   PLAY "MS >C<B-AG" + "P8"
110 NEXT I
120 play "ml o2 c4. e8 g4.. > c2"
130 PLAY A$+CHR$(32): REM a function: passed over with a warning
140 PLAY ON
150 END
