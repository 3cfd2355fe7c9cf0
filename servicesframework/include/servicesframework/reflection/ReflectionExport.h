#pragma once
// The reflection and interpreter classes are the library's C++ interface for
// hosts that drive services by name: they keep default visibility (their
// members, virtual tables and type information) while everything else in
// libZarvik.so stays hidden.

#define ZARVIK_REFLECTION_API __attribute__((visibility("default")))
