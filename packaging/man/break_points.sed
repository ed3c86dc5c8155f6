# groff breaks no line inside Chinese text and cannot stretch a line without blanks to the margin: a zero-width
# break point after each full-width punctuation mark lets it wrap there, and left-aligned text needs no stretching.
/^\.TH /a\
.ad l
s/，/，\\:/g
s/。/。\\:/g
s/；/；\\:/g
s/、/、\\:/g
s/：/：\\:/g
