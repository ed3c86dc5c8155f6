# groff breaks no line inside Chinese text and cannot stretch a line without blanks to the margin: a zero-width
# break point after each full-width punctuation mark lets it wrap there, and left-aligned text needs no stretching.
# The NAME section stays as written: whatis and apropos read it raw, where a break point would show.
/^\.TH /a\
.ad l
/^\.SH NAME/,/^\.SH /!{
  s/，/，\\:/g
  s/。/。\\:/g
  s/；/；\\:/g
  s/、/、\\:/g
  s/：/：\\:/g
}
