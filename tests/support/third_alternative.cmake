# A filter added to the types that tell the filters apart fails to compile at
# each place that treats them differently, rather than falling through to an
# existing filter's branch at run time.
#
#   cmake -DCASE=algorithm|backend|filter_kind -DSOURCE_DIR=<repo> -DBUILD_DIR=<build>
#         -DWORK_DIR=<scratch> -P third_alternative.cmake
#
# Each case copies one header, adds a third alternative to it (a variant's
# type, or an enumerator), and compiles the sources that tell the filters
# apart with their own compile commands (build/compile_commands.json), the
# patched header found first. Every source must compile unpatched, and fail
# patched with an error that names the added alternative.
cmake_minimum_required(VERSION 3.25)

set(core "${SOURCE_DIR}/lumivex-core")
set(vs "${SOURCE_DIR}/lumivex-vs/src")
if(CASE STREQUAL "algorithm")
  set(header_root "${core}/include")
  set(header "lumivex/core/denoiser_options.hpp")
  set(from "using Algorithm = std::variant<NlmeansOptions, NlmeansHqOptions, Nl4dOptions>;")
  set(to "struct ThirdOptions {\n  friend bool operator==(const ThirdOptions&, const ThirdOptions&) = default;\n};\nusing Algorithm = std::variant<NlmeansOptions, NlmeansHqOptions, Nl4dOptions, ThirdOptions>;")
  set(added "ThirdOptions")
  set(sources "${core}/src/model/denoiser_options.cpp" "${core}/src/planar/plane_options.cpp"
              "${core}/src/facade/denoiser.cpp")
elseif(CASE STREQUAL "backend")
  set(header_root "${core}/src")
  set(header "streams/request.hpp")
  set(from "using BackendParams = std::variant<model::NlmParams, model::Nl4dParams>;")
  set(to "struct ThirdParams {};\nusing BackendParams = std::variant<model::NlmParams, model::Nl4dParams, ThirdParams>;")
  set(added "ThirdParams")
  # Which back end to build, and the stream window (span, delay, priming) the
  # facade takes from the back end's parameters.
  set(sources "${core}/src/facade/backend_factory.cpp" "${core}/src/facade/denoiser.cpp")
elseif(CASE STREQUAL "filter_kind")
  # The plug-in's sources include their headers from their own folder, which
  # is searched first: the whole folder is copied and compiled from the copy.
  set(header_root "${vs}")
  set(header "filter_kind.hpp")
  set(from "enum class FilterKind : uint8_t { NlMeans, Nl4d };")
  set(to "enum class FilterKind : uint8_t { NlMeans, Nl4d, ThirdFilter };")
  set(added "ThirdFilter")
  set(copy_folder TRUE)
  set(sources)
  foreach(name filter_kind arguments params argument_checks creation_errors inert_arguments)
    list(APPEND sources "${vs}/${name}.cpp")
  endforeach()
else()
  message(FATAL_ERROR "unknown CASE '${CASE}'")
endif()

set(overlay "${WORK_DIR}/${CASE}")
file(REMOVE_RECURSE "${overlay}")
if(copy_folder)
  file(COPY "${header_root}/" DESTINATION "${overlay}")
else()
  get_filename_component(header_dir "${overlay}/${header}" DIRECTORY)
  file(COPY "${header_root}/${header}" DESTINATION "${header_dir}")
endif()
file(READ "${overlay}/${header}" text)
string(FIND "${text}" "${from}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${header} no longer holds the line this check extends:\n  ${from}")
endif()
string(REPLACE "${from}" "${to}" text "${text}")
file(WRITE "${overlay}/${header}" "${text}")

file(READ "${BUILD_DIR}/compile_commands.json" commands)

# The compile command of `source` as a list, checking syntax only, with
# `include` searched first and `compiled` in place of the source. (The entry
# is cut out of the file first: parsing the whole file once per look-up is
# slow.)
function(syntax_command source include compiled out_command out_dir)
  string(FIND "${commands}" "\"file\": \"${source}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no compile command for ${source} in ${BUILD_DIR}/compile_commands.json")
  endif()
  string(SUBSTRING "${commands}" 0 ${at} head)
  string(FIND "${head}" "{" start REVERSE)
  string(SUBSTRING "${commands}" ${at} -1 tail)
  string(FIND "${tail}" "}" end)
  math(EXPR length "${at} - ${start} + ${end} + 1")
  string(SUBSTRING "${commands}" ${start} ${length} entry)
  string(JSON command GET "${entry}" command)
  string(JSON directory GET "${entry}" directory)
  separate_arguments(words UNIX_COMMAND "${command}")
  list(POP_FRONT words first)
  if(first MATCHES "ccache$")
    list(POP_FRONT words first)
  endif()
  set(result "${first}")
  if(include)
    list(APPEND result "-I${include}")
  endif()
  set(skip 0)
  foreach(word IN LISTS words)
    if(skip)
      set(skip 0)
    elseif(word MATCHES "^-(o|c|MT|MF)$")
      set(skip 1)
    elseif(NOT word STREQUAL "-MD" AND NOT word STREQUAL source)
      list(APPEND result "${word}")
    endif()
  endforeach()
  list(APPEND result -fsyntax-only "${compiled}")
  set(${out_command} "${result}" PARENT_SCOPE)
  set(${out_dir} "${directory}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(source IN LISTS sources)
  get_filename_component(name "${source}" NAME)
  syntax_command("${source}" "" "${source}" command directory)
  execute_process(COMMAND ${command} WORKING_DIRECTORY "${directory}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    string(APPEND failures "${name} does not compile as it is:\n${out}\n")
    continue()
  endif()
  if(copy_folder)
    syntax_command("${source}" "" "${overlay}/${name}" command directory)
  else()
    syntax_command("${source}" "${overlay}" "${source}" command directory)
  endif()
  execute_process(COMMAND ${command} WORKING_DIRECTORY "${directory}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(result EQUAL 0)
    string(APPEND failures "${name} compiles with ${added} added: it does not tell it apart\n")
  elseif(NOT out MATCHES "${added}")
    string(APPEND failures "${name} fails with ${added} added, but not for it:\n${out}\n")
  else()
    message(STATUS "${name}: refused with ${added} added")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
