// A header of the broken tree, for the includes that name it.
