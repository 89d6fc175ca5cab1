# cmake -DINPUT=file -DOUTPUT=file.gz -P gzip_file.cmake
# Compresses as Debian wants it: the best compression, and no name or time in the header,
# so that the same input always gives the same bytes.
cmake_minimum_required(VERSION 3.20)

foreach(variable INPUT OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "gzip_file: ${variable} is not set")
  endif()
endforeach()
execute_process(COMMAND gzip -9 -n -c INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "gzip_file: gzip of ${INPUT} failed: ${result}")
endif()
