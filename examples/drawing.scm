;; Drawing without a window: paths, text and an image drawn into a bitmap,
;; written as a PNG file. With talvoro running (bash scripts/run.sh), send it
;; from another shell:
;;   bash scripts/send.sh examples/drawing.scm
;; and open /tmp/talvoro-drawing.png. Points count from the bottom-left
;; corner, one point a pixel; colours are (red green blue alpha), 0 to 1.

(define drawing-file "/tmp/talvoro-drawing.png")
(define img (gfx:make-image 400 300))
(gfx:clear-image img '(0.95 0.95 1 1))

;; A sun: a circle stroked 4 wide, then filled over the stroke's inner half.
(define sun (gfx:make-path))
(gfx:add-oval sun 280 170 90 90)
(gfx:path2image sun img '(0.9 0.45 0 1) '(1 0.8 0 1) 4)

;; Hills: a curve closed along the bottom edge.
(define hills (gfx:make-path))
(gfx:set-start-point hills 0 70)
(gfx:add-curve hills 400 60 130 190 260 -20)
(gfx:add-line hills 400 0)
(gfx:add-line hills 0 0)
(gfx:close-path hills)
(gfx:path2image hills img '() '(0.25 0.6 0.25 1))

;; A title drawn as text, and a word turned into outlines and stroked.
(define title (gfx:make-text-style "Helvetica-Bold" 40 '(0.1 0.1 0.4 1)))
(gfx:text2image "talvoro" img title '(20 230))
(define word (gfx:make-path))
(gfx:set-start-point word 24 150)
(gfx:add-text word title "draws")
(gfx:path2image word img '(0.1 0.1 0.4 1) '() 1.5)

;; An image of its own: a small bitmap with a square drawn into it, drawn
;; into the picture at half opacity, twice its size.
(define stamp (gfx:make-image 40 40))
(define square (gfx:make-path))
(gfx:add-rect square 5 5 30 30)
(gfx:path2image square stamp '(1 1 1 1) '(0.8 0.1 0.1 1) 3)
(gfx:image2image stamp img 0.5 '(300 20 80 80))

(gfx:capture-image img drawing-file)
