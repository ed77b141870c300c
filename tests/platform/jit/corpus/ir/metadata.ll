!corpus.named = !{!0, !1}
!0 = !{!"text", i32 7, !{!"inner"}}
!1 = distinct !{!1}
define double @corpus_fma(double %a, double %b, double %c) #0 {
  %m = fmul fast double %a, %b, !corpus.note !0
  %s = fadd fast double %m, %c
  ret double %s
}
attributes #0 = { nounwind readnone }
