#pragma once

// What the shared library exports: the public API, and nothing of the
// layers behind it.
#if defined(_WIN32)
#define DOTART_API
#else
#define DOTART_API __attribute__((visibility("default")))
#endif
