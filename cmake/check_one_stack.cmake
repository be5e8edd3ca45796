# Fails when a program or plug-in of the program folder, or another binary on the shared stack,
# defines a symbol of the kernel stand-in (nt::), the clock (zclock::) or the simulated machine
# and its description (zsim::): those are the shared libraries', so that a process holds one
# copy of each.
#   cmake -DFOLDER=<program folder> -DLIST=<file naming the others, one a line> -DNM=<nm> -P check_one_stack.cmake
set(binaries)
file(GLOB entries LIST_DIRECTORIES false ${FOLDER}/*)
foreach(entry IN LISTS entries)
  file(READ ${entry} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    list(APPEND binaries ${entry})
  endif()
endforeach()
if(NOT binaries)
  message(FATAL_ERROR "no program or plug-in in ${FOLDER}")
endif()
file(STRINGS ${LIST} others)
list(APPEND binaries ${others})
list(REMOVE_DUPLICATES binaries)

set(faults "")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${NM} -C --defined-only ${binary}
    OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${binary}: ${errors}")
  endif()
  # Local constants (type r) are not copies of the stack: a header's constants are kept by each
  # unoptimised file that reads them.
  string(REGEX MATCHALL "[0-9a-f]+ [A-Za-qs-z] (nt|zclock|zsim)::[^\n]*" defined "${symbols}")
  list(LENGTH defined count)
  if(count GREATER 0)
    list(GET defined 0 first)
    string(APPEND faults "${binary} defines ${count} symbols of the stack, such as: ${first}\n")
  else()
    message(STATUS "${binary}: none of the stack's symbols")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
