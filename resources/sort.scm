;;; sort.scm: stable sorting of lists and vectors, and merging sorted lists.
;;; (sort sequence less?) answers a new sorted list or vector; (sort!
;;; sequence less?) sorts the sequence itself and answers it; (merge a b
;;; less?) merges two sorted lists; (sorted? sequence less?) tells whether a
;;; sequence is in order. Stable throughout: equal elements keep their order.

;; Sorts a vector in place by bottom-up merge sort: runs of width 1, 2, 4...
;; are merged back and forth between the vector and a scratch vector.
(define (vector-merge-sort! v less?)
  (let* ((n (vector-length v))
         (scratch (make-vector n)))
    (define (copy! from i end to k)
      (if (< i end) (begin (vector-set! to k (vector-ref from i)) (copy! from (+ i 1) end to (+ k 1)))))
    ;; from[lo, mid) and from[mid, hi) into to[lo, hi); on a tie the left
    ;; run's element goes first, which keeps the sort stable.
    (define (merge-runs! from to lo mid hi)
      (let loop ((i lo) (j mid) (k lo))
        (cond ((= i mid) (copy! from j hi to k))
              ((= j hi) (copy! from i mid to k))
              (else
               (let ((a (vector-ref from i)) (b (vector-ref from j)))
                 (if (less? b a)
                     (begin (vector-set! to k b) (loop i (+ j 1) (+ k 1)))
                     (begin (vector-set! to k a) (loop (+ i 1) j (+ k 1)))))))))
    (define (at-most a b) (if (< a b) a b))
    (let pass ((width 1) (from v) (to scratch))
      (if (< width n)
          (begin
            (let runs ((lo 0))
              (if (< lo n)
                  (let ((hi (at-most (+ lo width width) n)))
                    (merge-runs! from to lo (at-most (+ lo width) n) hi)
                    (runs hi))))
            (pass (+ width width) to from))
          (if (not (eq? from v)) (copy! from 0 n v 0))))
    v))

(define (sort sequence less?)
  (cond ((vector? sequence) (vector-merge-sort! (list->vector (vector->list sequence)) less?))
        ((list? sequence) (vector->list (vector-merge-sort! (list->vector sequence) less?)))
        (else (error "sort: not a list or vector:" sequence))))

;; A list keeps its pairs: the sorted elements are put back into them.
(define (sort! sequence less?)
  (cond ((vector? sequence) (vector-merge-sort! sequence less?))
        ((list? sequence)
         (let loop ((l sequence) (sorted (sort sequence less?)))
           (if (pair? l)
               (begin (set-car! l (car sorted)) (loop (cdr l) (cdr sorted)))
               sequence)))
        (else (error "sort!: not a list or vector:" sequence))))

;; The elements of both sorted lists in order; of equal elements those of a
;; come first.
(define (merge a b less?)
  (let loop ((a a) (b b) (acc '()))
    (cond ((null? a) (append-reverse acc b))
          ((null? b) (append-reverse acc a))
          ((less? (car b) (car a)) (loop a (cdr b) (cons (car b) acc)))
          (else (loop (cdr a) b (cons (car a) acc))))))

(define (sorted? sequence less?)
  (let loop ((l (if (vector? sequence) (vector->list sequence) sequence)))
    (or (not (pair? l))
        (not (pair? (cdr l)))
        (and (not (less? (cadr l) (car l))) (loop (cdr l))))))
