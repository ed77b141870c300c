(define c (list 1 2 3))
(set-cdr! (cdr (cdr c)) c)
(length c)
(error "the list" c)
(define v (vector 1 2))
(vector-set! v 0 v)
v
