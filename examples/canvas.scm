;; A ball crossing a canvas on the sample clock: each frame is three tasks
;; due at the same sample (they run in the order they were scheduled):
;; clear the canvas, move the ball, draw it. With talvoro running
;; (bash scripts/run.sh), send it from another shell:
;;   bash scripts/send.sh examples/canvas.scm
;; With a display the canvas window opens at (100, 100) and the ball rolls
;; across it in a second; headless the canvas has no window but is drawn
;; all the same: (gfx:capture-canvas canvas "/tmp/ball.png") writes what
;; it holds. Points count from the bottom-left corner, one point a pixel.

(define canvas (gfx:make-canvas '(100 100 400 300)))
(define ball (gfx:make-path))
(gfx:add-oval ball 10 130 40 40)

(define frames 40)
(define step (quotient *au:samplerate* 40))   ; 40 frames a second
(define dx 8)

(define (roll start)
  (let loop ((i 1))
    (if (<= i frames)
        (let ((t (+ start (* i step))))
          (call-cpp-at-time t 0 *gfx:clear-canvas* (list canvas (list '(0.1 0.1 0.2 1))) (current-environment))
          (call-cpp-at-time t 0 *gfx:move-path* (list ball dx 0) (current-environment))
          (call-cpp-at-time t 0 *gfx:draw-path* (list canvas ball '(1 1 1 1) '(1 0.5 0 1) 3) (current-environment))
          (loop (+ i 1)))
        #t)))

(roll (+ (now) step))
