# The "Exit status:" part of a tool's --help as man page text: one .TP entry per status.
/^Exit status:$/ { on = 1; print "[EXIT STATUS]"; next }
!on { next }
/^ +[0-9]+ +/ { n = $1; sub(/^ +[0-9]+ +/, ""); printf ".TP\n\\fB%s\\fR\n%s\n", n, $0; next }
/^      +/ { sub(/^ +/, ""); print; next }
/^ +/ { sub(/^ +/, ""); printf ".PP\n%s\n", $0 }
