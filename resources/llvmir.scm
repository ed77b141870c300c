;; Writing LLVM IR text from Scheme and calling what it compiles to.

;; The lines as one IR text, each ending with a line end.
(define llvm:ir-lines
  (lambda lines
    (let loop ((rest lines) (text ""))
      (if (null? rest)
          text
          (loop (cdr rest) (string-append text (car rest) "\n"))))))

;; Compiles the lines as one text into the shared module: #t when it joined.
(define llvm:compile-lines
  (lambda lines
    (llvm:compile (apply llvm:ir-lines lines))))

;; A procedure that calls the compiled function NAME, converting by the type
;; codes of its result and of each argument; #f when no stub can be made.
(define llvm:procedure
  (lambda (name result . arguments)
    (apply llvm:ffi name #f #f result arguments)))
