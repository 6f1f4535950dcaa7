# The C++ examples of a design document, written out one after the other as one unit that the
# header check compiles, so an example that no longer matches the code fails the build where it
# stands in the document (the unit's `#line` lines name the document's file and lines). One unit
# for all: eight examples cost about 5 CPU-seconds so, and five times that as eight units, most of
# it the same headers parsed again. Each example's frame opens a namespace of its own.
#
# A ```cpp block is compiled at file scope as it is, or inside the frame given by an HTML comment
# right above it (hidden where the document is shown):
#
#   <!-- compiled as
#   #include "util/calendar.hpp"
#   namespace quorel::example {
#   void day(std::chrono::year_month_day date) {
#   BLOCK
#   }
#   }  // namespace quorel::example
#   -->
#
# where the line `BLOCK` stands for the block. Every fence must name its language: an example that
# is not C++ says which language it is, and one written as ```c++ or ``` would escape the check,
# so both are refused at configure time.
function(quorel_doc_blocks doc unit)
  file(RELATIVE_PATH doc_name ${PROJECT_SOURCE_DIR} ${doc})
  file(READ ${doc} rest)
  set(fence "```")
  set(content "// The C++ examples of ${doc_name}, each in its frame.\n")
  set(line 1)  # the line `rest` starts on
  set(count 0)
  while(TRUE)
    string(FIND "${rest}" "\n${fence}" at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks n)
    math(EXPR fence_line "${line} + ${n}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
    string(FIND "${rest}" "\n" eol)
    if(eol EQUAL -1)
      message(FATAL_ERROR "${doc_name}:${fence_line}: a code block that never ends")
    endif()
    math(EXPR info_length "${eol} - 3")
    string(SUBSTRING "${rest}" 3 ${info_length} info)
    string(STRIP "${info}" info)
    math(EXPR eol "${eol} + 1")
    string(SUBSTRING "${rest}" ${eol} -1 rest)
    # The block's text, up to the fence that closes it.
    if(rest MATCHES "^${fence}")
      set(end 0)
      set(body "")
    else()
      string(FIND "${rest}" "\n${fence}" end)
      if(end EQUAL -1)
        message(FATAL_ERROR "${doc_name}:${fence_line}: a code block that never ends")
      endif()
      string(SUBSTRING "${rest}" 0 ${end} body)
      math(EXPR end "${end} + 1")
    endif()
    string(SUBSTRING "${rest}" ${end} -1 rest)
    string(FIND "${rest}" "\n" eol)
    if(eol EQUAL -1)
      set(rest "")
    else()
      math(EXPR eol "${eol} + 1")
      string(SUBSTRING "${rest}" ${eol} -1 rest)
    endif()
    string(REGEX MATCHALL "\n" breaks "${body}")
    list(LENGTH breaks n)
    math(EXPR line "${fence_line} + ${n} + 2")
    if(NOT body STREQUAL "")
      math(EXPR line "${line} + 1")
    endif()

    if(info STREQUAL "")
      message(FATAL_ERROR "${doc_name}:${fence_line}: a code block without a language; C++ is ```cpp")
    elseif(info MATCHES "^(c\\+\\+|cxx|cc|hpp|h|c)$")
      message(FATAL_ERROR "${doc_name}:${fence_line}: C++ is marked ```cpp, so that the header check compiles it")
    elseif(NOT info STREQUAL "cpp")
      continue()
    endif()

    # The frame: the comment that ends on the line above the fence.
    math(EXPR body_line "${fence_line} + 1")
    set(head "#line ${body_line} \"${doc_name}\"\n")
    set(tail "")
    if(before MATCHES "-->\n$")
      string(FIND "${before}" "<!-- compiled as\n" open REVERSE)
      string(FIND "${before}" "-->" close REVERSE)
      string(FIND "${before}" "<!--" last_open REVERSE)
      if(NOT open EQUAL -1 AND open EQUAL last_open)
        math(EXPR start "${open} + 17")
        math(EXPR length "${close} - ${start}")
        string(SUBSTRING "${before}" ${start} ${length} frame)
        string(FIND "${frame}" "\nBLOCK\n" slot)
        if(slot EQUAL -1)
          string(FIND "${frame}" "BLOCK\n" slot)
          if(NOT slot EQUAL 0)
            message(FATAL_ERROR "${doc_name}:${fence_line}: the frame above the block has no line BLOCK")
          endif()
          set(frame_head "")
        else()
          math(EXPR slot "${slot} + 1")
          string(SUBSTRING "${frame}" 0 ${slot} frame_head)
        endif()
        math(EXPR after_slot "${slot} + 6")
        string(SUBSTRING "${frame}" ${after_slot} -1 frame_tail)
        # The frame's first line, counted back from the fence.
        string(REGEX MATCHALL "\n" breaks "${frame}")
        list(LENGTH breaks frame_lines)
        math(EXPR frame_first "${fence_line} - 1 - ${frame_lines}")
        string(REGEX MATCHALL "\n" breaks "${frame_head}")
        list(LENGTH breaks head_lines)
        math(EXPR tail_first "${frame_first} + ${head_lines} + 1")
        set(head "#line ${frame_first} \"${doc_name}\"\n${frame_head}#line ${body_line} \"${doc_name}\"\n")
        set(tail "#line ${tail_first} \"${doc_name}\"\n${frame_tail}")
      endif()
    endif()
    math(EXPR count "${count} + 1")
    string(APPEND content "\n// The block at line ${fence_line}.\n${head}${body}\n${tail}")
  endwhile()
  if(count EQUAL 0)
    message(FATAL_ERROR "${doc_name}: no ```cpp block to compile")
  endif()
  # Written as it is (no `@VAR@` replaced), and only when it changed, so that a configure that
  # leaves the examples and their lines as they were compiles nothing again.
  set(old "")
  if(EXISTS ${unit})
    file(READ ${unit} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${unit} "${content}")
  endif()
endfunction()
