#pragma once

// Everything is hidden unless it carries one of these.
#define XERA_EXPORT __attribute__((visibility("default")))
#define XERA_C_EXPORT extern "C" XERA_EXPORT

// Explicit instantiations of class templates are exported once, by the library that makes them. g++
// takes their visibility from the class template; clang wants it on the instantiation.
#if defined(__clang__)
#define XERA_EXPORT_INSTANCE XERA_EXPORT
#else
#define XERA_EXPORT_INSTANCE
#endif
