// The release version of the program and its tools, as `--version` prints it and the package
// carries it. Set in one place, the project() line of the top-level CMakeLists.txt.
#pragma once

extern const char TAVREL_VERSION[];
