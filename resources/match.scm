;;; match.scm: a small pattern matcher over lists and vectors.
;;;
;;; (match expr (pattern body...) ...) evaluates expr once, then tries the
;;; clauses in order; the first whose pattern matches runs its body with the
;;; pattern's variables bound, and gives the value of match. When no clause
;;; matches it is an error.
;;;
;;; Patterns:
;;;   _              matches anything, binds nothing
;;;   name           any other symbol: matches anything and binds name
;;;   'datum         matches a value equal? to datum
;;;   1 "s" #\c #t   other atoms, and (), match equal? values
;;;   (p1 p2 ...)    a list of exactly as many elements, each matching its
;;;                  pattern; (p1 . p) matches the rest of the list with p
;;;   (p ... q ...)  p followed by ... matches zero or more elements, leaving
;;;                  enough for the patterns after it; each variable of p is
;;;                  bound to the list of its matches
;;;   #(p ...)       a vector whose elements match as a list would
;;;   (? pred p ...) a value for which (pred value) is true and that matches
;;;                  every p; pred is an expression, evaluated each time the
;;;                  match form is
;;; A variable should appear once in a pattern. The symbols _, ... and ? in
;;; these places, and quote, are part of the pattern language; 'sym matches
;;; the symbol itself.
;;;
;;; Patterns are matched at run time against the quoted pattern, so a match
;;; form costs little to expand.

(macro match
  (let ()
    (define (ellipsis-follows? p) (and (pair? (cdr p)) (eq? (cadr p) '...)))

    ;; The variables of a pattern, first occurrence first.
    (define (pattern-vars p)
      (reverse
       (let walk ((p p) (acc '()))
         (cond ((symbol? p) (if (or (eq? p '_) (eq? p '...) (memq p acc)) acc (cons p acc)))
               ((pair? p)
                (cond ((eq? (car p) 'quote) acc)
                      ((eq? (car p) '?) (walk (cddr p) acc))
                      (else (walk (cdr p) (walk (car p) acc)))))
               ((vector? p) (walk (vector->list p) acc))
               (else acc)))))

    ;; The bindings (name . value) of p matched against x added to b, or #f.
    ;; In (? k p ...) k indexes the vector of predicates.
    (define (match-pattern p x preds b)
      (cond ((symbol? p) (if (eq? p '_) b (cons (cons p x) b)))
            ((pair? p)
             (cond ((eq? (car p) 'quote) (and (equal? (cadr p) x) b))
                   ((eq? (car p) '?)
                    (and ((vector-ref preds (cadr p)) x)
                         (let all ((ps (cddr p)) (b b))
                           (if (null? ps)
                               b
                               (let ((b (match-pattern (car ps) x preds b))) (and b (all (cdr ps) b)))))))
                   ((ellipsis-follows? p)
                    (let* ((rest (cddr p))
                           (n (- (count-pairs x) (count-pairs rest))))
                      (and (>= n 0)
                           (let loop ((x x) (i 0) (matches '()))
                             (if (< i n)
                                 (let ((m (match-pattern (car p) (car x) preds '())))
                                   (and m (loop (cdr x) (+ i 1) (cons m matches))))
                                 (let ((b (match-pattern rest x preds b)))
                                   (and b
                                        (let ((matches (reverse matches)))
                                          (append (map (lambda (name)
                                                         (cons name (map (lambda (m) (cdr (assq name m))) matches)))
                                                       (pattern-vars (car p)))
                                                  b)))))))))
                   (else
                    (and (pair? x)
                         (let ((b (match-pattern (car p) (car x) preds b)))
                           (and b (match-pattern (cdr p) (cdr x) preds b)))))))
            ((vector? p) (and (vector? x) (match-pattern (vector->list p) (vector->list x) preds b)))
            (else (and (equal? p x) b))))

    ;; Each clause is (pattern predicates variables procedure).
    (define (run value clauses)
      (let try ((clauses clauses))
        (if (null? clauses)
            (error "match: no clause matches:" value)
            (let* ((clause (car clauses))
                   (b (match-pattern (car clause) value (cadr clause) '())))
              (if b
                  (apply (cadddr clause) (map (lambda (name) (cdr (assq name b))) (caddr clause)))
                  (try (cdr clauses)))))))

    ;; The pattern with each (? expr p ...) made (? k p ...), and the
    ;; predicate expressions in order, as (pattern . expressions).
    (define (number-predicates p)
      (let ((exprs '()))
        (define (walk p)
          (cond ((vector? p) (list->vector (walk (vector->list p))))
                ((not (pair? p)) p)
                ((eq? (car p) 'quote) p)
                ((and (eq? (car p) '?) (pair? (cdr p)))
                 (set! exprs (cons (cadr p) exprs))
                 (cons '? (cons (- (length exprs) 1) (walk (cddr p)))))
                (else (cons (walk (car p)) (walk (cdr p))))))
        (let ((pattern (walk p)))
          (cons pattern (reverse exprs)))))

    (lambda (form)
      (list run
            (cadr form)
            (cons list
                  (map (lambda (clause)
                         (let ((numbered (number-predicates (car clause))))
                           (list list
                                 (list 'quote (car numbered))
                                 (cons vector (cdr numbered))
                                 (list 'quote (pattern-vars (car clause)))
                                 (cons 'lambda (cons (pattern-vars (car clause)) (cdr clause))))))
                       (cddr form)))))))
