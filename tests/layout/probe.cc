// Compiled with one layer's include path and one private header forced in
// (-include): the layering tests check which layers can see which headers.
