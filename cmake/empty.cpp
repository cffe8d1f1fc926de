// Placeholder source of a library folder that has no code yet.
