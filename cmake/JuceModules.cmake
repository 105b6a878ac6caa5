# The framework's modules, compiled once each, into four layers that link one way:
#   zelvo_juce_base    core, events, audio basics, audio formats   (the engine)
#   zelvo_juce_data    data structures                              (the settings file)
#   zelvo_juce_crypto  cryptography                                 (the update check)
#   zelvo_juce_gui     graphics, GUI basics                         (the window)
# Linking the framework's own module targets instead would compile each module's
# dependencies again into every library that names it.

# Compiles MODULES into the static library NAME on top of BELOW, and hands their
# headers, configuration and system libraries on to whatever links NAME.
function(zelvo_juce_library name)
  cmake_parse_arguments(arg "" "" "MODULES;BELOW;LIBRARIES" ${ARGN})
  add_library(${name} STATIC)
  target_link_libraries(${name} PUBLIC ${arg_BELOW} ${arg_LIBRARIES} PRIVATE juce::juce_recommended_config_flags)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)

  foreach(module IN LISTS arg_MODULES)
    get_target_property(sources juce::${module} INTERFACE_SOURCES)
    get_target_property(libraries juce::${module} INTERFACE_LINK_LIBRARIES)
    # Other modules come from the layers below.
    list(FILTER libraries EXCLUDE REGEX "^juce_")
    target_sources(${name} PRIVATE ${sources})
    target_link_libraries(${name} PUBLIC ${libraries})
    # System headers: their warnings are the framework's business, not ours.
    target_include_directories(${name} SYSTEM PUBLIC $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PUBLIC $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()

zelvo_juce_library(zelvo_juce_base
  MODULES juce_core juce_events juce_audio_basics juce_audio_formats
  LIBRARIES PkgConfig::CODECS)
# libcurl is opened when the update check first asks for a web page, not linked:
# with it came some thirty libraries (TLS, Kerberos, LDAP) whose loading cost every
# start of zelvo-convert, which never goes online, more than its own set-up.
target_include_directories(zelvo_juce_base SYSTEM PRIVATE $<TARGET_PROPERTY:PkgConfig::CURL,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(zelvo_juce_base PRIVATE JUCE_LOAD_CURL_SYMBOLS_LAZILY=1)
target_compile_definitions(zelvo_juce_base PUBLIC
  JUCE_STANDALONE_APPLICATION=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_CURL=1
  JUCE_WEB_BROWSER=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  # The programs ask with asynchronous boxes and never run a nested message loop.
  JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_APPLICATION_NAME_STRING="Zelvo"
  JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")

zelvo_juce_library(zelvo_juce_data MODULES juce_data_structures BELOW zelvo_juce_base)
zelvo_juce_library(zelvo_juce_crypto MODULES juce_cryptography BELOW zelvo_juce_base)
zelvo_juce_library(zelvo_juce_gui
  MODULES juce_graphics juce_gui_basics
  BELOW zelvo_juce_data
  LIBRARIES juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
