;; A short arpeggio: the General MIDI synth through the mixer to the
;; output, sixteen notes an eighth of a second apart, each scheduled as a
;; note-on and a note-off task on the sample clock.
(define synth (au:make-node "aumu" "dls " "appl"))
(define mixer (au:make-node "aumx" "smxr" "appl"))
(au:connect-node synth 0 mixer 0)
(au:connect-node mixer 0 *au:output-node* 0)
(au:update-graph)

(define arpeggio-pitches '(60 64 67 72 76 79 84 79 76 72 67 64 60 55 52 48))

(define (play-arpeggio start step)
  (let loop ((i 0) (pitches arpeggio-pitches))
    (if (pair? pitches)
        (let ((t (+ start (* i step))))
          (call-cpp-at-time t 0 *note-on* (list synth 0 (car pitches) 100) (current-environment))
          (call-cpp-at-time (+ t (* 2 step)) 0 *note-off* (list synth 0 (car pitches)) (current-environment))
          (loop (+ i 1) (cdr pitches))))))

(play-arpeggio (+ (now) (quotient *au:samplerate* 10)) (quotient *au:samplerate* 8))
