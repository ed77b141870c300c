;;; comlist.scm: list utilities beyond the standard procedures. Each walks
;;; its list in a loop (results built in reverse and turned round once), so
;;; long lists need no deep recursion. Results are fresh lists unless a
;;; procedure says it shares.

;; The elements for which keep? is true, in order.
(define (filter keep? l)
  (let loop ((l l) (acc '()))
    (cond ((null? l) (reverse acc))
          ((keep? (car l)) (loop (cdr l) (cons (car l) acc)))
          (else (loop (cdr l) acc)))))

;; The elements for which drop? is false, in order.
(define (remove drop? l)
  (filter (lambda (x) (not (drop? x))) l))

;; The number of elements for which pred is true.
(define (count pred l)
  (let loop ((l l) (n 0))
    (cond ((null? l) n)
          ((pred (car l)) (loop (cdr l) (+ n 1)))
          (else (loop (cdr l) n)))))

;; Lists of the i-th elements of the given lists, up to the shortest one:
;; (zip '(1 2) '(a b)) is ((1 a) (2 b)).
(define (zip l . more) (apply map list l more))

;; (fold-left f init '(a b c)) is (f (f (f init a) b) c); with several lists
;; f takes the accumulator and then one element of each.
(define (fold-left f init l . more)
  (if (null? more)
      (let loop ((acc init) (l l))
        (if (pair? l) (loop (f acc (car l)) (cdr l)) acc))
      (let loop ((acc init) (rows (apply zip l more)))
        (if (pair? rows) (loop (apply f acc (car rows)) (cdr rows)) acc))))

;; (fold-right f init '(a b c)) is (f a (f b (f c init))); with several lists
;; f takes one element of each and then the accumulator.
(define (fold-right f init l . more)
  (if (null? more)
      (let loop ((acc init) (l (reverse l)))
        (if (pair? l) (loop (f (car l) acc) (cdr l)) acc))
      (let loop ((acc init) (rows (reverse (apply zip l more))))
        (if (pair? rows) (loop (apply f (append (car rows) (list acc))) (cdr rows)) acc))))

;; (reduce + 0 '(1 2 3)) is (+ 3 (+ 2 1)): f takes an element and the result
;; so far; initial is the answer for the empty list only.
(define (reduce f initial l)
  (if (null? l)
      initial
      (let loop ((acc (car l)) (l (cdr l)))
        (if (pair? l) (loop (f (car l) acc) (cdr l)) acc))))

;; l without the elements equal to x (same? instead of equal? when given).
(define (delete x l . same?)
  (let ((same? (if (pair? same?) (car same?) equal?)))
    (filter (lambda (y) (not (same? x y))) l)))

;; l with only the first of each group of equal elements, in order.
(define (delete-duplicates l . same?)
  (let ((same? (if (pair? same?) (car same?) equal?)))
    (let loop ((l l) (acc '()))
      (cond ((null? l) (reverse acc))
            ((member (car l) acc same?) (loop (cdr l) acc))
            (else (loop (cdr l) (cons (car l) acc)))))))

;; The number of pairs in a list, proper or not: (count-pairs '(1 2 . 3)) is 2.
(define (count-pairs x)
  (let loop ((x x) (n 0)) (if (pair? x) (loop (cdr x) (+ n 1)) n)))

;; The index of the first element for which pred is true, or #f.
(define (list-index pred l)
  (let loop ((l l) (i 0))
    (cond ((null? l) #f)
          ((pred (car l)) i)
          (else (loop (cdr l) (+ i 1))))))

;; The first true value of pred over the elements (or rows of elements of
;; several lists), or #f.
(define (some pred l . more)
  (let loop ((rows (if (null? more) l (apply zip l more))))
    (and (pair? rows)
         (or (if (null? more) (pred (car rows)) (apply pred (car rows)))
             (loop (cdr rows))))))

;; #f when pred is false for some element (or row), else the value of pred
;; for the last one; #t for the empty list.
(define (every pred l . more)
  (let loop ((rows (if (null? more) l (apply zip l more))) (last #t))
    (if (pair? rows)
        (let ((v (if (null? more) (pred (car rows)) (apply pred (car rows)))))
          (and v (loop (cdr rows) v)))
        last)))

;; (iota 5) is (0 1 2 3 4); start and step are optional.
(define (iota n . start+step)
  (let ((start (if (pair? start+step) (car start+step) 0))
        (step (if (and (pair? start+step) (pair? (cdr start+step))) (cadr start+step) 1)))
    (let loop ((i (- n 1)) (acc '()))
      (if (< i 0) acc (loop (- i 1) (cons (+ start (* i step)) acc))))))

;; The elements of rev-head in reverse, then tail itself (shared).
(define (append-reverse rev-head tail)
  (if (pair? rev-head) (append-reverse (cdr rev-head) (cons (car rev-head) tail)) tail))

;; The last element of a non-empty list.
(define (last l) (car (last-pair l)))

;; All but the last element.
(define (butlast l)
  (let loop ((l l) (acc '()))
    (if (and (pair? l) (pair? (cdr l))) (loop (cdr l) (cons (car l) acc)) (reverse acc))))

;; The first k elements.
(define (take l k)
  (let loop ((l l) (i k) (acc '()))
    (cond ((= i 0) (reverse acc))
          ((pair? l) (loop (cdr l) (- i 1) (cons (car l) acc)))
          (else (error "take: the list is shorter than" k)))))

;; The atoms of a tree of lists, left to right; empty lists vanish.
(define (flatten tree)
  (let walk ((x tree) (acc '()))
    (cond ((null? x) acc)
          ((pair? x) (walk (car x) (walk (cdr x) acc)))
          (else (cons x acc)))))
