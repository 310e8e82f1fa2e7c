# JUCE's modules are compiled once into a static library per configuration and re-exported
# with their headers and definitions, so that the engine, the plug-in, every test and every
# tool share one copy instead of compiling the modules again for each target.

set(ORBO_JUCE_CONFIG
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Debian's JUCE reads PNG and JPEG images with the system's libraries. On Linux its package
# finds them; the Windows build links the static ones that scripts/setup-windows.sh made,
# with mingw's zlib.
add_library(orbo_image_libs INTERFACE)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_libraries(orbo_image_libs INTERFACE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
else()
    find_path(ORBO_PNG_INCLUDE png.h REQUIRED)
    find_path(ORBO_JPEG_INCLUDE jpegint.h REQUIRED)
    find_library(ORBO_PNG NAMES libpng16.a png16 REQUIRED)
    find_library(ORBO_JPEG NAMES libjpeg.a jpeg REQUIRED)
    find_library(ORBO_ZLIB NAMES libz.a z REQUIRED)
    target_include_directories(orbo_image_libs INTERFACE ${ORBO_PNG_INCLUDE} ${ORBO_JPEG_INCLUDE})
    target_link_libraries(orbo_image_libs INTERFACE ${ORBO_PNG} ${ORBO_JPEG} ${ORBO_ZLIB})
endif()

function(orbo_add_juce_library name)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS" ${ARGN})
    add_library(${name} STATIC)
    target_link_libraries(${name}
        PRIVATE ${ARG_MODULES}
        PUBLIC juce::juce_recommended_config_flags orbo_image_libs)
    target_compile_definitions(${name} PUBLIC ${ORBO_JUCE_CONFIG} ${ARG_DEFINITIONS})
    target_compile_definitions(${name} INTERFACE
        $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_include_directories(${name} INTERFACE
        $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    if(MINGW)
        # JUCE's announcement that mingw builds draw text without DirectWrite (see README),
        # the one line these units would print.
        target_compile_options(${name} PRIVATE -Wno-cpp)
    endif()
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

# The plug-in side: what the engine and the editor use. The engine's transforms plan FFTW
# themselves (engine/dsp/RealFft) and hand FFTW's planner memory back when their last plan
# is gone, which would leave plans of juce::dsp::FFT undefined; so JUCE's FFT keeps its own
# engine and FFTW is linked for the engine alone.
find_library(ORBO_FFTW3F NAMES libfftw3f.a fftw3f REQUIRED)
orbo_add_juce_library(orbo_juce
    MODULES juce::juce_audio_processors juce::juce_dsp juce::juce_gui_extra)
target_link_libraries(orbo_juce PUBLIC ${ORBO_FFTW3F})

# The host side: loads the built bundle as a DAW would (hosting tests, tools).
if(ORBO_BUILD_PLUGIN)
    orbo_add_juce_library(orbo_juce_host
        MODULES juce::juce_audio_processors juce::juce_audio_formats juce::juce_audio_utils
        DEFINITIONS JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LADSPA=0 JUCE_PLUGINHOST_LV2=0)
endif()
