;;; au.scm: the component codes of the audio units that ship with the
;;; system, as the strings "au:make-node" takes: (type subtype manufacturer).
;;; For example (apply au:make-node *au:talvoro-sampler*).

(define *au:talvoro-sampler* '("aumu" "tsmp" "TLVO"))
(define *au:talvoro-gate* '("aumu" "tgat" "TLVO"))
(define *au:talvoro-custom-mu* '("aumu" "tcsu" "TLVO"))
(define *au:talvoro-record* '("aufx" "trec" "TLVO"))
(define *au:talvoro-analysis* '("aufx" "tana" "TLVO"))
(define *au:talvoro-oscillator* '("aufx" "tosc" "TLVO"))
(define *au:talvoro-custom* '("aufx" "tcst" "TLVO"))
(define *au:talvoro-split* '("aufx" "tspt" "TLVO"))
(define *au:talvoro-noise* '("aufx" "tnoi" "TLVO"))
(define *au:talvoro-timer* '("aufx" "ttmr" "TLVO"))
(define *au:talvoro-channel-split* '("aufx" "tchn" "TLVO"))
