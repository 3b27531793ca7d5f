# Writes pixget's manual page from the manual --help prints: the same text,
# preformatted under the page's title, so the two cannot differ.
#   cmake -DPIXGET=path/to/pixget -DOUT=pixget.1 -DVERSION=x.y.z -P PixgetManPage.cmake
execute_process(COMMAND "${PIXGET}" --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pixget --help failed: ${status}")
endif()
# The title line of the text is the page's own header.
string(REGEX REPLACE "^PIXGET\\(1\\)[^\n]*\n\n?" "" text "${text}")
# roff: a backslash is written "\e", and a line that starts with "." or "'"
# would be a request unless "\&" comes first.
string(REPLACE "\\" "\\e" text "${text}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
file(WRITE "${OUT}" ".TH PIXGET 1 \"\" \"pixget ${VERSION}\" \"User Commands\"\n.nf\n${text}.fi\n")
