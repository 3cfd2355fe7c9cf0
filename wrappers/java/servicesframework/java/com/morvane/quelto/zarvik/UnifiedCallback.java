package com.morvane.quelto.zarvik;

// The root of every callback the application hands to the library.
public interface UnifiedCallback {}
