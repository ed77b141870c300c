;;; mbe.scm: macros by example. define-syntax, let-syntax and letrec-syntax
;;; with syntax-rules, made on the core's macros: a syntax-rules form
;;; evaluates to a transformer procedure, which the core calls with the whole
;;; form each time a use of the macro is evaluated.
;;;
;;; Patterns: the first element is ignored (it is the keyword); a literal
;;; matches only itself; _ matches anything; any other symbol is a pattern
;;; variable; P ... matches zero or more forms (and may be followed by more
;;; patterns, and nest); lists, dotted lists and vectors match
;;; element-wise; other data match equal data. In templates P ... repeats P
;;; for each match of the variables under the ellipsis, P ... ... flattens one
;;; level, and (... ...) writes the ellipsis itself. (syntax-rules ELLIPSIS
;;; (literal...) rule...) names another ellipsis symbol.
;;;
;;; There is no hygiene: names a template introduces are the names the
;;; expansion uses where it is evaluated. For the same reason let-syntax
;;; behaves as letrec-syntax.

;; A transformer for the given ellipsis symbol, literals and rules, each
;; rule a list (pattern template).
(define (make-syntax-rules ellipsis literals rules)
  ;; Bindings are an alist of (name depth . value). At depth 0 the value is
  ;; the matched form; at depth d it is a list of depth d-1 values, one for
  ;; each match of the ellipsis.
  (define (ellipsis-follows? x) (and (pair? (cdr x)) (eq? (cadr x) ellipsis)))

  ;; The pattern variables of p with their depths under ellipses.
  (define (pattern-vars p depth acc)
    (cond ((symbol? p)
           (if (or (memq p literals) (eq? p '_) (eq? p ellipsis)) acc (cons (cons p depth) acc)))
          ((pair? p)
           (if (ellipsis-follows? p)
               (pattern-vars (cddr p) depth (pattern-vars (car p) (+ depth 1) acc))
               (pattern-vars (cdr p) depth (pattern-vars (car p) depth acc))))
          ((vector? p) (pattern-vars (vector->list p) depth acc))
          (else acc)))

  ;; The bindings of p matched against form added to b, or #f.
  (define (match p form b)
    (cond ((symbol? p)
           (cond ((memq p literals) (and (eq? form p) b))
                 ((eq? p '_) b)
                 (else (cons (cons p (cons 0 form)) b))))
          ((pair? p)
           (if (ellipsis-follows? p)
               (let* ((rest (cddr p))
                      (n (- (count-pairs form) (count-pairs rest))))
                 (and (>= n 0)
                      (let loop ((form form) (i 0) (matches '()))
                        (if (< i n)
                            (let ((m (match (car p) (car form) '())))
                              (and m (loop (cdr form) (+ i 1) (cons m matches))))
                            (let ((b (match rest form b)))
                              (and b (gather (car p) (reverse matches) b)))))))
               (and (pair? form)
                    (let ((b (match (car p) (car form) b)))
                      (and b (match (cdr p) (cdr form) b))))))
          ((null? p) (and (null? form) b))
          ((vector? p) (and (vector? form) (match (vector->list p) (vector->list form) b)))
          (else (and (equal? p form) b))))

  ;; The matches of an ellipsis subpattern as one binding for each of its
  ;; variables, one level deeper.
  (define (gather sub matches b)
    (let loop ((vars (pattern-vars sub 0 '())) (b b))
      (if (null? vars)
          b
          (let ((name (car (car vars))))
            (loop (cdr vars)
                  (cons (cons name (cons (+ (cdr (car vars)) 1)
                                         (map (lambda (m) (cddr (assq name m))) matches)))
                        b))))))

  ;; The (name . depth) of every bound variable in template t, depth counting
  ;; the ellipses inside t around it.
  (define (template-vars t depth b acc)
    (cond ((symbol? t) (if (assq t b) (cons (cons t depth) acc) acc))
          ((pair? t)
           (if (and (not (eq? (car t) ellipsis)) (ellipsis-follows? t))
               (let skip ((rest (cddr t)) (n 1))
                 (if (and (pair? rest) (eq? (car rest) ellipsis))
                     (skip (cdr rest) (+ n 1))
                     (template-vars rest depth b (template-vars (car t) (+ depth n) b acc))))
               (template-vars (cdr t) depth b (template-vars (car t) depth b acc))))
          ((vector? t) (template-vars (vector->list t) depth b acc))
          (else acc)))

  ;; The expansions of sub followed by n ellipses, as a list. The variables
  ;; that repeat here are those bound at least n levels deeper than they
  ;; stand inside sub; the others stay the same in every repetition.
  (define (repeat sub n b)
    (let* ((entries
            (let pick ((vars (template-vars sub 0 b '())) (acc '()))
              (if (null? vars)
                  acc
                  (let ((entry (assq (car (car vars)) b)))
                    (pick (cdr vars)
                          (if (and (>= (- (cadr entry) (cdr (car vars))) n) (not (memq entry acc)))
                              (cons entry acc)
                              acc))))))
           (size (if (pair? entries) (length (cddr (car entries))) 0)))
      (if (null? entries) (error "syntax-rules: no pattern variable repeats in:" sub))
      (for-each (lambda (e)
                  (if (not (= (length (cddr e)) size))
                      (error "syntax-rules: variables repeat different numbers of times in:" sub)))
                entries)
      (let loop ((lists (map cddr entries)) (acc '()))
        (if (or (null? lists) (not (pair? (car lists))))
            (reverse acc)
            (let ((b (append (map (lambda (e l) (cons (car e) (cons (- (cadr e) 1) (car l)))) entries lists) b)))
              (loop (map cdr lists)
                    (if (= n 1)
                        (cons (expand sub b) acc)
                        (append-reverse (repeat sub (- n 1) b) acc))))))))

  (define (expand t b)
    (cond ((symbol? t)
           (let ((entry (assq t b)))
             (cond ((not entry) t)
                   ((= (cadr entry) 0) (cddr entry))
                   (else (error "syntax-rules: pattern variable used without its ellipsis:" t)))))
          ((pair? t)
           (cond ((and (eq? (car t) ellipsis) (pair? (cdr t))) (expand-escaped (cadr t) b))
                 ((ellipsis-follows? t)
                  (let skip ((rest (cddr t)) (n 1))
                    (if (and (pair? rest) (eq? (car rest) ellipsis))
                        (skip (cdr rest) (+ n 1))
                        (append (repeat (car t) n b) (expand rest b)))))
                 (else (cons (expand (car t) b) (expand (cdr t) b)))))
          ((vector? t) (list->vector (expand (vector->list t) b)))
          (else t)))

  ;; A template under (... template): the ellipsis is an ordinary symbol.
  (define (expand-escaped t b)
    (cond ((symbol? t)
           (let ((entry (assq t b))) (if (and entry (= (cadr entry) 0)) (cddr entry) t)))
          ((pair? t) (cons (expand-escaped (car t) b) (expand-escaped (cdr t) b)))
          ((vector? t) (list->vector (expand-escaped (vector->list t) b)))
          (else t)))

  (lambda (form)
    (let try ((rules rules))
      (if (null? rules)
          (error "syntax-rules: no rule matches:" form)
          (let ((b (match (cdr (car (car rules))) (cdr form) '())))
            (if b (expand (cadr (car rules)) b) (try (cdr rules))))))))

;; (syntax-rules (literal...) rule...) or (syntax-rules ellipsis (literal...) rule...)
(macro (syntax-rules form)
  (let ((custom (symbol? (cadr form))))
    (list make-syntax-rules
          (list 'quote (if custom (cadr form) '...))
          (list 'quote (if custom (caddr form) (cadr form)))
          (list 'quote (if custom (cdddr form) (cddr form))))))

;; (define-syntax name transformer): any procedure of the whole form serves
;; as the transformer, a syntax-rules one or not.
(macro (define-syntax form)
  (list 'macro (cadr form) (caddr form)))

;; The macros are defined in a new frame around the body.
(define (local-syntax form)
  (cons 'let
        (cons '()
              (append (map (lambda (binding) (list 'macro (car binding) (cadr binding))) (cadr form))
                      (cddr form)))))
(macro let-syntax local-syntax)
(macro letrec-syntax local-syntax)
