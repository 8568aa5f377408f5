#pragma once

// Everything is hidden unless it carries one of these.
#define XERA_EXPORT __attribute__((visibility("default")))
#define XERA_C_EXPORT extern "C" XERA_EXPORT
