; a comment
(+ 1 ; inside
 2) ; trailing
(list ; before the close
)
;
