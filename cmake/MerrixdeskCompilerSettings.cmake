# Warnings, sanitizers and source-relative file names for every target of the project.
add_compile_options(-Wall -Wextra)
# __FILE__ (and so assertion messages) names paths relative to the repository root.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
# ccache's base_dir rewrites include paths relative to the build directory; map those too.
file(RELATIVE_PATH MERRIXDESK_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
# CMake writes a parent folder as "../"; the map needs the path without its trailing slash.
string(REGEX REPLACE "/$" "" MERRIXDESK_SOURCE_FROM_BUILD "${MERRIXDESK_SOURCE_FROM_BUILD}")
if(MERRIXDESK_SOURCE_FROM_BUILD)
    add_compile_options(-fmacro-prefix-map=${MERRIXDESK_SOURCE_FROM_BUILD}/=)
endif()
# Debug information names the build folder "." instead of its path, so that the compiler cache shares
# objects between checkouts (a developer's and CI's) instead of keying them on the folder.
add_compile_options(-fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)
# lld links the two hundred test programs several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld MERRIXDESK_HAVE_LLD)
if(MERRIXDESK_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
endif()
add_compile_definitions(
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_NO_FOREACH
    QT_MESSAGELOGCONTEXT
)
if(MERRIXDESK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "MERRIXDESK_FUZZ needs clang: configure with CC=clang-14 CXX=clang++-14")
    endif()
    # Everything is instrumented for coverage; the fuzz programs link the fuzzer itself.
    add_compile_options(-fsanitize=fuzzer-no-link)
    set(MERRIXDESK_SANITIZE ON)
endif()
if(MERRIXDESK_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # Line tables are all that sanitizer reports need; full debug information doubles the object size.
    add_compile_options(-g1)
endif()

# Precompiled Qt headers shared by the libraries, programs and tests.
set(MERRIXDESK_PCH_HEADERS <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList>
    <QtCore/QHash> <QtCore/QMap> <QtCore/QVariant> <QtCore/QDebug> <QtCore/QLoggingCategory>
    <QtCore/QDateTime> <QtCore/QFile> <QtCore/QDir> <QtCore/QFileInfo> <QtCore/QUrl> <QtCore/QSharedPointer>)

# merrixdesk_precompile_headers(<target> <target_precompile_headers arguments>...) gives the target its
# precompiled header, except for the AUTOMOC collection file: that one only includes generated code
# with the headers it needs, and loading a precompiled header of 200 MB costs it more than it saves.
function(merrixdesk_precompile_headers target)
    target_precompile_headers(${target} ${ARGN})
    get_target_property(binaryDir ${target} BINARY_DIR)
    set_source_files_properties(${binaryDir}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# merrixdesk_check_sources_listed(<dir> <target>...) stops the configuration when a .cpp file below
# <dir> belongs to none of the targets.
function(merrixdesk_check_sources_listed dir)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    set(listed)
    foreach(target ${ARGN})
        get_target_property(sources ${target} SOURCES)
        get_target_property(sourceDir ${target} SOURCE_DIR)
        foreach(source ${sources})
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${sourceDir} NORMALIZE)
            list(APPEND listed ${source})
        endforeach()
    endforeach()
    foreach(file ${found})
        if(NOT file IN_LIST listed)
            message(FATAL_ERROR "${file} is not listed in the sources of any target (${ARGN})")
        endif()
    endforeach()
endfunction()
