#pragma once

#include "base/myapp.h"

// The shared state's file loaders on this feature's text decoder and RTF reader.
FileLoaders readingFileLoaders();
