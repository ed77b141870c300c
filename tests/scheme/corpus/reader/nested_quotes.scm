'(a 'b `(c ,d ,@(e f)) ''g)
(quote (quote (quote x)))
`(1 ,@'(2 3) ,(+ 2 2))
'''''''''x
`(a `(b ,(c ,(+ 1 2))))
',@x
