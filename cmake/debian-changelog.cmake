# Writes the Debian changelog of a package from CHANGELOG.md (run by the build, cmake -P):
#
#   cmake -DINPUT=CHANGELOG.md -DOUTPUT=changelog -DPACKAGE=k4z-verify -DVERSION=0.2.0~alpha
#         -DMAINTAINER="Name <address>" -DSOURCE_DATE_EPOCH=SECONDS -P debian-changelog.cmake
#
# Debian reads /usr/share/doc/PACKAGE/changelog.gz of a native package in its own format, so the
# Markdown is turned into that, line for line:
#
#   ## 0.2.0~alpha (unreleased)    an entry; "(YYYY-MM-DD)" for a release, dated that day at
#                                  noon UTC, or "(unreleased)", dated SOURCE_DATE_EPOCH
#   ### Packaging                  [ Packaging ]
#   - a change                     * a change
#     more of it                     more of it
#   other text                     the same, indented
#
# The newest entry must be VERSION, so the package never ships a changelog of another version,
# and no line may outgrow Debian's 80 columns (CHANGELOG.md lines of at most 78). Text before
# the first entry is an introduction for readers of the Markdown and is left out.

foreach(variable INPUT OUTPUT PACKAGE VERSION MAINTAINER SOURCE_DATE_EPOCH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "debian-changelog.cmake: -D${variable}=... is missing")
  endif()
endforeach()

# "Sun, 20 Dec 2026 12:00:00 +0000" for 2026-12-20 (Sakamoto's day of the week).
function(rfc2822_noon iso_date out_var)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" matched "${iso_date}")
  if(NOT matched)
    message(FATAL_ERROR "debian-changelog.cmake: ${iso_date} is not a date YYYY-MM-DD")
  endif()
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR day "${CMAKE_MATCH_3}")
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  list(GET months ${index} month_name)
  set(${out_var} "${weekday_name}, ${CMAKE_MATCH_3} ${month_name} ${year} 12:00:00 +0000"
      PARENT_SCOPE)
endfunction()

set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
string(TIMESTAMP unreleased_date "%a, %d %b %Y %H:%M:%S +0000" UTC)

# Lines as a list: what a list would take apart or hold together (";", "[", "]") is kept aside
# while splitting and put back per line.
file(READ "${INPUT}" text)
string(REPLACE ";" "<k4z-semicolon>" text "${text}")
string(REPLACE "[" "<k4z-open>" text "${text}")
string(REPLACE "]" "<k4z-close>" text "${text}")
string(REGEX REPLACE "\n$" "" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(result "")
set(in_entry OFF)
set(entries 0)
set(line_number 0)
set(pending_blank OFF)
foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
  string(REPLACE "<k4z-semicolon>" ";" line "${line}")
  string(REPLACE "<k4z-open>" "[" line "${line}")
  string(REPLACE "<k4z-close>" "]" line "${line}")
  if(line MATCHES "^## ([^ ]+) \\((.+)\\)$")
    set(entry_version "${CMAKE_MATCH_1}")
    set(entry_when "${CMAKE_MATCH_2}")
    if(entries EQUAL 0 AND NOT entry_version STREQUAL VERSION)
      message(FATAL_ERROR "${INPUT}:${line_number}: the newest entry is ${entry_version}, but the "
                          "package version is ${VERSION}")
    endif()
    if(in_entry)
      string(APPEND result "\n -- ${MAINTAINER}  ${entry_date}\n\n")
    endif()
    if(entry_when STREQUAL "unreleased")
      set(distribution UNRELEASED)
      set(entry_date "${unreleased_date}")
    else()
      set(distribution unstable)
      rfc2822_noon("${entry_when}" entry_date)
    endif()
    string(APPEND result "${PACKAGE} (${entry_version}) ${distribution}; urgency=medium\n")
    set(in_entry ON)
    set(pending_blank ON)
    math(EXPR entries "${entries} + 1")
    continue()
  elseif(line MATCHES "^## ")
    message(FATAL_ERROR "${INPUT}:${line_number}: an entry is \"## VERSION (YYYY-MM-DD)\" or "
                        "\"## VERSION (unreleased)\"")
  endif()
  if(NOT in_entry)
    continue()
  endif()
  string(LENGTH "${line}" width)
  if(width GREATER 78)
    message(FATAL_ERROR "${INPUT}:${line_number}: ${width} columns; at most 78 fit a Debian "
                        "changelog")
  endif()
  if(line STREQUAL "")
    set(pending_blank ON)
    continue()
  endif()
  if(pending_blank)
    string(APPEND result "\n")
    set(pending_blank OFF)
  endif()
  if(line MATCHES "^### (.*)$")
    string(APPEND result "  [ ${CMAKE_MATCH_1} ]\n")
  elseif(line MATCHES "^- (.*)$")
    string(APPEND result "  * ${CMAKE_MATCH_1}\n")
  else()
    string(APPEND result "  ${line}\n")
  endif()
endforeach()
if(NOT in_entry)
  message(FATAL_ERROR "${INPUT}: no entry \"## VERSION (...)\"")
endif()
string(APPEND result "\n -- ${MAINTAINER}  ${entry_date}\n")

# Rewritten only when it changes, so that what depends on it is not rebuilt for nothing.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL result)
  file(WRITE "${OUTPUT}" "${result}")
endif()
