// The target that owns the test drivers' precompiled header; it has no code of its own.
