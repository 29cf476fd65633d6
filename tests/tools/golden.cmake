# Golden outputs of the tarnwick tool: runs the tool on one example description and compares what
# it writes, byte for byte, with the files checked in under tests/tools/golden/<example>/.
#
# check_tool_outputs compares the tool with the library, so a change to both passes it; these
# files pin the outputs themselves. They change only with a deliberate change of output. Then
# rebase (scripts/goldens.sh rebase), review the diff, and commit the rebased files in a commit of
# their own that says why they changed.
#
#   cmake -DTOOL=tarnwick -DEXAMPLE=examples/ring.json -DGOLDEN=tests/tools/golden/ring
#         -DWORK=scratch-dir [-DSCHEDULE=OFF] [-DPLACEMENT=in-order] [-DMODE=test|rebase]
#         -P golden.cmake
#
# MODE defaults to $ENV{TARNWICK_GOLDEN_MODE}, else test. SCHEDULE=OFF leaves out the schedule
# listings (for an example whose summary.json already holds the same table at length).
# PLACEMENT passes --placement to every run, for every phase.
#
# Files of one example:
#   compile.txt           what `compile` prints
#   summary.json          the summary.json it writes, verbatim
#   rows.txt              every tile's exchange rows (from its .rows.bin): tile, address, words
#                         (hex), a row a line
#   code.sha256           the SHA-256 of every tile's code file (`sha256sum -c` reads it)
#   schedule-<phase>.txt  what `schedule --phase <phase> --listing` prints, for every phase
#   verify.txt            what `verify` prints
#
# The tool runs in WORK on a copy of the description at examples/<name>.json with --out out, so
# that the paths it prints and records are the same on every machine.

cmake_minimum_required(VERSION 3.25)

foreach(required TOOL EXAMPLE GOLDEN WORK)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "golden.cmake: -D${required}=... is required")
    endif()
endforeach()
if(NOT DEFINED MODE)
    set(MODE "$ENV{TARNWICK_GOLDEN_MODE}")
endif()
if(MODE STREQUAL "")
    set(MODE test)
endif()
if(NOT MODE MATCHES "^(test|rebase)$")
    message(FATAL_ERROR "golden.cmake: MODE must be test or rebase, not \"${MODE}\"")
endif()
if(NOT DEFINED SCHEDULE)
    set(SCHEDULE ON)
endif()
set(placement "")
if(DEFINED PLACEMENT)
    set(placement --placement "${PLACEMENT}")
endif()

get_filename_component(name "${EXAMPLE}" NAME_WE)
set(actual "${WORK}/actual")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/examples" "${actual}")
configure_file("${EXAMPLE}" "${WORK}/examples/${name}.json" COPYONLY)
set(description "examples/${name}.json")

# Runs the tool in WORK and keeps what it prints as ${actual}/<text>.
function(run_tool text)
    execute_process(COMMAND "${TOOL}" ${ARGN} WORKING_DIRECTORY "${WORK}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "tarnwick ${ARGN} failed (status ${status}):\n${error}")
    endif()
    file(WRITE "${actual}/${text}" "${output}")
endfunction()

run_tool(compile.txt compile "${description}" --out out ${placement})
configure_file("${WORK}/out/summary.json" "${actual}/summary.json" COPYONLY)

# Rows as a listing, read from the binary rows files (docs/rows-format.md): a header of five
# little-endian words (magic, version, tile, physical tile, row count), then each row as its
# address, its word count and its words.
function(word_at hex index result)
    math(EXPR offset "${index} * 8")
    string(SUBSTRING "${hex}" ${offset} 8 bytes)
    string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" word "${bytes}")
    set(${result} "${word}" PARENT_SCOPE)
endfunction()
file(GLOB rows_files "${WORK}/out/tiles/*.rows.bin")
set(rows "# tile address words...: the exchange rows of every tile, a row a line (hex)\n")
foreach(path IN LISTS rows_files)
    get_filename_component(file_name "${path}" NAME)
    string(REGEX REPLACE "^tile-([0-9]+)\\.rows\\.bin$" "\\1" tile "${file_name}")
    file(READ "${path}" hex HEX)
    word_at("${hex}" 4 row_count)
    math(EXPR row_count "0x${row_count}")
    set(index 5)
    foreach(r RANGE 1 ${row_count})
        if(row_count EQUAL 0)
            break()
        endif()
        word_at("${hex}" ${index} address)
        math(EXPR index "${index} + 1")
        word_at("${hex}" ${index} word_count)
        math(EXPR word_count "0x${word_count}")
        math(EXPR index "${index} + 1")
        set(line "${tile} ${address}")
        foreach(w RANGE 1 ${word_count})
            if(word_count EQUAL 0)
                break()
            endif()
            word_at("${hex}" ${index} word)
            string(APPEND line " ${word}")
            math(EXPR index "${index} + 1")
        endforeach()
        string(APPEND rows "${line}\n")
    endforeach()
endforeach()
file(WRITE "${actual}/rows.txt" "${rows}")

file(GLOB code_files "${WORK}/out/tiles/*.code")
set(hashes "")
foreach(path IN LISTS code_files)
    file(SHA256 "${path}" hash)
    get_filename_component(file_name "${path}" NAME)
    string(APPEND hashes "${hash}  tiles/${file_name}\n")
endforeach()
file(WRITE "${actual}/code.sha256" "${hashes}")

if(SCHEDULE)
    file(READ "${EXAMPLE}" described)
    string(JSON phase_count LENGTH "${described}" phases)
    if(phase_count GREATER 0)
        math(EXPR last_phase "${phase_count} - 1")
        foreach(p RANGE ${last_phase})
            string(JSON phase GET "${described}" phases ${p} name)
            run_tool("schedule-${phase}.txt" schedule "${description}" --phase "${phase}" --listing
                     ${placement})
        endforeach()
    endif()
endif()
run_tool(verify.txt verify "${description}" ${placement})

file(GLOB produced RELATIVE "${actual}" "${actual}/*")
file(GLOB checked_in RELATIVE "${GOLDEN}" "${GOLDEN}/*")

if(MODE STREQUAL "rebase")
    foreach(file_name IN LISTS checked_in)
        if(NOT file_name IN_LIST produced)
            file(REMOVE "${GOLDEN}/${file_name}")
        endif()
    endforeach()
    file(MAKE_DIRECTORY "${GOLDEN}")
    foreach(file_name IN LISTS produced)
        configure_file("${actual}/${file_name}" "${GOLDEN}/${file_name}" COPYONLY)
    endforeach()
    message(STATUS "rebased ${GOLDEN}; review the diff (git diff -- ${GOLDEN}) before committing it")
    return()
endif()

find_program(DIFF diff)
set(names ${produced} ${checked_in})
list(REMOVE_DUPLICATES names)
list(SORT names)
set(report "")
foreach(file_name IN LISTS names)
    if(NOT EXISTS "${GOLDEN}/${file_name}")
        string(APPEND report "  ${file_name}: produced, but no golden file is checked in\n")
        continue()
    elseif(NOT EXISTS "${actual}/${file_name}")
        string(APPEND report "  ${file_name}: checked in, but no longer produced\n")
        continue()
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${GOLDEN}/${file_name}"
                            "${actual}/${file_name}" RESULT_VARIABLE same)
    if(same EQUAL 0)
        continue()
    endif()
    string(APPEND report "  ${file_name}: differs\n")
    if(DIFF)
        execute_process(COMMAND "${DIFF}" -u --label "golden/${file_name}" --label "now/${file_name}"
                                "${GOLDEN}/${file_name}" "${actual}/${file_name}"
                        OUTPUT_VARIABLE difference)
        # The start tells where; the whole difference is one diff away.
        string(LENGTH "${difference}" length)
        if(length GREATER 3000)
            string(SUBSTRING "${difference}" 0 3000 difference)
            string(APPEND difference "\n... (${length} bytes of difference in all)\n")
        endif()
        string(APPEND report "${difference}")
    endif()
endforeach()

if(NOT report STREQUAL "")
    # NOTICE prints the report as it is; an error message would be re-wrapped.
    message(NOTICE
        "The outputs of tarnwick for ${description} differ from ${GOLDEN}:\n${report}\n"
        "The files produced now are in ${actual}.\n"
        "If the change of output is deliberate, rebase with `scripts/goldens.sh rebase`, review\n"
        "`git diff -- tests/tools/golden`, and commit the rebased files in a commit of their own.\n")
    message(FATAL_ERROR "golden outputs of ${name} differ")
endif()
list(LENGTH produced file_count)
message(STATUS "${file_count} outputs of ${name} match ${GOLDEN}")
