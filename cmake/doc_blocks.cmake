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
# where the line `BLOCK` stands for the block. The document is read as a Markdown reader reads
# it: a fence is a line of three or more backticks or tildes, at any indentation, in a quote or
# after a list marker, and its block ends at a line of at least as many of the same; the lines
# inside a block or an HTML comment are no fences. Every fence names its language: an example that
# is not C++ says which language it is. C++ is fenced in one form only, ```cpp at the line's start
# with nothing after it: every other fence a reader shows as C++ (````cpp, ~~~cpp, an indented,
# quoted or listed fence, ```cpp title, ```c++, ```CPP, ```{.cpp}) would escape the check, so it is
# refused at configure time, as are a block without a language, a frame with no ```cpp block
# right below it and a frame that could hide its block (a conditional directive, a comment it
# leaves open).
function(quorel_doc_blocks doc unit)
  file(RELATIVE_PATH doc_name ${PROJECT_SOURCE_DIR} ${doc})
  file(READ ${doc} rest)
  set(content "// The C++ examples of ${doc_name}, each in its frame.\n")
  set(count 0)
  set(line_number 0)
  set(state text)  # text, block (inside a fence), comment (inside an HTML comment) or frame
  set(frame_ready FALSE)  # a frame's comment ended on the line above
  while(NOT rest STREQUAL "")
    string(FIND "${rest}" "\n" eol)
    if(eol EQUAL -1)
      set(line "${rest}")
      set(rest "")
    else()
      string(SUBSTRING "${rest}" 0 ${eol} line)
      math(EXPR eol "${eol} + 1")
      string(SUBSTRING "${rest}" ${eol} -1 rest)
    endif()
    math(EXPR line_number "${line_number} + 1")
    set(frame_above ${frame_ready})
    set(frame_ready FALSE)

    if(state STREQUAL "block")
      if(line MATCHES "^[ \t>]*(`+|~+)[ \t]*$")
        string(SUBSTRING "${CMAKE_MATCH_1}" 0 1 mark)
        string(LENGTH "${CMAKE_MATCH_1}" length)
        if(mark STREQUAL fence_mark AND NOT length LESS fence_length)
          set(state text)
          if(compile)
            math(EXPR count "${count} + 1")
            string(APPEND content "\n// The block at line ${fence_line}.\n${head}${body}\n${tail}")
          endif()
          continue()
        endif()
      endif()
      if(compile)
        if(body_lines EQUAL 0)
          set(body "${line}")
        else()
          string(APPEND body "\n${line}")
        endif()
        math(EXPR body_lines "${body_lines} + 1")
      endif()
      continue()
    endif()

    if(state STREQUAL "comment" OR state STREQUAL "frame")
      if(line MATCHES "-->")
        if(state STREQUAL "frame")
          if(NOT line STREQUAL "-->")
            message(FATAL_ERROR "${doc_name}:${line_number}: a frame's comment ends with a line `-->` alone")
          endif()
          if(NOT frame_has_block)
            message(FATAL_ERROR "${doc_name}:${frame_line}: the frame above the block has no line BLOCK")
          endif()
          set(frame_ready TRUE)
        endif()
        set(state text)
      elseif(state STREQUAL "frame")
        # A frame gives its block a scope; it must never keep it from the compiler, as a
        # conditional (`#if 0` ... `#endif` around BLOCK) or a comment left open would.
        if(line MATCHES "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef|else|endif)([^A-Za-z0-9_]|$)")
          message(FATAL_ERROR "${doc_name}:${line_number}: a frame holds no conditional (`${line}`): it could hide its block")
        endif()
        string(FIND "${line}" "/*" comment_open REVERSE)
        if(NOT comment_open EQUAL -1)
          string(SUBSTRING "${line}" ${comment_open} -1 comment_rest)
          string(FIND "${comment_rest}" "*/" comment_close)
          if(comment_close EQUAL -1)
            message(FATAL_ERROR "${doc_name}:${line_number}: a frame leaves no comment open (`${line}`): it could hide its block")
          endif()
        endif()
        if(frame_has_block)
          string(APPEND frame_tail "${line}\n")
        elseif(line STREQUAL "BLOCK")
          set(frame_has_block TRUE)
        else()
          string(APPEND frame_head "${line}\n")
          math(EXPR frame_head_lines "${frame_head_lines} + 1")
        endif()
      endif()
      continue()
    endif()

    # A frame's comment stands right above its block: any other line below it is refused.
    set(orphan_frame "${doc_name}:${frame_line}: a frame (<!-- compiled as) with no ```cpp block right below it")
    if(line MATCHES "^[ \t]*<!--")
      if(frame_above)
        message(FATAL_ERROR "${orphan_frame}")
      endif()
      if(line STREQUAL "<!-- compiled as")
        set(state frame)
        set(frame_line ${line_number})
        set(frame_head "")
        set(frame_head_lines 0)
        set(frame_tail "")
        set(frame_has_block FALSE)
      elseif(NOT line MATCHES "<!--.*-->")
        set(state comment)
      endif()
      continue()
    endif()

    # A fence: three or more of one mark, after any indentation, quote marks and list marker; a
    # backtick fence's info never holds a backtick.
    if(NOT line MATCHES "^(([ \t]|>|[-*+][ \t]|[0-9]+[.)][ \t])*)(```+|~~~+)(.*)$")
      if(frame_above)
        message(FATAL_ERROR "${orphan_frame}")
      endif()
      continue()
    endif()
    set(indent "${CMAKE_MATCH_1}")
    set(fence "${CMAKE_MATCH_3}")
    set(info "${CMAKE_MATCH_4}")
    string(SUBSTRING "${fence}" 0 1 fence_mark)
    if(fence_mark STREQUAL "`" AND info MATCHES "`")
      if(frame_above)
        message(FATAL_ERROR "${orphan_frame}")
      endif()
      continue()  # code in a line of text
    endif()
    string(LENGTH "${fence}" fence_length)
    set(fence_line ${line_number})
    string(STRIP "${info}" info)
    # The language as a reader takes it: the info's first word, a `{.lang}` attribute's too.
    set(language "")
    if(info MATCHES "^[{]?[.]?([^ \t{},]+)")
      string(TOLOWER "${CMAKE_MATCH_1}" language)
    endif()

    set(state block)
    set(compile FALSE)
    if(info STREQUAL "")
      message(FATAL_ERROR "${doc_name}:${fence_line}: a code block without a language; C++ is ```cpp")
    elseif(language MATCHES "^(cpp|c\\+\\+|cxx|cc|cp|c|h|hh|hpp|hxx|h\\+\\+|ipp|inl|tcc|tpp|ixx|cppm)$")
      if(NOT indent STREQUAL "" OR NOT fence STREQUAL "```" OR NOT info STREQUAL "cpp")
        message(FATAL_ERROR "${doc_name}:${fence_line}: C++ is fenced ```cpp at the line's start with nothing "
                            "after it, so that the header check compiles it, not `${line}`")
      endif()
      set(compile TRUE)
    endif()
    if(NOT compile)
      if(frame_above)
        message(FATAL_ERROR "${orphan_frame}")
      endif()
      continue()
    endif()
    set(body "")
    set(body_lines 0)
    math(EXPR body_line "${fence_line} + 1")
    set(head "#line ${body_line} \"${doc_name}\"\n")
    set(tail "")
    if(frame_above)
      math(EXPR frame_first "${frame_line} + 1")
      math(EXPR tail_first "${frame_first} + ${frame_head_lines} + 1")
      set(head "#line ${frame_first} \"${doc_name}\"\n${frame_head}#line ${body_line} \"${doc_name}\"\n")
      set(tail "#line ${tail_first} \"${doc_name}\"\n${frame_tail}")
    endif()
  endwhile()
  if(state STREQUAL "block")
    message(FATAL_ERROR "${doc_name}:${fence_line}: a code block that never ends")
  elseif(state STREQUAL "frame")
    message(FATAL_ERROR "${doc_name}:${frame_line}: a frame (<!-- compiled as) that never ends")
  elseif(frame_ready)
    message(FATAL_ERROR "${doc_name}:${frame_line}: a frame (<!-- compiled as) with no ```cpp block right below it")
  endif()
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
