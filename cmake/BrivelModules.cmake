# Every folder of src/ is one static library made of the sources in that folder.
# Modules list their dependencies explicitly, so a test links (and builds) only what it needs.
# RECURSE takes the sources of the sub-folders too: one library whose folders only sort its files.
function(brivel_module name)
  cmake_parse_arguments(M "RECURSE" "" "DEPS" ${ARGN})
  set(_glob GLOB)
  if(M_RECURSE)
    set(_glob GLOB_RECURSE)
  endif()
  file(${_glob} _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  target_compile_definitions(${name} PUBLIC BRIVEL_VERSION="${PROJECT_VERSION}")
  set_property(GLOBAL APPEND PROPERTY BRIVEL_MODULES ${name})
  # Qt's headers cost most of each file's compile time: a module of several files parses
  # them once, into a precompiled header.
  list(FILTER _sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH _sources _count)
  if(_count GREATER 3)
    set(_pch QObject QString QList QHash QUrl QDateTime QVariant functional memory vector)
    if("Qt6::Widgets" IN_LIST M_DEPS)
      list(APPEND _pch QWidget QApplication QMenu QPainter)
    endif()
    # C sources of a module (the libcurl shim) get none of these.
    list(TRANSFORM _pch PREPEND "$<$<COMPILE_LANGUAGE:CXX>:<")
    list(TRANSFORM _pch APPEND "$<ANGLE-R>>")
    target_precompile_headers(${name} PRIVATE ${_pch})
  endif()
endfunction()

# Adds every direct sub-folder that holds a CMakeLists.txt, in name order.
function(brivel_add_subdirectories)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()

# The test-case paths Qt adds per folder would make each test's macros differ and keep it
# from reusing the suite's precompiled header.
set(BRIVEL_TEST_COMPILE_OPTIONS -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR -Winvalid-pch -O0 -g1)

# brivel_test(NAME core-files-item SOURCES tst_x.cpp LIBS brivel-core-files [LABELS slow] [TIMEOUT 300] [ENVIRONMENT K=V ...])
# Tests run with a private HOME and XDG folders (the support library sets them before Qt starts)
# and with the offscreen platform, so none of them needs a display or touches real user files.
# A test that does not start through the isolating main of tests/support is not built: the
# check below refuses Qt's own test mains, and the guard linked into every test stops one
# that creates its application before the environment is isolated.
function(brivel_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  set(_moc_dir ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_moc)
  set(_mocs)
  foreach(_source ${T_SOURCES})
    set(_path ${CMAKE_CURRENT_SOURCE_DIR}/${_source})
    get_filename_component(_base ${_source} NAME_WE)
    file(STRINGS ${_path} _plain_main REGEX "QTEST_(GUILESS_|APPLESS_)?MAIN\\(")
    if(_plain_main)
      message(FATAL_ERROR "${T_NAME}: ${_source} uses Qt's own test main, which runs with the real HOME; "
                          "use BRIVEL_TEST_MAIN, BRIVEL_TEST_GUI_MAIN or BRIVEL_TEST_WIDGETS_MAIN")
    endif()
    # moc runs here directly rather than through the automatic moc step, which cost each test
    # more than its own compile. A test class lives in its tst_x.cpp, which includes its own
    # "tst_x.moc"; a fixture header with a Q_OBJECT class gets a moc_x.cpp compiled beside.
    file(STRINGS ${_path} _qobject REGEX "Q_OBJECT")
    if(_source MATCHES "^tst_.*\\.cpp$" OR (_qobject AND _source MATCHES "\\.cpp$"))
      set(_out ${_moc_dir}/${_base}.moc)
    elseif(_qobject)
      set(_out ${_moc_dir}/moc_${_base}.cpp)
    else()
      continue()
    endif()
    add_custom_command(OUTPUT ${_out}
      COMMAND Qt6::moc ${_path} -o ${_out}
      DEPENDS ${_path} Qt6::moc
      COMMENT "moc ${_source}" VERBATIM)
    list(APPEND _mocs ${_out})
  endforeach()
  add_executable(${T_NAME} ${T_SOURCES} ${_mocs} $<TARGET_OBJECTS:brivel-test-guard>)
  set_target_properties(${T_NAME} PROPERTIES AUTOMOC OFF)
  foreach(_moc ${_mocs})
    if(_moc MATCHES "\\.moc$")
      set_source_files_properties(${_moc} PROPERTIES HEADER_FILE_ONLY ON)
    endif()
  endforeach()
  target_include_directories(${T_NAME} PRIVATE ${_moc_dir})
  target_link_libraries(${T_NAME} PRIVATE brivel-test-support Qt6::Test ${T_LIBS})
  target_compile_options(${T_NAME} PRIVATE ${BRIVEL_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${T_NAME} REUSE_FROM brivel-test-support)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;BRIVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};BRIVEL_BUILD_DIR=${PROJECT_BINARY_DIR};${T_ENVIRONMENT}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
