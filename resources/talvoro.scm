;;; talvoro.scm: the standard procedures and forms the interpreter core
;;; leaves to the library: lists, quasiquote and do, numbers, characters and
;;; strings, vectors, files and string output, multiple values, dynamic-wind.
;;;
;;; The library is loaded into every process at start, so definitions here
;;; only make closures; nothing is computed at load time. Library code builds
;;; its forms with list and cons rather than quasiquote, since a macro runs
;;; again each time the form that uses it is evaluated.

;;; ---- lists ----

;; A rest list can be the caller's own list (through apply), so list copies it.
(define (list . items) (append items '()))

(define (caar x) (car (car x)))
(define (cadr x) (car (cdr x)))
(define (cdar x) (cdr (car x)))
(define (cddr x) (cdr (cdr x)))
(define (caaar x) (car (car (car x))))
(define (caadr x) (car (car (cdr x))))
(define (cadar x) (car (cdr (car x))))
(define (caddr x) (car (cdr (cdr x))))
(define (cdaar x) (cdr (car (car x))))
(define (cdadr x) (cdr (car (cdr x))))
(define (cddar x) (cdr (cdr (car x))))
(define (cdddr x) (cdr (cdr (cdr x))))
(define (caaaar x) (car (car (car (car x)))))
(define (caaadr x) (car (car (car (cdr x)))))
(define (caadar x) (car (car (cdr (car x)))))
(define (caaddr x) (car (car (cdr (cdr x)))))
(define (cadaar x) (car (cdr (car (car x)))))
(define (cadadr x) (car (cdr (car (cdr x)))))
(define (caddar x) (car (cdr (cdr (car x)))))
(define (cadddr x) (car (cdr (cdr (cdr x)))))
(define (cdaaar x) (cdr (car (car (car x)))))
(define (cdaadr x) (cdr (car (car (cdr x)))))
(define (cdadar x) (cdr (car (cdr (car x)))))
(define (cdaddr x) (cdr (car (cdr (cdr x)))))
(define (cddaar x) (cdr (cdr (car (car x)))))
(define (cddadr x) (cdr (cdr (car (cdr x)))))
(define (cdddar x) (cdr (cdr (cdr (car x)))))
(define (cddddr x) (cdr (cdr (cdr (cdr x)))))

;; map and for-each stop at the end of the shortest list. map builds its
;; result in reverse and turns it round once, so long lists need no deep
;; recursion.
(define map #f)
(define for-each #f)
(let ()
  (define (cars lists)
    (let loop ((ls lists) (acc '()))
      (if (null? ls) (reverse acc) (loop (cdr ls) (cons (car (car ls)) acc)))))
  (define (cdrs lists)
    (let loop ((ls lists) (acc '()))
      (if (null? ls) (reverse acc) (loop (cdr ls) (cons (cdr (car ls)) acc)))))
  (define (all-pairs? lists)
    (or (null? lists) (and (pair? (car lists)) (all-pairs? (cdr lists)))))
  (define (map-n proc lists)
    (let loop ((ls lists) (acc '()))
      (if (all-pairs? ls)
          (loop (cdrs ls) (cons (apply proc (cars ls)) acc))
          (reverse acc))))
  (define (for-each-n proc lists)
    (if (all-pairs? lists)
        (begin (apply proc (cars lists)) (for-each-n proc (cdrs lists)))
        #t))
  (set! map
        (lambda (proc lst . more)
          (if (null? more)
              (let loop ((l lst) (acc '()))
                (if (pair? l) (loop (cdr l) (cons (proc (car l)) acc)) (reverse acc)))
              (map-n proc (cons lst more)))))
  (set! for-each
        (lambda (proc lst . more)
          (if (null? more)
              (let loop ((l lst))
                (if (pair? l) (begin (proc (car l)) (loop (cdr l))) #t))
              (for-each-n proc (cons lst more))))))

(define (memq x l)
  (cond ((not (pair? l)) #f) ((eq? x (car l)) l) (else (memq x (cdr l)))))

(define (memv x l)
  (cond ((not (pair? l)) #f) ((eqv? x (car l)) l) (else (memv x (cdr l)))))

;; member and assoc take an optional equivalence (equal? when absent).
(define (member x l . same?)
  (let ((same? (if (pair? same?) (car same?) equal?)))
    (let loop ((l l))
      (cond ((not (pair? l)) #f) ((same? x (car l)) l) (else (loop (cdr l)))))))

(define (assv key alist)
  (cond ((not (pair? alist)) #f)
        ((eqv? key (car (car alist))) (car alist))
        (else (assv key (cdr alist)))))

(define (assoc key alist . same?)
  (let ((same? (if (pair? same?) (car same?) equal?)))
    (let loop ((l alist))
      (cond ((not (pair? l)) #f)
            ((same? key (car (car l))) (car l))
            (else (loop (cdr l)))))))

;; Numbers compare with eqv?, so by the core's rule (equal? 2 2.0) is #t.
(define (equal? a b)
  (cond ((eqv? a b) #t)
        ((pair? a) (and (pair? b) (equal? (car a) (car b)) (equal? (cdr a) (cdr b))))
        ((string? a) (and (string? b) (string=? a b)))
        ((vector? a)
         (and (vector? b)
              (= (vector-length a) (vector-length b))
              (let loop ((i (- (vector-length a) 1)))
                (or (< i 0)
                    (and (equal? (vector-ref a i) (vector-ref b i)) (loop (- i 1)))))))
        (else #f)))

(define (list-tail l k)
  (let loop ((l l) (i k))
    (cond ((= i 0) l)
          ((pair? l) (loop (cdr l) (- i 1)))
          (else (error "list-tail: index beyond the list:" k)))))

(define (list-ref l k)
  (let ((tail (list-tail l k)))
    (if (pair? tail) (car tail) (error "list-ref: index beyond the list:" k))))

(define (last-pair l)
  (if (pair? (cdr l)) (last-pair (cdr l)) l))

;;; ---- quasiquote and do ----

;; (quasiquote template) becomes code that builds the template. Parts without
;; unquote at the current level stay quoted (shared with the template); the
;; code calls the cons, append and list->vector procedures themselves, not
;; their names, so a local variable called "list" or "append" cannot break it.
;; Nested quasiquotes raise the level and each unquote lowers it; only level 0
;; is evaluated.
(define quasiquote-expand
  (let ((build-pair cons) (build-splice append))
    (define (quoted? code) (and (pair? code) (eq? (car code) 'quote)))
    (define (quote-it x) (list 'quote x))
    ;; The code for the pair x whose parts expanded to a and d.
    (define (combine x a d)
      (if (and (quoted? a) (quoted? d) (eq? (cadr a) (car x)) (eq? (cadr d) (cdr x)))
          (quote-it x)
          (list build-pair a d)))
    (define (expand x depth)
      (cond ((vector? x)
             (let ((code (expand (vector->list x) depth)))
               (if (quoted? code)
                   (quote-it x)
                   (list list->vector code))))
            ((not (pair? x)) (quote-it x))
            ((eq? (car x) 'unquote)
             (if (= depth 0)
                 (cadr x)
                 (combine x (quote-it 'unquote) (expand (cdr x) (- depth 1)))))
            ((eq? (car x) 'quasiquote)
             (combine x (quote-it 'quasiquote) (expand (cdr x) (+ depth 1))))
            ((eq? (car x) 'unquote-splicing)
             (if (= depth 0)
                 (error "unquote-splicing: not inside a list:" x)
                 (combine x (quote-it 'unquote-splicing) (expand (cdr x) (- depth 1)))))
            ((and (= depth 0) (pair? (car x)) (eq? (car (car x)) 'unquote-splicing))
             ;; At the end of a list the spliced list becomes the tail itself.
             (let ((rest (expand (cdr x) depth)))
               (if (and (quoted? rest) (null? (cadr rest)))
                   (cadr (car x))
                   (list build-splice (cadr (car x)) rest))))
            (else (combine x (expand (car x) depth) (expand (cdr x) depth)))))
    (lambda (template) (expand template 0))))

(macro (quasiquote form) (quasiquote-expand (cadr form)))

;; (do ((var init step)...) (test expr...) body...) as a named let.
(macro (do form)
  (let ((specs (cadr form))
        (exit (caddr form))
        (body (cdddr form))
        (loop (gensym)))
    (define (binding var-clause) (list (car var-clause) (cadr var-clause)))
    (define (step var-clause) (if (pair? (cddr var-clause)) (caddr var-clause) (car var-clause)))
    (list 'let loop (map binding specs)
          (list 'if (car exit)
                (cons 'begin (cdr exit))
                (cons 'begin (append body (list (cons loop (map step specs)))))))))

;;; ---- numbers ----

;; The core's exact numbers are its integers and rationals; reals are inexact.
(define (exact? z)
  (if (number? z) (or (integer? z) (rational? z)) (error "exact?: not a number:" z)))
(define (inexact? z) (not (exact? z)))
(define (exact->inexact z) (* z 1.0))

(define (zero? z) (= z 0))
(define (positive? x) (> x 0))
(define (negative? x) (< x 0))
(define (abs x) (if (< x 0) (- x) x))

;; A number with no fractional part, exact or not.
(define (whole-number? n) (and (number? n) (or (integer? n) (= n (round n)))))

(define (odd? n)
  (let ((r (modulo n 2)))
    (cond ((= r 1) #t) ((= r 0) #f) (else (error "odd?: not an integer:" n)))))
(define (even? n)
  (let ((r (modulo n 2)))
    (cond ((= r 0) #t) ((= r 1) #f) (else (error "even?: not an integer:" n)))))

;; max and min answer an inexact number when any argument is inexact.
(define (max x . more)
  (let loop ((m x) (l more) (exact (exact? x)))
    (if (null? l)
        (if exact m (exact->inexact m))
        (let ((y (car l)))
          (loop (if (> y m) y m) (cdr l) (and exact (exact? y)))))))
(define (min x . more)
  (let loop ((m x) (l more) (exact (exact? x)))
    (if (null? l)
        (if exact m (exact->inexact m))
        (let ((y (car l)))
          (loop (if (< y m) y m) (cdr l) (and exact (exact? y)))))))

;; gcd and lcm take integers, exact or not, and answer a non-negative one.
(define (gcd . ns)
  (define (euclid a b) (if (= b 0) (abs a) (euclid b (modulo a b))))
  (let loop ((ns ns) (g 0))
    (cond ((null? ns) g)
          ((not (whole-number? (car ns))) (error "gcd: not an integer:" (car ns)))
          (else (loop (cdr ns) (euclid g (car ns)))))))

(define (lcm . ns)
  (let loop ((ns ns) (m 1))
    (cond ((null? ns) m)
          ((not (whole-number? (car ns))) (error "lcm: not an integer:" (car ns)))
          ((or (= m 0) (= (car ns) 0)) (loop (cdr ns) (* m (car ns) 0)))
          (else (loop (cdr ns) (* (abs m) (/ (abs (car ns)) (gcd m (car ns)))))))))

;; The two parts of an exact number, read from its printed form "n/d":
;; defined only where no native is bound to these names (a process binds
;; natives that answer #f for anything but a rational).
(define numerator (if (defined? 'numerator) numerator #f))
(define denominator (if (defined? 'denominator) denominator #f))
(if (not numerator)
    (let ()
      (define (slash text)
        (let loop ((i 0)) (if (char=? (string-ref text i) #\/) i (loop (+ i 1)))))
      (define (part q which)
        (cond ((integer? q) (if (eq? which 'numerator) q 1))
              ((rational? q)
               (let* ((text (atom->string q)) (i (slash text)))
                 (string->atom (if (eq? which 'numerator) (substring text 0 i) (substring text (+ i 1))))))
              (else (error (if (eq? which 'numerator) "numerator: not an exact number:" "denominator: not an exact number:") q))))
      (set! numerator (lambda (q) (part q 'numerator)))
      (set! denominator (lambda (q) (part q 'denominator)))))

;; Radix 10 is the printed form (reals as the core prints them); radix 2, 8
;; and 16 are for exact numbers, with lower-case digits.
(define number->string
  (let ((digits "0123456789abcdef"))
    (define (integer-text n radix)
      (let loop ((q n) (acc '()))
        (let ((acc (cons (string-ref digits (abs (remainder q radix))) acc))
              (q (quotient q radix)))
          (cond ((not (= q 0)) (loop q acc))
                ((< n 0) (list->string (cons #\- acc)))
                (else (list->string acc))))))
    (lambda (z . radix)
      (let ((radix (if (pair? radix) (car radix) 10)))
        (cond ((not (number? z)) (error "number->string: not a number:" z))
              ((eqv? radix 10) (atom->string z))
              ((not (memv radix '(2 8 16))) (error "number->string: radix must be 2, 8, 10 or 16:" radix))
              ((integer? z) (integer-text z radix))
              ((rational? z)
               (let ((d (denominator z)))
                 (if (= d 1)
                     (integer-text (numerator z) radix)
                     (string-append (integer-text (numerator z) radix) "/" (integer-text d radix)))))
              (else (error "number->string: an inexact number is written in radix 10 only:" z)))))))

;; The number a text names, or #f. Accepts an optional sign, digits of the
;; radix, an exact fraction n/d, and in radix 10 decimals with an exponent;
;; prefixes #x #o #b #d choose the radix and #e #i the exactness. Radix 10
;; texts are checked here and then read as the reader reads them (integers
;; beyond 64 bits become reals); other radixes are read here, in 64 bits.
(define string->number
  (let ()
    (define (digit c radix)
      (let ((d (cond ((char-numeric? c) (- (char->integer c) 48))
                     ((char-alphabetic? c) (- (char->integer (char-downcase c)) 87))
                     (else radix))))
        (and (< d radix) d)))
    ;; The index after the digits that start at i (i when there are none).
    (define (skip-digits s i end radix)
      (if (and (< i end) (digit (string-ref s i) radix)) (skip-digits s (+ i 1) end radix) i))
    (define (digits-value s i j radix)
      (let loop ((i i) (v 0))
        (if (< i j) (loop (+ i 1) (+ (* v radix) (digit (string-ref s i) radix))) v)))
    (define (all-zero? s i j) (or (= i j) (and (char=? (string-ref s i) #\0) (all-zero? s (+ i 1) j))))
    ;; An exponent from i to end: e or E, a sign, digits.
    (define (exponent? s i end)
      (or (= i end)
          (and (char-ci=? (string-ref s i) #\e)
               (let ((i (if (and (< (+ i 1) end) (memv (string-ref s (+ i 1)) '(#\+ #\-))) (+ i 2) (+ i 1))))
                 (let ((j (skip-digits s i end 10))) (and (> j i) (= j end)))))))
    ;; The value of an unsigned number from i to end, or #f.
    (define (unsigned s i end radix exact)
      (let ((j (skip-digits s i end radix)))
        (cond ((= j end) (and (> j i) (if (= radix 10) (string->atom (substring s i end)) (digits-value s i j radix))))
              ((char=? (string-ref s j) #\/)
               (let ((k (skip-digits s (+ j 1) end radix)))
                 (and (> j i) (> k (+ j 1)) (= k end) (not (all-zero? s (+ j 1) k))
                      (if (= radix 10)
                          (string->atom (substring s i end))
                          (/ (digits-value s i j radix) (digits-value s (+ j 1) k radix))))))
              ((not (= radix 10)) #f)
              (else
               (let ((k (if (char=? (string-ref s j) #\.) (skip-digits s (+ j 1) end 10) j)))
                 (and (or (> j i) (> k (+ j 1)))
                      (exponent? s k end)
                      (if exact (exact-decimal s i end) (string->atom (substring s i end)))))))))
    (define (power-of-ten k) (if (= k 0) 1 (* 10 (power-of-ten (- k 1)))))
    (define (scale m k) (if (< k 0) (/ m (power-of-ten (- k))) (* m (power-of-ten k))))
    ;; The exact value of a decimal whose syntax is already checked.
    (define (exact-decimal s i end)
      (let loop ((i i) (m 0) (places 0) (after-dot #f))
        (if (= i end)
            (scale m (- places))
            (let ((c (string-ref s i)))
              (cond ((char=? c #\.) (loop (+ i 1) m places #t))
                    ((char-numeric? c) (loop (+ i 1) (+ (* m 10) (digit c 10)) (if after-dot (+ places 1) places) after-dot))
                    (else (let* ((negative (char=? (string-ref s (+ i 1)) #\-))
                                 (from (if (memv (string-ref s (+ i 1)) '(#\+ #\-)) (+ i 2) (+ i 1)))
                                 (e (digits-value s from end 10)))
                            (scale m (- (if negative (- e) e) places)))))))))
    (define (signed s i radix exactness)
      (let* ((end (string-length s))
             (sign (and (< i end) (memv (string-ref s i) '(#\+ #\-))))
             (n (unsigned s (if sign (+ i 1) i) end radix (eqv? exactness #\e))))
        (cond ((not n) #f)
              ((eqv? exactness #\i) (exact->inexact (if (and sign (char=? (car sign) #\-)) (- n) n)))
              ((and sign (char=? (car sign) #\-)) (- n))
              (else n))))
    (lambda (s . radix)
      (let parse ((i 0) (radix (if (pair? radix) (car radix) 10)) (radix-given #f) (exactness #f))
        (if (and (< (+ i 1) (string-length s)) (char=? (string-ref s i) #\#))
            (let ((c (char-downcase (string-ref s (+ i 1)))))
              (cond ((and (not radix-given) (assv c '((#\x . 16) (#\d . 10) (#\o . 8) (#\b . 2))))
                     => (lambda (entry) (parse (+ i 2) (cdr entry) #t exactness)))
                    ((and (not exactness) (memv c '(#\e #\i))) (parse (+ i 2) radix radix-given c))
                    (else #f)))
            (signed s i radix exactness))))))

;;; ---- characters ----

;; A comparison of two or more arguments, each pair in turn, on their keys.
(define (chained-comparison test key)
  (lambda (a b . more)
    (let loop ((x (key a)) (y (key b)) (more more))
      (and (test x y) (or (null? more) (loop y (key (car more)) (cdr more)))))))

;; The -ci forms compare lower-case codes.
(define (char-fold-code c) (char->integer (char-downcase c)))

(define char=? (chained-comparison = char->integer))
(define char<? (chained-comparison < char->integer))
(define char>? (chained-comparison > char->integer))
(define char<=? (chained-comparison <= char->integer))
(define char>=? (chained-comparison >= char->integer))
(define char-ci=? (chained-comparison = char-fold-code))
(define char-ci<? (chained-comparison < char-fold-code))
(define char-ci>? (chained-comparison > char-fold-code))
(define char-ci<=? (chained-comparison <= char-fold-code))
(define char-ci>=? (chained-comparison >= char-fold-code))

;;; ---- strings ----

;; -1, 0 or 1 as a is before, equal to or after b, comparing the codes that
;; code gives for their characters.
(define (string-order a b code)
  (let ((la (string-length a)) (lb (string-length b)))
    (let loop ((i 0))
      (cond ((= i la) (if (= i lb) 0 -1))
            ((= i lb) 1)
            (else
             (let ((ca (code (string-ref a i))) (cb (code (string-ref b i))))
               (cond ((< ca cb) -1) ((> ca cb) 1) (else (loop (+ i 1))))))))))

(define (string-comparison test code)
  (chained-comparison (lambda (a b) (test (string-order a b code) 0)) (lambda (s) s)))

(define string=?
  (let ((compare (string-comparison = char->integer)))
    (lambda (a b . more)
      (if (and (null? more) (string? a) (string? b) (not (= (string-length a) (string-length b))))
          #f
          (apply compare a b more)))))
(define string<? (string-comparison < char->integer))
(define string>? (string-comparison > char->integer))
(define string<=? (string-comparison <= char->integer))
(define string>=? (string-comparison >= char->integer))
(define string-ci=? (string-comparison = char-fold-code))
(define string-ci<? (string-comparison < char-fold-code))
(define string-ci>? (string-comparison > char-fold-code))
(define string-ci<=? (string-comparison <= char-fold-code))
(define string-ci>=? (string-comparison >= char-fold-code))

(define (list->string chars)
  (let ((s (make-string (length chars))))
    (let loop ((l chars) (i 0))
      (if (pair? l)
          (begin (string-set! s i (car l)) (loop (cdr l) (+ i 1)))
          s))))

(define (string . chars) (list->string chars))

(define (string->list s)
  (let loop ((i (- (string-length s) 1)) (acc '()))
    (if (< i 0) acc (loop (- i 1) (cons (string-ref s i) acc)))))

(define (string-copy s) (substring s 0))

(define (string-fill! s c)
  (let loop ((i (- (string-length s) 1)))
    (if (< i 0) s (begin (string-set! s i c) (loop (- i 1))))))

;;; ---- vectors ----

(define (vector->list v)
  (let loop ((i (- (vector-length v) 1)) (acc '()))
    (if (< i 0) acc (loop (- i 1) (cons (vector-ref v i) acc)))))

(define (list->vector l) (apply vector l))

(define (vector-fill! v x)
  (let loop ((i (- (vector-length v) 1)))
    (if (< i 0) v (begin (vector-set! v i x) (loop (- i 1))))))

;;; ---- multiple values ----

;; More or fewer than one value travel as one object: a list headed by a
;; private tag. One value is the value itself.
(define values #f)
(define call-with-values #f)
(let ((tag (cons 'values '())))
  (set! values
        (lambda things
          (if (and (pair? things) (null? (cdr things)))
              (car things)
              (cons tag things))))
  (set! call-with-values
        (lambda (producer consumer)
          (let ((v (producer)))
            (if (and (pair? v) (eq? (car v) tag))
                (apply consumer (cdr v))
                (consumer v))))))

;;; ---- dynamic-wind and continuations ----

;; The active (before . after) pairs, innermost first. A continuation made by
;; call-with-current-continuation remembers them, and calling it runs the
;; after thunks of the extents it leaves and the before thunks of those it
;; enters again. Leaving through an error runs no after thunk.
(define dynamic-wind #f)
(let ((winders '())
      (primitive-call/cc call-with-current-continuation))
  (define (common-tail a b)
    (let ((la (length a)) (lb (length b)))
      (let loop ((a (if (> la lb) (list-tail a (- la lb)) a))
                 (b (if (> lb la) (list-tail b (- lb la)) b)))
        (if (eq? a b) a (loop (cdr a) (cdr b))))))
  (define (wind-to target)
    (let ((common (common-tail winders target)))
      (let unwind ()
        (if (not (eq? winders common))
            (let ((after (cdr (car winders))))
              (set! winders (cdr winders))
              (after)
              (unwind))))
      (let rewind ((l target))
        (if (not (eq? l common))
            (begin (rewind (cdr l))
                   ((car (car l)))
                   (set! winders l))))))
  (set! dynamic-wind
        (lambda (before thunk after)
          (before)
          (set! winders (cons (cons before after) winders))
          (let ((result (thunk)))
            (set! winders (cdr winders))
            (after)
            result)))
  (set! call-with-current-continuation
        (lambda (proc)
          (let ((saved winders))
            (primitive-call/cc
             (lambda (k)
               (proc (lambda results
                       (if (not (eq? winders saved)) (wind-to saved))
                       (cond ((null? results) (k))
                             ((null? (cdr results)) (k (car results)))
                             (else (k (apply values results))))))))))))
(define call/cc call-with-current-continuation)

;;; ---- files and string output ----

(define (call-with-input-file name proc)
  (let ((port (open-input-file name)))
    (if (not port) (error "call-with-input-file: cannot open:" name))
    (let ((result (proc port)))
      (close-input-port port)
      result)))

(define (call-with-output-file name proc)
  (let ((port (open-output-file name)))
    (if (not port) (error "call-with-output-file: cannot open:" name))
    (let ((result (proc port)))
      (close-output-port port)
      result)))

(define (with-input-from-file name thunk)
  (let ((port (open-input-file name)) (outside (current-input-port)))
    (if (not port) (error "with-input-from-file: cannot open:" name))
    (let ((result (dynamic-wind (lambda () (set-input-port port))
                                thunk
                                (lambda () (set-input-port outside)))))
      (close-input-port port)
      result)))

(define (with-output-to-file name thunk)
  (let ((port (open-output-file name)) (outside (current-output-port)))
    (if (not port) (error "with-output-to-file: cannot open:" name))
    (let ((result (dynamic-wind (lambda () (set-output-port port))
                                thunk
                                (lambda () (set-output-port outside)))))
      (close-output-port port)
      result)))

;; String output goes into a string port over a fresh buffer of NUL
;; characters (the core's string ports write into a fixed string); the text
;; is the buffer up to where the NULs begin, found by binary search. So:
;; - the output must not contain NUL characters (it would be cut at one);
;; - the buffer holds output-string-capacity characters (an optional
;;   argument gives another size), and more output is an error, since the
;;   port drops what does not fit;
;; - an error inside ends the evaluation with output still going to the
;;   buffer, as no after thunk runs on an error.
(define output-string-capacity 16383)

(define call-with-output-string
  (let ((nul (integer->char 0)))
    (define (text-of buffer)
      (let search ((lo 0) (hi (string-length buffer)))
        (if (< lo hi)
            (let ((mid (quotient (+ lo hi) 2)))
              (if (char=? (string-ref buffer mid) nul) (search lo mid) (search (+ mid 1) hi)))
            (substring buffer 0 lo))))
    (lambda (proc . capacity)
      (let* ((size (if (pair? capacity) (car capacity) output-string-capacity))
             (buffer (make-string (+ size 1) nul)))
        (proc (open-output-string buffer))
        (if (char=? (string-ref buffer size) nul)
            (text-of buffer)
            (error "call-with-output-string: output longer than the buffer:" size))))))

(define (with-output-to-string thunk . capacity)
  (let ((outside (current-output-port)))
    (apply call-with-output-string
           (lambda (port)
             (dynamic-wind (lambda () (set-output-port port))
                           thunk
                           (lambda () (set-output-port outside))))
           capacity)))

;;; ---- scheduling on the sample clock ----

;; (callback time proc arg ...) calls (proc arg ...) in this process when the
;; sample clock reaches `time` (or a pair (time . deadline), the deadline a
;; bound in samples on the call's evaluation). The environment of the form
;; is kept with the call until it has run. Callbacks are spared by the
;; late-task reaper. A procedure that schedules its own next call keeps a
;; musical process going:
;;   (define (loop t) (play-note ...) (callback (+ t 11025) loop (+ t 11025)))
(macro (callback form)
  (list 'call-cpp-at-time (cadr form) 2 '*callback*
        (cons 'list (cddr form)) '(current-environment)))
