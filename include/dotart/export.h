#pragma once

// What the shared library exports: the public API, and nothing of the
// layers behind it.
#if defined(_WIN32)
// The layers are built with DOTART_BUILDING_LIBRARY, also where a program
// in the tree links them in whole; a program outside links the DLL.
#if defined(DOTART_BUILDING_LIBRARY)
#define DOTART_API __declspec(dllexport)
#else
#define DOTART_API __declspec(dllimport)
#endif
#else
#define DOTART_API __attribute__((visibility("default")))
#endif
