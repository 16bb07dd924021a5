// The translation unit the suites' precompiled headers are made from.
