define <4 x float> @corpus_scale(<4 x float> %v, float %k) {
  %i = insertelement <4 x float> undef, float %k, i32 0
  %s = shufflevector <4 x float> %i, <4 x float> undef, <4 x i32> zeroinitializer
  %r = fmul <4 x float> %v, %s
  ret <4 x float> %r
}
define i32 @corpus_switch(i32 %x) {
  switch i32 %x, label %other [ i32 1, label %one
                                i32 2, label %two ]
one:
  ret i32 10
two:
  ret i32 20
other:
  %y = select i1 true, i32 %x, i32 0
  ret i32 %y
}
