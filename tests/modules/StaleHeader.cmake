# A display object with one more member ahead of the others: the layout a module left
# from another build of the core would assume.
file(READ ${IN} body)
string(REPLACE "    Stage* stage_;\n" "    std::string addedLater_;\n    Stage* stage_;\n" stale "${body}")
if(stale STREQUAL body)
  message(FATAL_ERROR "${IN}: no `Stage* stage_;` member to put another before")
endif()
file(WRITE ${OUT} "${stale}")
