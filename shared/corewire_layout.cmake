# The published state layout of corewire, read by linkwire, commandpost and kmxSentry.
add_library(rp_corewire_layout INTERFACE)
target_include_directories(rp_corewire_layout INTERFACE ${PROJECT_SOURCE_DIR})
