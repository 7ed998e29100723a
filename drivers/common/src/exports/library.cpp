// A driver library is its core archive linked whole; CMake wants one source of its own.
