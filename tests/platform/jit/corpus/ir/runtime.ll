@.corpus_nm = private constant [7 x i8] c"answer\00"
define %scheme_cell @corpus_callback(%scheme_cell %x) {
  %n = call %scheme_cell @llvm_null()
  %l = call %scheme_cell @llvm_cons(%scheme_cell %x, %scheme_cell %n)
  %r = call %scheme_cell @llvm_scheme_call(i8* @.corpus_nm, %scheme_cell %l)
  %i = call i64 @llvm_ivalue(%scheme_cell %r)
  %d = sitofp i64 %i to double
  %c = call %scheme_cell @llvm_mk_real(double %d)
  ret %scheme_cell %c
}
