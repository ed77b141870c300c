;; Core Image filters without a window: a picture drawn into a bitmap,
;; made a Core Image image, blurred and tinted by filter name, put over a
;; gradient and written as a PNG file. With talvoro running (bash
;; scripts/run.sh), send it from another shell:
;;   bash scripts/send.sh examples/filters.scm
;; and open /tmp/talvoro-filters.png. (gfx:print-filters) lists the
;; filters, (gfx:print-filter-params "CISepiaTone") one filter's inputs.

(define filters-file "/tmp/talvoro-filters.png")

;; The picture: a red square and a white ring on a transparent bitmap.
(define picture (gfx:make-image 300 200))
(define square (gfx:make-path))
(gfx:add-rect square 40 40 100 100)
(gfx:path2image square picture '() '(0.85 0.1 0.1 1))
(define ring (gfx:make-path))
(gfx:add-oval ring 150 50 110 110)
(gfx:path2image ring picture '(1 1 1 1) '() 12)

;; As a Core Image image: blurred (the radius is the standard deviation,
;; so the image grows by three of them on each side), then tinted with a
;; sepia tone.
(define sharp (gfx:convert-image picture "CI"))
(define soft (gfx:filter-image sharp "CIGaussianBlur" '(("inputRadius" . 4))))
(define tinted (gfx:filter-image soft "CISepiaTone" '(("inputIntensity" . 0.8))))

;; A background: a linear gradient (infinite, as every generator) cut to
;; the picture's size by compositing into a Core Image image of that size.
(define sky (gfx:filter-image "CILinearGradient"
                              (list (cons "inputPoint0" #(0 0))
                                    (cons "inputPoint1" #(0 200))
                                    '("inputColor0" 0.2 0.3 0.6)
                                    '("inputColor1" 0.9 0.9 1 1))))
(define result (gfx:make-image 300 200 "CI"))
(gfx:image2image sky result 1.0)
(gfx:image2image tinted result 1.0)
;; The sharp ring again at half opacity, a little smaller, on the right.
(gfx:image2image sharp result 0.5 '(200 100 90 60) '(150 50 110 110))

(gfx:capture-image (gfx:convert-image result "ARGB") filters-file)
