# Writes a text file into a C++ source as one string constant.
file(READ ${IN} TEXT)
set(DELIM "VEL_TEXT_")
file(WRITE ${OUT} "// Generated from ${IN}. Do not edit.\nnamespace vel {\nextern const char* const ${SYMBOL} = R\"${DELIM}(${TEXT})${DELIM}\";\n}\n")
