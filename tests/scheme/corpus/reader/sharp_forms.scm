#t #f #x1F #b101 #o17 #d10 #xFFFFFFFFFFFFFFFFFFFF
#\a #\space #\newline #\( #\) #\x41 #\
'#(1 2 #(3 #()) "s")
#! a comment to the end of the line
#q
#
