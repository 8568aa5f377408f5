# The python3 on PATH need not be the one whose headers and packages Debian installed.
set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The interpreter that loads the modules")

find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)
find_package(Threads REQUIRED)
find_package(Boost REQUIRED COMPONENTS regex)
find_package(EXPAT REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(Jansson REQUIRED IMPORTED_TARGET jansson)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
