# Fails when a source of the programs logs through a log stream
# (Poco::LogStream). A stream ends a message at every line break of the
# text streamed into it, before the log's line formatter can escape it, so
# a value holding one would make log entries of its own. The programs log
# whole messages (logger.information(text), ...), which the formatter writes
# as one entry whatever they hold.
#   cmake -DSOURCE_DIR=<the project> -P WholeLogMessages.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
set(sources "")
foreach(folder tessary console desktop shared)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp)
  list(APPEND sources ${found})
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources found below ${SOURCE_DIR}")
endif()
set(uses "")
foreach(source IN LISTS sources)
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "LogStream")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND uses "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(uses)
  message(FATAL_ERROR "log streams split a message at its line breaks; log whole messages instead:${uses}")
endif()
message(STATUS "${count} sources log whole messages only")
